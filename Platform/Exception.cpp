/*
 * Builds the message texts of the platform exceptions and throws them; each thrower is declared
 * noreturn.
 */
#include "Exception.h"

#include <cstring>
#include <typeinfo>

#include "Object.h"

// typeid of the dereferenced object gives the dynamic class, so a derived exception reports its
// own name.
std::string Exception::ClassName() const { return NkTypeName(typeid(*this)); }

void EListError::ThrowIndex(int index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

void EStringListError::ThrowIndex(int index) {
  throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

void EOSError::ThrowCode(int error_code) {
  char buffer[256];
  // The returned pointer is used, since the text may come back without being written into buffer.
  const char* text = strerror_r(error_code, buffer, sizeof buffer);
  throw EOSError(error_code,
                 "System Error.  Code: " + std::to_string(error_code) + ".\r\n" + text);
}

void NkRaiseAssertion(const char* file, int line) {
  throw EAssertionFailed(std::string("Assertion failure (") + file + ", line " +
                         std::to_string(line) + ")");
}

#include "NkException.h"

#include <cstring>

ENkWinsockStubError::ENkWinsockStubError(std::string message, uint32_t os_error_code)
    : TNkExceptionOf<ENkWinsockStubError, ENkException>(message),
      base_message_(std::move(message)),
      os_error_code_(os_error_code) {
  if (os_error_code_ != 0) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in buffer.
    os_error_text_ = strerror_r(static_cast<int>(os_error_code_), buffer, sizeof buffer);
    SetMessage(base_message_ + ": " + os_error_text_);
  }
}

/*
 * Checks the messages and class names of the platform exceptions, and that Raise rethrows a stored
 * exception as its own dynamic class.
 */
#include "Exception.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(ExceptionTest, PlatformMessages) {
  try {
    EListError::ThrowIndex(4);
  } catch (const EListError& error) {
    EXPECT_EQ(error.Message(), "List index out of bounds (4)");
    EXPECT_EQ(error.ClassName(), "EListError");
  }
  try {
    EOSError::ThrowCode(ENOENT);
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), ENOENT);
    // The message joins a fixed prefix with the errno value, CR LF, then the system's text for
    // that code.
    EXPECT_EQ(error.Message(), "System Error.  Code: 2.\r\nNo such file or directory");
  }
  try {
    NK_ASSERT(1 + 1 == 3);
  } catch (const EAssertionFailed& error) {
    // The message must start with the prefix and name this source file and a line.
    EXPECT_EQ(error.Message().rfind("Assertion failure (", 0), 0u) << error.Message();
    EXPECT_NE(error.Message().find("ExceptionTest.cpp, line "), std::string::npos);
  }
  EXPECT_NO_THROW(NK_ASSERT(true));
}

TEST(ExceptionTest, RaiseKeepsTheDynamicClass) {
  const EFOpenError open_error("x");
  const EOSError os_error(5, "y");
  const Exception* stored[] = {&open_error, &os_error};
  for (const Exception* exception : stored) {
    try {
      exception->Raise();
    } catch (const Exception& raised) {
      EXPECT_EQ(raised.ClassName(), exception->ClassName());
      EXPECT_EQ(raised.Message(), exception->Message());
    }
  }
  // Raise on an EFOpenError can be caught as EStreamError, so the thrown object keeps its base
  // classes.
  EXPECT_THROW(open_error.Raise(), EStreamError);
}

}  // namespace

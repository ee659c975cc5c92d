// The platform's exception base and the few platform exceptions the library
// raises (list index, integer conversion, assignment, file open, operating
// system error, assertion). Exceptions are plain values, thrown and caught on
// one thread; copying them is cheap and allowed.
#pragma once

#include <exception>
#include <string>

// Base of every exception of the library: one message text and the class name.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  ~Exception() override = default;

  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }
  const char* what() const noexcept override { return message_.c_str(); }

  // The name of the dynamic class, for example "EStringListError"; shown to users.
  std::string ClassName() const;
  // Throws a copy of this exception with its dynamic class (rethrow of a
  // stored exception on another thread, for example).
  [[noreturn]] virtual void Raise() const { throw *this; }

 private:
  std::string message_;
};

// Gives a platform exception class its own Raise (a copy of the dynamic class).
#define NK_PLATFORM_RAISE(Name) \
  [[noreturn]] void Raise() const override { throw static_cast<const Name&>(*this); }

// Index outside a list: "List index out of bounds (%d)".
class EListError : public Exception {
 public:
  using Exception::Exception;
  NK_PLATFORM_RAISE(EListError)
  [[noreturn]] static void ThrowIndex(int index);
};

// Index outside a string list: "List index out of bounds (%d)"; also
// "Duplicates not allowed" and "Operation not allowed on sorted list".
class EStringListError : public Exception {
 public:
  using Exception::Exception;
  NK_PLATFORM_RAISE(EStringListError)
  [[noreturn]] static void ThrowIndex(int index);
};

// A text that is not an integer ("'%s' is not a valid integer value"), or an
// assignment between unrelated classes ("Cannot assign a %s to a %s").
class EConvertError : public Exception {
 public:
  using Exception::Exception;
  NK_PLATFORM_RAISE(EConvertError)
};

// Stream failures.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
  NK_PLATFORM_RAISE(EStreamError)
};
class EReadError : public EStreamError {  // "Stream read error"
 public:
  using EStreamError::EStreamError;
  NK_PLATFORM_RAISE(EReadError)
};
class EWriteError : public EStreamError {  // "Stream write error"
 public:
  using EStreamError::EStreamError;
  NK_PLATFORM_RAISE(EWriteError)
};
class EFOpenError : public EStreamError {  // "Cannot open file "%s". %s"
 public:
  using EStreamError::EStreamError;
  NK_PLATFORM_RAISE(EFOpenError)
};

// A failed operating-system call: "System Error.  Code: %d.\r\n%s".
class EOSError : public Exception {
 public:
  EOSError(int error_code, std::string message)
      : Exception(std::move(message)), error_code_(error_code) {}
  int ErrorCode() const noexcept { return error_code_; }
  NK_PLATFORM_RAISE(EOSError)
  // Raises EOSError for errno value `error_code` with the system's text.
  [[noreturn]] static void ThrowCode(int error_code);

 private:
  int error_code_;
};

// A violated precondition, a programming error: "Assertion failure (file, line N)".
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
  NK_PLATFORM_RAISE(EAssertionFailed)
};

// Invalid use of a thread object (for example waiting for a thread that frees itself).
class EThread : public Exception {
 public:
  using Exception::Exception;
  NK_PLATFORM_RAISE(EThread)
};

[[noreturn]] void NkRaiseAssertion(const char* file, int line);

// Checks a precondition and raises EAssertionFailed with the source location
// when it does not hold. Always active (also in optimised builds).
#define NK_ASSERT(condition)                 \
  do {                                       \
    if (!(condition)) {                      \
      ::NkRaiseAssertion(__FILE__, __LINE__); \
    }                                        \
  } while (false)

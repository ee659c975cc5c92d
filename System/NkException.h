// The exception tree of the library. Every failure is raised as a class of
// this tree: the class tells the kind, a fixed English message the text
// (NkResourceStrings.h). Raising goes through the class-level functions
// (`ENkReadTimeout::Throw(NkText::kReadTimeout)`, `ThrowIf`, ...), which
// create an exception of the class they are called on. Exceptions are values
// owned by whoever catches them.
#pragma once

#include <cstdint>
#include <string>

#include "Exception.h"
#include "Object.h"

// A reference to a class of the tree, enough to raise it with a message
// (every class of the tree can be made from a message alone).
struct TNkExceptionClassInfo {
  std::string name;  // the class name, for example "ENkReadTimeout"
  __attribute__((noreturn)) void (*raise)(const std::string& message);
};
using TNkExceptionClass = const TNkExceptionClassInfo*;

// Gives `Self` the class-level raise functions and its polymorphic Raise.
template <class Self, class Base>
class TNkExceptionOf : public Base {
 public:
  using Base::Base;

  [[noreturn]] static void Throw(const std::string& message = std::string()) {
    throw Self(message);
  }
  static void ThrowIf(bool condition, const std::string& message) {
    if (condition) {
      Throw(message);
    }
  }
  static void ThrowIfNot(bool condition, const std::string& message) {
    if (!condition) {
      Throw(message);
    }
  }
  template <class Reference>
  static void ThrowIfNull(const Reference& reference, const std::string& message) {
    if (reference == nullptr) {
      Throw(message);
    }
  }
  template <class Reference>
  static void ThrowIfNotNull(const Reference& reference, const std::string& message) {
    if (reference != nullptr) {
      Throw(message);
    }
  }
  static void ThrowIfOutOfRange(int64_t value, int64_t min, int64_t max,
                                const std::string& message) {
    if (value < min || value > max) {
      Throw(message);
    }
  }
  // The class reference of `Self`.
  static TNkExceptionClass Class();

  [[noreturn]] void Raise() const override { throw static_cast<const Self&>(*this); }
};

// The root of the tree.
class ENkException : public TNkExceptionOf<ENkException, Exception> {
 public:
  explicit ENkException(std::string message = std::string())
      : TNkExceptionOf<ENkException, Exception>(std::move(message)) {}
};

#define NK_DECLARE_EXCEPTION(Name, Base)                  \
  class Name : public TNkExceptionOf<Name, Base> {        \
   public:                                                \
    using TNkExceptionOf<Name, Base>::TNkExceptionOf;     \
  }

// Normal events rather than faults; ENkConnClosedGracefully is the orderly
// close by the peer.
NK_DECLARE_EXCEPTION(ENkSilentException, ENkException);
NK_DECLARE_EXCEPTION(ENkConnClosedGracefully, ENkSilentException);

NK_DECLARE_EXCEPTION(ENkRangeException, ENkException);

NK_DECLARE_EXCEPTION(ENkSocketHandleError, ENkException);
NK_DECLARE_EXCEPTION(ENkPackageSizeTooBig, ENkSocketHandleError);
NK_DECLARE_EXCEPTION(ENkNotAllBytesSent, ENkSocketHandleError);
NK_DECLARE_EXCEPTION(ENkCouldNotBindSocket, ENkSocketHandleError);
NK_DECLARE_EXCEPTION(ENkCanNotBindPortInRange, ENkSocketHandleError);
NK_DECLARE_EXCEPTION(ENkInvalidPortRange, ENkSocketHandleError);
NK_DECLARE_EXCEPTION(ENkCannotSetIPVersionWhenConnected, ENkSocketHandleError);

NK_DECLARE_EXCEPTION(ENkFailedToRetreiveTimeZoneInfo, ENkException);
NK_DECLARE_EXCEPTION(ENkInvalidIPv6Address, ENkException);
NK_DECLARE_EXCEPTION(ENkInvalidServiceName, ENkException);
NK_DECLARE_EXCEPTION(ENkIPv6Unavailable, ENkException);

// The socket library could not be loaded or called. Kept for the socket
// stack's contract; `OsErrorText` is the system's text for `OsErrorCode`
// (strerror), appended to the message as ": " + text when the code is not 0.
class ENkWinsockStubError : public TNkExceptionOf<ENkWinsockStubError, ENkException> {
 public:
  explicit ENkWinsockStubError(std::string message, uint32_t os_error_code = 0);
  const std::string& BaseMessage() const { return base_message_; }
  uint32_t OsErrorCode() const { return os_error_code_; }
  const std::string& OsErrorText() const { return os_error_text_; }
  [[noreturn]] static void Throw(const std::string& message, uint32_t os_error_code) {
    throw ENkWinsockStubError(message, os_error_code);
  }

 private:
  std::string base_message_;
  uint32_t os_error_code_;
  std::string os_error_text_;
};

// A failed socket call: "Socket Error # <code>\r\n<text>" with the code kept.
class ENkSocketError : public TNkExceptionOf<ENkSocketError, ENkException> {
 public:
  explicit ENkSocketError(std::string message) : ENkSocketError(0, std::move(message)) {}
  ENkSocketError(int socket_error_code, std::string message)
      : TNkExceptionOf<ENkSocketError, ENkException>(std::move(message)),
        socket_error_code_(socket_error_code) {}
  int SocketErrorCode() const { return socket_error_code_; }
  [[noreturn]] static void Throw(int socket_error_code, const std::string& message) {
    throw ENkSocketError(socket_error_code, message);
  }

 private:
  int socket_error_code_;
};

// Raised instead of ENkSocketError for error 10038 (not a socket).
class ENkNotASocket : public TNkExceptionOf<ENkNotASocket, ENkSocketError> {
 public:
  using TNkExceptionOf<ENkNotASocket, ENkSocketError>::TNkExceptionOf;
  [[noreturn]] static void Throw(int socket_error_code, const std::string& message) {
    throw ENkNotASocket(socket_error_code, message);
  }
};

NK_DECLARE_EXCEPTION(ENkStackError, ENkException);
NK_DECLARE_EXCEPTION(ENkStackInitializationFailed, ENkStackError);
NK_DECLARE_EXCEPTION(ENkStackSetSizeExceeded, ENkStackError);
NK_DECLARE_EXCEPTION(ENkIPVersionUnsupported, ENkStackError);

NK_DECLARE_EXCEPTION(ENkReplyError, ENkException);

// A command reply raised as an error; `ReplyCode` is its numeric code.
class ENkReplyRFCError : public TNkExceptionOf<ENkReplyRFCError, ENkReplyError> {
 public:
  explicit ENkReplyRFCError(std::string message) : ENkReplyRFCError(0, std::move(message)) {}
  ENkReplyRFCError(int reply_code, std::string message)
      : TNkExceptionOf<ENkReplyRFCError, ENkReplyError>(std::move(message)),
        reply_code_(reply_code) {}
  int ReplyCode() const { return reply_code_; }
  [[noreturn]] static void Throw(int reply_code, const std::string& message) {
    throw ENkReplyRFCError(reply_code, message);
  }

 private:
  int reply_code_;
};

// An HTTP answer whose code the request does not accept: the message is the
// status line text, the body is kept.
class ENkHTTPProtocolException
    : public TNkExceptionOf<ENkHTTPProtocolException, ENkReplyRFCError> {
 public:
  explicit ENkHTTPProtocolException(std::string message)
      : ENkHTTPProtocolException(0, std::string(), std::move(message)) {}
  ENkHTTPProtocolException(int reply_code, std::string response_body, std::string message)
      : TNkExceptionOf<ENkHTTPProtocolException, ENkReplyRFCError>(reply_code,
                                                                    std::move(message)),
        response_body_(std::move(response_body)) {}
  const std::string& ResponseBody() const { return response_body_; }
  [[noreturn]] static void Throw(int reply_code, const std::string& response_body,
                                 const std::string& message) {
    throw ENkHTTPProtocolException(reply_code, response_body, message);
  }

 private:
  std::string response_body_;
};

NK_DECLARE_EXCEPTION(ENkNotEnoughDataInBuffer, ENkException);
NK_DECLARE_EXCEPTION(ENkTooMuchDataInBuffer, ENkException);
NK_DECLARE_EXCEPTION(ENkInterceptCircularLink, ENkException);
NK_DECLARE_EXCEPTION(ENkAlreadyConnected, ENkException);
NK_DECLARE_EXCEPTION(ENkClosedSocket, ENkException);
NK_DECLARE_EXCEPTION(ENkReadTimeout, ENkException);
NK_DECLARE_EXCEPTION(ENkReadLnMaxLineLengthExceeded, ENkException);
NK_DECLARE_EXCEPTION(ENkPortRequired, ENkException);
NK_DECLARE_EXCEPTION(ENkHostRequired, ENkException);
NK_DECLARE_EXCEPTION(ENkNotConnected, ENkException);
NK_DECLARE_EXCEPTION(ENkSSLProtocolReplyError, ENkException);
NK_DECLARE_EXCEPTION(ENkConnectTimeout, ENkException);
NK_DECLARE_EXCEPTION(ENkConnectException, ENkException);
NK_DECLARE_EXCEPTION(ENkTransparentProxyCantBind, ENkException);
NK_DECLARE_EXCEPTION(ENkMaxCaptureLineExceeded, ENkException);
NK_DECLARE_EXCEPTION(ENkTransparentProxyCircularLink, ENkException);
NK_DECLARE_EXCEPTION(ENkTransparentProxyUDPNotSupported, ENkException);
NK_DECLARE_EXCEPTION(ENkSocksUDPNotSupportedBySOCKSVersion, ENkException);
NK_DECLARE_EXCEPTION(ENkURIException, ENkException);
NK_DECLARE_EXCEPTION(ENkAlreadyRegisteredAuthenticationMethod, ENkException);
// A compressed body that zlib cannot decode (corrupt or cut short).
NK_DECLARE_EXCEPTION(ENkZLibError, ENkException);
NK_DECLARE_EXCEPTION(ENkUnknownProtocol, ENkException);

NK_DECLARE_EXCEPTION(ENkTCPConnectionError, ENkException);
NK_DECLARE_EXCEPTION(ENkObjectTypeNotSupported, ENkTCPConnectionError);
NK_DECLARE_EXCEPTION(ENkIOHandlerPropInvalid, ENkTCPConnectionError);
NK_DECLARE_EXCEPTION(ENkNoDataToRead, ENkTCPConnectionError);
NK_DECLARE_EXCEPTION(ENkFileNotFound, ENkTCPConnectionError);

NK_DECLARE_EXCEPTION(ENkSocksError, ENkException);
NK_DECLARE_EXCEPTION(ENkSocksRequestFailed, ENkSocksError);
NK_DECLARE_EXCEPTION(ENkSocksRequestServerFailed, ENkSocksError);
NK_DECLARE_EXCEPTION(ENkSocksRequestIdentFailed, ENkSocksError);
NK_DECLARE_EXCEPTION(ENkSocksUnknownError, ENkSocksError);
NK_DECLARE_EXCEPTION(ENkSocksServerRespondError, ENkSocksError);
NK_DECLARE_EXCEPTION(ENkSocksAuthMethodError, ENkSocksError);
NK_DECLARE_EXCEPTION(ENkSocksAuthError, ENkSocksError);
NK_DECLARE_EXCEPTION(ENkSocksServerGeneralError, ENkSocksError);
NK_DECLARE_EXCEPTION(ENkSocksServerPermissionError, ENkSocksError);
NK_DECLARE_EXCEPTION(ENkSocksServerNetUnreachableError, ENkSocksError);
NK_DECLARE_EXCEPTION(ENkSocksServerHostUnreachableError, ENkSocksError);
NK_DECLARE_EXCEPTION(ENkSocksServerConnectionRefusedError, ENkSocksError);
NK_DECLARE_EXCEPTION(ENkSocksServerTTLExpiredError, ENkSocksError);
NK_DECLARE_EXCEPTION(ENkSocksServerCommandError, ENkSocksError);
NK_DECLARE_EXCEPTION(ENkSocksServerAddressError, ENkSocksError);

NK_DECLARE_EXCEPTION(ENkSchedulerException, ENkException);
NK_DECLARE_EXCEPTION(ENkSchedulerMaxThreadsExceeded, ENkSchedulerException);

NK_DECLARE_EXCEPTION(ENkIoHandler, ENkException);
NK_DECLARE_EXCEPTION(ENkIoHandlerRequiresLargeStream, ENkIoHandler);

NK_DECLARE_EXCEPTION(ENkThreadException, ENkException);
NK_DECLARE_EXCEPTION(ENkThreadTerminateAndWaitFor, ENkThreadException);

NK_DECLARE_EXCEPTION(ENkHTTPServerError, ENkException);
NK_DECLARE_EXCEPTION(ENkHTTPHeaderAlreadyWritten, ENkHTTPServerError);
NK_DECLARE_EXCEPTION(ENkHTTPErrorParsingCommand, ENkHTTPServerError);
NK_DECLARE_EXCEPTION(ENkHTTPUnsupportedAuthorisationScheme, ENkHTTPServerError);
NK_DECLARE_EXCEPTION(ENkHTTPCannotSwitchSessionStateWhenActive, ENkHTTPServerError);

#undef NK_DECLARE_EXCEPTION

template <class Self, class Base>
TNkExceptionClass TNkExceptionOf<Self, Base>::Class() {
  static const TNkExceptionClassInfo info{
      NkTypeName(typeid(Self)), [](const std::string& message) { throw Self(message); }};
  return &info;
}

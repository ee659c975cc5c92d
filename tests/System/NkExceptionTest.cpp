/*
 * Checks the exception class tree by constructing, throwing and catching its classes. Each class
 * reports its own name, even when it is caught through a base. The static Throw, ThrowIf and range
 * helpers raise the class they are called on. Socket codes, reply codes and response bodies come
 * back unchanged. A Winsock stub error adds the system error text only for a nonzero code, and
 * class references and Raise keep the dynamic class rather than the static type they are held as.
 */
#include "NkException.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "NkResourceStrings.h"

namespace {

TEST(NkExceptionTest, ClassNamesAreTheTreeNames) {
  // ClassName returns the name of the constructed class, whatever arguments the constructor takes.
  EXPECT_EQ(ENkReadTimeout(NkText::kReadTimeout).ClassName(), "ENkReadTimeout");
  EXPECT_EQ(ENkCouldNotBindSocket().ClassName(), "ENkCouldNotBindSocket");
  EXPECT_EQ(ENkNotASocket(10038, "x").ClassName(), "ENkNotASocket");
  // The dynamic class, also when caught through a base.
  try {
    // The exception is caught as the root Exception type, so both the name and what() must come
    // from the derived object; what() gives the resource string's text.
    ENkConnClosedGracefully::Throw(NkText::kConnectionClosedGracefully);
  } catch (const Exception& caught) {
    EXPECT_EQ(caught.ClassName(), "ENkConnClosedGracefully");
    EXPECT_STREQ(caught.what(), "Connection Closed Gracefully.");
  }
}

TEST(NkExceptionTest, ThrowCreatesTheClassItIsCalledOn) {
  EXPECT_THROW(ENkReadTimeout::Throw("Read Timeout"), ENkReadTimeout);
  // Each EXPECT_THROW names a base rather than the thrown class, so passing shows that the class
  // derives from that base, for example the SOCKS address error from ENkSocksError.
  EXPECT_THROW(ENkSocksServerAddressError::Throw(), ENkSocksError);
  EXPECT_THROW(ENkConnClosedGracefully::Throw(), ENkSilentException);
  EXPECT_THROW(ENkNotASocket::Throw(10038, "m"), ENkSocketError);
  EXPECT_THROW(ENkHTTPProtocolException::Throw(404, "body", "404 Not Found"), ENkReplyRFCError);
  EXPECT_THROW(ENkNoDataToRead::Throw(), ENkTCPConnectionError);
  EXPECT_THROW(ENkThreadTerminateAndWaitFor::Throw(), ENkThreadException);
}

TEST(NkExceptionTest, ConditionalRaises) {
  // ThrowIf raises on true and ThrowIfNot on false; the null pair works the same way on a pointer.
  EXPECT_NO_THROW(ENkException::ThrowIf(false, "no"));
  EXPECT_THROW(ENkException::ThrowIf(true, "yes"), ENkException);
  EXPECT_NO_THROW(ENkException::ThrowIfNot(true, "no"));
  EXPECT_THROW(ENkException::ThrowIfNot(false, "yes"), ENkException);
  int value = 0;
  EXPECT_NO_THROW(ENkException::ThrowIfNull(&value, "no"));
  EXPECT_THROW(ENkException::ThrowIfNull(nullptr, "yes"), ENkException);
  EXPECT_THROW(ENkException::ThrowIfNotNull(&value, "yes"), ENkException);
  // The bounds are inclusive at both ends: 5 in 0..5 passes, while 6 raises ENkRangeException with
  // the given text as Message.
  EXPECT_NO_THROW(ENkRangeException::ThrowIfOutOfRange(5, 0, 5, "no"));
  try {
    ENkRangeException::ThrowIfOutOfRange(6, 0, 5, NkText::kIndexOutOfBounds);
    FAIL() << "expected ENkRangeException";
  } catch (const ENkRangeException& caught) {
    EXPECT_EQ(caught.Message(), "Index out of bounds.");
  }
}

TEST(NkExceptionTest, CarriedData) {
  ENkSocketError socket_error(10048, "Socket Error # 10048\r\nAddress already in use.");
  EXPECT_EQ(socket_error.SocketErrorCode(), 10048);
  ENkReplyRFCError reply(500, "bad");
  EXPECT_EQ(reply.ReplyCode(), 500);
  // The constructor takes the code, then the body, then the message, so the status line becomes
  // Message and the body is kept apart in ResponseBody.
  ENkHTTPProtocolException protocol(404, "the body", "HTTP/1.1 404 Not Found");
  EXPECT_EQ(protocol.ReplyCode(), 404);
  EXPECT_EQ(protocol.ResponseBody(), "the body");
  EXPECT_EQ(protocol.Message(), "HTTP/1.1 404 Not Found");
}

TEST(NkExceptionTest, WinsockStubErrorAppendsTheSystemText) {
  // With error code 0 no system text is added, so Message equals BaseMessage and OsErrorText is
  // empty.
  ENkWinsockStubError plain("Error on loading Winsock2 library (WS2_32.DLL)", 0);
  EXPECT_EQ(plain.Message(), "Error on loading Winsock2 library (WS2_32.DLL)");
  EXPECT_EQ(plain.BaseMessage(), plain.Message());
  EXPECT_EQ(plain.OsErrorText(), "");

  // With a nonzero code, Message is the base text, then ": ", then the strerror text for that
  // code.
  ENkWinsockStubError coded("Error on call Winsock2 library function send", ENOENT);
  EXPECT_EQ(coded.OsErrorCode(), static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(coded.OsErrorText(), std::strerror(ENOENT));
  EXPECT_EQ(coded.Message(),
            std::string("Error on call Winsock2 library function send: ") + std::strerror(ENOENT));
}

TEST(NkExceptionTest, ClassReferenceRaisesItsClass) {
  // Class() gives a class reference whose raise throws an object of that class and whose name
  // field holds the class name.
  EXPECT_THROW(ENkReplyRFCError::Class()->raise("500 bad"), ENkReplyRFCError);
  TNkExceptionClass timeout = ENkReadTimeout::Class();
  EXPECT_EQ(timeout->name, "ENkReadTimeout");
  EXPECT_THROW(timeout->raise("Read Timeout"), ENkReadTimeout);
}

TEST(NkExceptionTest, RaiseKeepsTheDynamicClass) {
  // The temporary is bound to a const base reference, which keeps it alive. Raise must throw the
  // dynamic ENkConnectTimeout rather than a copy of the static ENkException type. The return
  // inside the matching catch is the only path that skips FAIL.
  const ENkException& stored = ENkConnectTimeout("Connect timed out.");
  try {
    stored.Raise();
  } catch (const ENkConnectTimeout& caught) {
    EXPECT_EQ(caught.Message(), "Connect timed out.");
    return;
  } catch (...) {
  }
  FAIL() << "Raise lost the class";
}

}  // namespace

/*
 * Checks the static helpers of TNkStackBSDBase that turn system and resolver failures into socket
 * error numbers, texts and exceptions, and that convert raw address bytes to and from text. Each
 * test sets errno or a resolver result itself right before the call, so no socket is opened. Codes
 * found in the table get a fixed message and others keep their own number with an empty message.
 * The exception text is "Socket Error # <code>\r\n" followed by that message in every case checked
 * here.
 */
#include "NkStackBSDBase.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>

#include "NkException.h"

namespace {

// Each row gives an errno, the code it must map to and the message for that code. The EWOULDBLOCK
// and EAGAIN rows both expect 10035, so either spelling of the would-block error gives the same
// code.
TEST(NkStackBSDBaseTest, SystemErrorsBecomeTheNumbersAndTextsOfTheTable) {
  struct Case {
    int errno_value;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {ECONNREFUSED, 10061, "Connection refused."},
      {EADDRINUSE, 10048, "Address already in use."},
      {ECONNRESET, 10054, "Connection reset by peer."},
      {ETIMEDOUT, 10060, "Connection timed out."},
      {EBADF, 10009, "Bad file number."},
      {ENOTSOCK, 10038, "Socket operation on non-socket."},
      {EWOULDBLOCK, 10035, "Operation would block."},
      {EAGAIN, 10035, "Operation would block."},
      {EINPROGRESS, 10036, "Operation now in progress."},
      {EADDRNOTAVAIL, 10049, "Cannot assign requested address."},
      {EACCES, 10013, "Access denied."},
      {EINVAL, 10022, "Invalid argument."},
      {EMFILE, 10024, "Too many open files."},
      {ECONNABORTED, 10053, "Software caused connection abort."},
      {ENETUNREACH, 10051, "Network is unreachable."},
      {EHOSTUNREACH, 10065, "No route to host."},
      {EINTR, 10004, "Interrupted system call."},
      {EMSGSIZE, 10040, "Message too long."},
      {ENOTCONN, 10057, "Socket is not connected."},
      {EPIPE, 10058, "Cannot send or receive after socket is closed."},
      {ENOTEMPTY, 10066, "Directory not empty"},
      // Without a table entry: its own number, no text.
      {ENOENT, ENOENT, ""},
      {ENODEV, ENODEV, ""},
  };
  for (const Case& c : cases) {
    // Tags any failure with the expected code, so the failing row can be found among the loop's
    // iterations.
    SCOPED_TRACE(c.code);
    EXPECT_EQ(TNkStackBSDBase::SocketErrorFromErrno(c.errno_value), c.code);
    EXPECT_EQ(TNkStackBSDBase::SocketErrorMessage(c.code), c.text);
    EXPECT_EQ(TNkStackBSDBase::SocketErrorText(c.code),
              "Socket Error # " + std::to_string(c.code) + "\r\n" + c.text);
  }
}

// Non-negative results come back unchanged. Only -1 counts as a failure, and errno is read at that
// moment, which is why errno is set just before each failing call.
TEST(NkStackBSDBaseTest, AFailedCallRaisesTheLastErrorOfTheThread) {
  EXPECT_EQ(TNkStackBSDBase::CheckSocketResult(7), 7);
  EXPECT_EQ(TNkStackBSDBase::CheckSocketResult(0), 0);
  errno = EADDRINUSE;
  try {
    TNkStackBSDBase::CheckSocketResult(-1);
    FAIL() << "no exception";
  } catch (const ENkSocketError& e) {
    EXPECT_EQ(e.ClassName(), "ENkSocketError");
    EXPECT_EQ(e.SocketErrorCode(), 10048);
    EXPECT_EQ(e.Message(), "Socket Error # 10048\r\nAddress already in use.");
  }
  // The exception class follows the code: ENOTSOCK gives ENkNotASocket, which is still caught as
  // ENkSocketError.
  errno = ENOTSOCK;
  try {
    TNkStackBSDBase::ThrowLastSocketError();
  } catch (const ENkSocketError& e) {
    EXPECT_EQ(e.ClassName(), "ENkNotASocket");
    EXPECT_EQ(e.SocketErrorCode(), 10038);
  }
}

// A success gives 0. A failure whose mapped code is in the allowed list returns that code instead
// of raising. IsWouldBlock is true only for -1 with a would-block errno, and it raises for any
// other error, such as ECONNRESET.
TEST(NkStackBSDBaseTest, AllowedErrorsAreReturnedAndOthersRaised) {
  EXPECT_EQ(TNkStackBSDBase::CheckSocketResultAllowing(5, {10035}), 0);
  errno = EAGAIN;
  EXPECT_EQ(TNkStackBSDBase::CheckSocketResultAllowing(-1, {10036, 10035}), 10035);
  EXPECT_TRUE(TNkStackBSDBase::IsWouldBlock(-1));
  EXPECT_FALSE(TNkStackBSDBase::IsWouldBlock(12));
  errno = ECONNRESET;
  EXPECT_THROW(TNkStackBSDBase::IsWouldBlock(-1), ENkSocketError);
}

// A resolver result of 0 maps to 0. EAI_SYSTEM defers to errno and raises EOSError rather than
// returning a socket code.
TEST(NkStackBSDBaseTest, ResolverResultsMapToSocketErrors) {
  struct Case {
    int result;
    int code;
  };
  const Case cases[] = {
      {0, 0},
      {EAI_NONAME, 11001},
      {EAI_AGAIN, 11002},
      {EAI_BADFLAGS, 10022},
      {EAI_FAIL, 11003},
      {EAI_FAMILY, 10047},
      {EAI_MEMORY, 8},
      {EAI_NODATA, 11004},
      {EAI_SERVICE, 10109},
      {EAI_SOCKTYPE, 10044},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TNkStackBSDBase::ResolverErrorToSocketError(c.result), c.code) << c.result;
  }
  errno = EMFILE;
  EXPECT_THROW(TNkStackBSDBase::ResolverErrorToSocketError(EAI_SYSTEM), EOSError);

  try {
    TNkStackBSDBase::ThrowSocketError(TNkStackBSDBase::ResolverErrorToSocketError(EAI_NONAME));
  } catch (const ENkSocketError& e) {
    EXPECT_EQ(e.SocketErrorCode(), 11001);
    EXPECT_EQ(e.Message(), "Socket Error # 11001\r\nHost not found.");
  }
}

// AddressToText writes IPv6 as eight uppercase hex groups without leading zeros and without "::"
// shortening. TextToAddress accepts the lowercase, shortened form and gives the same bytes.
TEST(NkStackBSDBaseTest, AddressTexts) {
  const uint8_t loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(TNkStackBSDBase::AddressToText(loopback6, Nk_IPv6), "0:0:0:0:0:0:0:1");
  const uint8_t private4[4] = {192, 168, 1, 10};
  EXPECT_EQ(TNkStackBSDBase::AddressToText(private4, Nk_IPv4), "192.168.1.10");
  const uint8_t link6[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x02, 0xB3, 0xFF, 0xFE, 0x1E, 0x83, 0x29};
  EXPECT_EQ(TNkStackBSDBase::AddressToText(link6, Nk_IPv6), "FE80:0:0:0:202:B3FF:FE1E:8329");

  uint8_t bytes[16] = {};
  TNkStackBSDBase::TextToAddress("fe80::202:b3ff:fe1e:8329", bytes, Nk_IPv6);
  EXPECT_EQ(0, memcmp(bytes, link6, 16));
  TNkStackBSDBase::TextToAddress("192.168.1.10", bytes, Nk_IPv4);
  EXPECT_EQ(0, memcmp(bytes, private4, 4));
  // Each IPv4 number is taken modulo 256.
  TNkStackBSDBase::TextToAddress("257.0.0.1", bytes, Nk_IPv4);
  EXPECT_EQ(bytes[0], 1);

  // A non-digit part raises EConvertError, and a second "::" raises ENkInvalidIPv6Address. A
  // version value outside the enum raises ENkIPVersionUnsupported.
  EXPECT_THROW(TNkStackBSDBase::TextToAddress("1.2.x.4", bytes, Nk_IPv4), EConvertError);
  EXPECT_THROW(TNkStackBSDBase::TextToAddress("1::2::3", bytes, Nk_IPv6), ENkInvalidIPv6Address);
  EXPECT_THROW(TNkStackBSDBase::AddressToText(bytes, static_cast<TNkIPVersion>(2)),
               ENkIPVersionUnsupported);
}

}  // namespace

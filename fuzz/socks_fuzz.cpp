// Feeds arbitrary proxy replies to the SOCKS 4 and 5 readers: the connect
// replies (with and without user name and password), the second reply of
// a bind, and relayed datagrams. The first byte picks the reader, the
// second the size of the pieces the reply arrives in (0: one piece) or,
// for a datagram, the receive buffer's size; the rest is the reply. Names
// in replies are "resolved" by a stack that never asks a name server.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "../tests/Core/NkFeedIOHandler.h"
#include "NkComponent.h"
#include "NkException.h"
#include "NkResourceStrings.h"
#include "NkSocketHandle.h"
#include "NkSocksInfo.h"
#include "NkStackPosix.h"
#include "fuzz_check.h"

namespace {

// Every name is unknown, without a look-up leaving the machine.
class TNoLookupStack : public TNkStackPosix {
 public:
  std::string LookupHostAddress(const std::string& /*host*/, TNkIPVersion /*version*/) override {
    ENkSocketError::Throw(11001, "Host not found.");
  }
};

// The scripted handler, always readable: the reply is all there is.
class TReplyHandler : public nktest::TFeedIOHandler {
 public:
  bool WaitReadable(int /*timeout*/) override { return true; }
};

enum Reader { kSocks4, kSocks4A, kSocks5, kSocks5Password, kListen4, kListen5, kDatagram };
constexpr int kReaders = 7;

void ReadStream(Reader reader, size_t piece, const std::string& reply) {
  TReplyHandler handler;
  handler.Open();
  for (size_t at = 0; at < reply.size(); at += piece == 0 ? reply.size() : piece) {
    handler.Feed(reply.substr(at, piece == 0 ? std::string::npos : piece));
  }
  handler.ClosePeer();
  TNkSocksInfo socks;
  socks.SetVersion(reader == kSocks4 || reader == kListen4 ? svSocks4
                   : reader == kSocks4A                    ? svSocks4A
                                                           : svSocks5);
  socks.SetAuthentication(reader == kSocks5Password ? saUsernamePassword : saNoAuthentication);
  socks.SetUsername("joe");
  socks.SetPassword("secret");
  try {
    if (reader == kListen4 || reader == kListen5) {
      Check(socks.AwaitIncoming(&handler, 0));
      return;
    }
    socks.TunnelTo(&handler, "127.0.0.1", 80, Nk_IPv4);  // numeric: no look-up for SOCKS 4
    // A granted connect takes exactly the reply and leaves what follows.
    Check(!reply.empty());
    const size_t taken = reply.size() - handler.ReadUntilClosed().size();
    if (reader == kSocks4 || reader == kSocks4A) {
      Check(taken == 8 && reply[1] == 90);
    } else {
      const size_t offset = reader == kSocks5Password ? 4 : 2;
      const uint8_t type = static_cast<uint8_t>(reply[offset + 3]);
      const size_t address = type == 1   ? 4
                             : type == 4 ? 16
                                         : 1 + static_cast<uint8_t>(reply[offset + 4]);
      Check(type == 1 || type == 3 || type == 4);
      Check(taken == offset + 4 + address + 2 && reply[offset + 1] == 0);
    }
  } catch (const ENkException&) {
    // Every refusal and every short reply is one of the library's exceptions.
    Check(handler.InputIsEmpty() || reader == kListen4 || reader == kListen5);
  }
}

void ReadDatagram(size_t buffer_size, const std::string& datagram) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return;
  }
  TNkSocketHandle handle;
  handle.AttachHandle(ends[0]);
  ::send(ends[1], datagram.data(), datagram.size(), MSG_NOSIGNAL);
  ::close(ends[1]);
  TNkSocksInfo socks;
  socks.SetVersion(svSocks5);
  TBytes buffer(buffer_size, 0xAA);
  std::string ip;
  int port = -1;
  try {
    const int count = socks.ReceiveRelayed(handle, buffer, 0, ip, port, Nk_IPv4);
    Check(count >= 0 && static_cast<size_t>(count) <= buffer_size && buffer.size() == buffer_size);
    Check(count == 0 || !ip.empty());
    Check(port >= 0 && port <= 65535);
  } catch (const ENkException&) {
  }
  handle.Close();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  TNkStack::SetStackClass([] { return std::make_unique<TNoLookupStack>(); });
  static TNkStackUsage keep_the_stack;  // one stack for every input
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  const auto reader = static_cast<Reader>(data[0] % kReaders);
  const std::string reply(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (reader == kDatagram) {
    ReadDatagram(data[1], reply);
  } else {
    ReadStream(reader, data[1], reply);
  }
  return 0;
}

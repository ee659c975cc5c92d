/*
 * Implements the system calls of the BSD-style stack with POSIX sockets and the Linux extras they
 * use (accept4, SOCK_CLOEXEC, MSG_NOSIGNAL, /proc/net/route). Addresses pass between text and
 * sockaddr through MakeAddress and ReadAddress, calls interrupted by a signal are repeated by
 * Resumed, and a -1 result becomes an exception through the base class's CheckSocketResult.
 * TNkSocketListPosix keeps a fixed-size array of handles behind the list's lock. Its wait methods
 * copy the handles under the lock, poll outside it, and then write the ready handles back with
 * SetHandles.
 */
#include "NkStackPosix.h"

#include <arpa/inet.h>
#include <endian.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

#include "NkException.h"
#include "NkResourceStrings.h"

// These asserts let the NkSock numbers that callers pass go straight to socket, setsockopt and
// shutdown without translation; a platform where they differ fails to compile.
static_assert(NkSock::kStream == SOCK_STREAM && NkSock::kDatagram == SOCK_DGRAM &&
              NkSock::kRaw == SOCK_RAW);
static_assert(NkSock::kLevelSocket == SOL_SOCKET && NkSock::kLevelIP == IPPROTO_IP &&
              NkSock::kLevelTCP == IPPROTO_TCP && NkSock::kLevelIPv6 == IPPROTO_IPV6);
static_assert(NkSock::kReuseAddress == SO_REUSEADDR && NkSock::kKeepAlive == SO_KEEPALIVE &&
              NkSock::kReceiveBuffer == SO_RCVBUF && NkSock::kSendBuffer == SO_SNDBUF &&
              NkSock::kNoDelay == TCP_NODELAY);
static_assert(NkSock::kShutdownReceive == SHUT_RD && NkSock::kShutdownSend == SHUT_WR &&
              NkSock::kShutdownBoth == SHUT_RDWR);

namespace {

// Cap on the list OrderOwnAddresses builds. Addresses of the default-route interface are taken
// first, so the addresses dropped past the cap come from the other interfaces unless the default
// interface alone has more than 251.
constexpr int kMaxOwnAddresses = 251;

// A socket address of either family.
struct TSocketAddress {
  // Large enough for either family. It is zero-filled, so with no IP text MakeAddress leaves the
  // address as the any-address.
  sockaddr_storage storage{};
  // Starts at the full size so that accept, getpeername, getsockname and recvfrom can write any
  // family into it and shrink it. MakeAddress sets it to the exact size of the family.
  socklen_t length = sizeof(sockaddr_storage);

  sockaddr* Raw() { return reinterpret_cast<sockaddr*>(&storage); }
};

// Any value other than the two families raises through the noreturn ThrowIPVersionUnsupported.
// Callers that ignore the result use it only as that check.
int Family(TNkIPVersion version) {
  switch (version) {
    case Nk_IPv4:
      return AF_INET;
    case Nk_IPv6:
      return AF_INET6;
  }
  TNkStackBSDBase::ThrowIPVersionUnsupported();
}

// The address of `ip` (empty: any address) and `port`.
TSocketAddress MakeAddress(const std::string& ip, TNkIPVersion version, int port) {
  // Called only to check the version, so an unsupported one raises before any other work.
  Family(version);
  // Rejects the port here, before htons would silently truncate it, and raises the table number of
  // EINVAL (an invalid argument).
  if (port < 0 || port > 65535) {
    TNkStackBSDBase::ThrowSocketError(TNkStackBSDBase::SocketErrorFromErrno(EINVAL));
  }
  TSocketAddress address;
  if (version == Nk_IPv4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    if (!ip.empty()) {
      // Writes the 4 bytes in network order straight into sin_addr; invalid text raises from
      // TextToAddress.
      TNkStackBSDBase::TextToAddress(ip, reinterpret_cast<uint8_t*>(&v4->sin_addr), Nk_IPv4);
    }
    address.length = sizeof(sockaddr_in);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    if (!ip.empty()) {
      TNkStackBSDBase::TextToAddress(ip, v6->sin6_addr.s6_addr, Nk_IPv6);
    }
    address.length = sizeof(sockaddr_in6);
  }
  return address;
}

// True for the any-address of either family (also for an empty IP text).
bool IsAnyAddress(const TSocketAddress& address) {
  // Only AF_INET is tested explicitly; any other family is read as IPv6, which covers everything
  // MakeAddress produces.
  if (address.storage.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in&>(address.storage).sin_addr.s_addr == INADDR_ANY;
  }
  return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6&>(address.storage).sin6_addr);
}

// The address text, port and version of a socket address; false for
// another family.
bool ReadAddress(const sockaddr_storage& storage, std::string& ip, int& port,
                 TNkIPVersion& version) {
  // For a family other than these two (for example a local-domain socket), returns false and
  // leaves ip, port and version as they were.
  if (storage.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
    ip = TNkStackBSDBase::AddressToText(reinterpret_cast<const uint8_t*>(&v4.sin_addr), Nk_IPv4);
    port = ntohs(v4.sin_port);
    version = Nk_IPv4;
    return true;
  }
  if (storage.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
    ip = TNkStackBSDBase::AddressToText(v6.sin6_addr.s6_addr, Nk_IPv6);
    port = ntohs(v6.sin6_port);
    version = Nk_IPv6;
    return true;
  }
  return false;
}

// Like ReadAddress, but an unknown family raises instead of returning false.
void ReadAddressChecked(const sockaddr_storage& storage, std::string& ip, int& port) {
  TNkIPVersion version;
  if (!ReadAddress(storage, ip, port, version)) {
    TNkStackBSDBase::ThrowIPVersionUnsupported();
  }
}

// Repeats a system call that a signal interrupted.
template <class Call>
auto Resumed(Call call) {
  // Repeats only when the call failed with EINTR. errno is read right after the call, before
  // anything else can change it. The call's own result type (such as ssize_t for recv) is returned
  // unchanged.
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) {
      return result;
    }
  }
}

// Waits for a connect that a signal interrupted to finish; the result of
// the connect (-1 with errno set on failure).
int FinishInterruptedConnect(int socket) {
  // After an interrupted connect the connection keeps being set up in the background, and POSIX
  // makes a second connect fail with EALREADY. So this waits without a time limit until the socket
  // is writable, then reads SO_ERROR to learn the outcome.
  pollfd entry{socket, POLLOUT, 0};
  if (Resumed([&] { return ::poll(&entry, 1, -1); }) == -1) {
    return -1;
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == -1) {
    return -1;
  }
  if (error != 0) {
    // Puts the pending error into errno so that CheckSocketResult translates it exactly like a
    // connect that failed directly.
    errno = error;
    return -1;
  }
  return 0;
}

// getaddrinfo results, freed with the holder.
struct TAddressInfo {
  // Filled by getaddrinfo and freed once by the destructor; copying is deleted so that a copy
  // cannot free the list a second time.
  addrinfo* list = nullptr;
  TAddressInfo() = default;
  TAddressInfo(const TAddressInfo&) = delete;
  TAddressInfo& operator=(const TAddressInfo&) = delete;
  ~TAddressInfo() {
    if (list != nullptr) {
      ::freeaddrinfo(list);
    }
  }
};

// Any non-zero getaddrinfo or getnameinfo result raises. ResolverErrorToSocketError already raises
// EOSError itself for a system failure and gives the socket number otherwise.
void CheckResolverResult(int result) {
  if (result != 0) {
    TNkStackBSDBase::ThrowSocketError(TNkStackBSDBase::ResolverErrorToSocketError(result));
  }
}

// The remaining milliseconds of a wait that began at `start` (-1: no limit).
int RemainingTimeout(int timeout, std::chrono::steady_clock::time_point start) {
  // poll takes -1 as "no limit".
  if (timeout < 0) {
    return -1;
  }
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count();
  // Example: a time-out of 1000 with 300 ms spent gives 700; with 1200 ms spent it gives 0, so
  // poll only checks and returns at once.
  return spent >= timeout ? 0 : static_cast<int>(timeout - spent);
}

// poll over `count` entries; the number of ready entries. A negative
// time-out waits without limit. A descriptor that is not open raises
// "Bad file number." (10009).
int PollSockets(pollfd* entries, int count, int timeout) {
  // Taken once, before the loop, so a poll restarted after EINTR waits only for the time that is
  // left. The whole call stays within `timeout` instead of starting over.
  const auto start = std::chrono::steady_clock::now();
  int result;
  for (;;) {
    result = ::poll(entries, static_cast<nfds_t>(count), RemainingTimeout(timeout, start));
    if (result != -1 || errno != EINTR) {
      break;
    }
  }
  // Any failure other than EINTR raises.
  TNkStackBSDBase::CheckSocketResult(result);
  // poll does not fail for a descriptor that is not open; it marks that entry with POLLNVAL. So
  // each entry is checked and the first such one raises.
  for (int i = 0; i < count; ++i) {
    if (entries[i].revents & POLLNVAL) {
      TNkStackBSDBase::ThrowSocketError(TNkStackBSDBase::SocketErrorFromErrno(EBADF));
    }
  }
  return result;
}

// The conditions under which poll reports a socket ready to read, to write
// or with an exceptional condition (as select would report it).
constexpr short kReadReady = POLLIN | POLLHUP | POLLERR;
// poll reports POLLERR and POLLHUP even when they are not asked for. So the wait methods ask only
// for POLLIN, POLLOUT or POLLPRI and test revents against these wider masks.
constexpr short kWriteReady = POLLOUT | POLLERR;
constexpr short kErrorReady = POLLPRI;

}  // namespace

// ---- TNkStackPosix -----------------------------------------------------------------

TNkStackPosix::TNkStackPosix() = default;
TNkStackPosix::~TNkStackPosix() = default;

// Returns the first resolved address of the asked family as text. The SOCK_STREAM hint stops
// getaddrinfo from listing each address once per socket type. If no entry matches, it raises as an
// unknown name (11001).
std::string TNkStackPosix::LookupHostAddress(const std::string& host, TNkIPVersion version) {
  addrinfo hints{};
  hints.ai_family = Family(version);
  hints.ai_socktype = SOCK_STREAM;
  TAddressInfo found;
  CheckResolverResult(::getaddrinfo(host.c_str(), nullptr, &hints, &found.list));
  for (addrinfo* entry = found.list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == hints.ai_family) {
      sockaddr_storage storage{};
      // ai_addrlen is the exact size of this family's sockaddr, which never exceeds
      // sockaddr_storage.
      std::memcpy(&storage, entry->ai_addr, entry->ai_addrlen);
      std::string ip;
      int port;
      ReadAddressChecked(storage, ip, port);
      return ip;
    }
  }
  ThrowSocketError(ResolverErrorToSocketError(EAI_NONAME));
}

// The address text is parsed through MakeAddress with port 0. With NI_NAMEREQD, getnameinfo fails
// when there is no name instead of returning the numeric text, and that failure raises.
std::string TNkStackPosix::LookupHostName(const std::string& address, TNkIPVersion version) {
  TSocketAddress socket_address = MakeAddress(address, version, 0);
  char name[NI_MAXHOST] = {};
  CheckResolverResult(::getnameinfo(socket_address.Raw(), socket_address.length, name,
                                    sizeof name, nullptr, 0, NI_NAMEREQD));
  return name;
}

std::string TNkStackPosix::QueryHostName() {
  // One byte more than the longest host name, and gethostname gets one byte less than the buffer.
  // The last byte stays zero, so the text is terminated even when the name is truncated.
  char name[HOST_NAME_MAX + 1] = {};
  CheckSocketResult(::gethostname(name, sizeof name - 1));
  return name;
}

// Fills OwnAddresses with the IPv4 addresses of interfaces that are up and not loopback, those of
// the default-route interface first. The list is cleared before getifaddrs, so if getifaddrs fails
// the call raises and leaves the list empty.
void TNkStackPosix::FillOwnAddresses() {
  TStringList* list = OwnAddresses();
  NK_ASSERT(list != nullptr);
  list->Clear();
  ifaddrs* interfaces = nullptr;
  CheckSocketResult(::getifaddrs(&interfaces));
  std::vector<std::pair<std::string, std::string>> found;
  for (ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) {
      continue;
    }
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    found.emplace_back(entry->ifa_name,
                       AddressToText(reinterpret_cast<const uint8_t*>(&v4->sin_addr), Nk_IPv4));
  }
  ::freeifaddrs(interfaces);
  // If the route file cannot be read, the text stays empty and no default interface is found. The
  // addresses then keep the order getifaddrs gave them.
  std::ifstream route_file("/proc/net/route");
  std::stringstream route_table;
  route_table << route_file.rdbuf();
  for (std::string& address : OrderOwnAddresses(found, DefaultRouteInterface(route_table.str()))) {
    list->Add(std::move(address));
  }
}

// Each row after the title line is read as name, destination, gateway, flags, references, use,
// metric and mask, and rows with fewer than eight fields are skipped. A default route has an
// all-zero destination and mask and the up bit set; the one with the lowest metric wins, and a tie
// keeps the first row. Example: eth0 with metric 100 and wlan0 with metric 600 gives "eth0". The
// result is empty when no row qualifies.
std::string TNkStackPosix::DefaultRouteInterface(const std::string& route_table) {
  std::istringstream lines(route_table);
  std::string line;
  std::getline(lines, line);  // the column titles
  std::string best;
  long best_metric = LONG_MAX;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags, references, use, metric, mask;
    if (!(fields >> name >> destination >> gateway >> flags >> references >> use >> metric >>
          mask)) {
      continue;
    }
    constexpr long kRouteUp = 0x1;
    // The flags are hexadecimal (for example "0003" gives 3, which has the up bit), while the
    // metric is decimal.
    long flag_bits = std::strtol(flags.c_str(), nullptr, 16);
    long metric_value = std::strtol(metric.c_str(), nullptr, 10);
    if (destination == "00000000" && mask == "00000000" && (flag_bits & kRouteUp) != 0 &&
        metric_value < best_metric) {
      best = name;
      best_metric = metric_value;
    }
  }
  return best;
}

std::vector<std::string> TNkStackPosix::OrderOwnAddresses(
    const std::vector<std::pair<std::string, std::string>>& interface_addresses,
    const std::string& default_interface) {
  std::vector<std::string> ordered;
  for (bool of_default : {true, false}) {
    for (const auto& [name, address] : interface_addresses) {
      if ((name == default_interface) == of_default &&
          static_cast<int>(ordered.size()) < kMaxOwnAddresses) {
        ordered.push_back(address);
      }
    }
  }
  // The loopback address stands in when no interface gave an address, so the result is never
  // empty.
  if (ordered.empty()) {
    ordered.push_back("127.0.0.1");
  }
  return ordered;
}

// Unchecked: returns -1 with errno set, for the caller to check. The new socket is close-on-exec.
// ip, port and version are written only on success and only for a known family.
TNkStackSocketHandle TNkStackPosix::Accept(TNkStackSocketHandle socket, std::string& ip,
                                           TNkIPVersion& version, int& port) {
  TSocketAddress peer;
  int accepted = Resumed([&] { return ::accept4(socket, peer.Raw(), &peer.length, SOCK_CLOEXEC); });
  if (accepted != -1) {
    ReadAddress(peer.storage, ip, port, version);
  }
  return accepted;
}

// An empty `ip` binds to the any-address of the family; a bad port or address text raises before
// bind.
void TNkStackPosix::Bind(TNkStackSocketHandle socket, const std::string& ip, TNkIPVersion version,
                         int port) {
  TSocketAddress address = MakeAddress(ip, version, port);
  CheckSocketResult(::bind(socket, address.Raw(), address.length));
}

void TNkStackPosix::Connect(TNkStackSocketHandle socket, const std::string& ip,
                            TNkIPVersion version, int port) {
  TSocketAddress address = MakeAddress(ip, version, port);
  if (IsAnyAddress(address)) {
    // This system would take "any address" for its own; a connect needs a
    // real destination.
    ThrowSocketError(SocketErrorFromErrno(EADDRNOTAVAIL));
  }
  int result = ::connect(socket, address.Raw(), address.length);
  // Not wrapped in Resumed: repeating an interrupted connect would fail with EALREADY, so the
  // connect already under way is awaited instead.
  if (result == -1 && errno == EINTR) {
    result = FinishInterruptedConnect(socket);
  }
  CheckSocketResult(result);
}

// Sends the end of the stream first, then closes. Neither result is checked, so the socket is
// closed even if the shutdown fails.
void TNkStackPosix::ShutdownAndClose(TNkStackSocketHandle socket) {
  Shutdown(socket, SHUT_WR);
  CloseRaw(socket);
}

// Unchecked. `argument` is passed by address, so commands that return a value (such as the count
// of bytes waiting) write it back into `argument`.
int TNkStackPosix::ControlSocket(TNkStackSocketHandle socket, unsigned long command,
                                 int& argument) {
  return ::ioctl(socket, command, &argument);
}

// Failure of getpeername (for example on a socket that is not connected) raises, and so does an
// address of an unknown family.
void TNkStackPosix::QueryPeerAddress(TNkStackSocketHandle socket, std::string& ip, int& port) {
  TSocketAddress address;
  CheckSocketResult(::getpeername(socket, address.Raw(), &address.length));
  ReadAddressChecked(address.storage, ip, port);
}

void TNkStackPosix::QuerySocketAddress(TNkStackSocketHandle socket, std::string& ip, int& port) {
  TSocketAddress address;
  CheckSocketResult(::getsockname(socket, address.Raw(), &address.length));
  ReadAddressChecked(address.storage, ip, port);
}

void TNkStackPosix::Listen(TNkStackSocketHandle socket, int backlog) {
  CheckSocketResult(::listen(socket, backlog));
}

// The value starts at 0 and is passed as a 4-byte buffer; RawReadSocketOption raises on failure.
int TNkStackPosix::ReadSocketOption(TNkStackSocketHandle socket, int level, int option) {
  int32_t value = 0;
  int length = sizeof value;
  RawReadSocketOption(socket, level, option, &value, length);
  return value;
}

void TNkStackPosix::WriteSocketOption(TNkStackSocketHandle socket, int level, int option,
                                      int value) {
  int32_t buffer = value;
  WriteSocketOptionBuffer(socket, level, option, &buffer, sizeof buffer);
}

// Receives one datagram into the existing size of `bytes`; the vector is not resized, so only the
// first `count` bytes are valid. Destination address, interface and TTL or hop limit come from
// control records, which arrive only because RawOpenSocket switched them on for sockets that are
// not streams.
int TNkStackPosix::ReceiveWithInfo(TNkStackSocketHandle socket, TBytes& bytes,
                                   TNkIPVersion version, TNkPacketInfo& info) {
  Family(version);
  TSocketAddress sender;
  iovec data{bytes.data(), bytes.size()};
  // Room for the packet-info record and an int record of both families, enough whichever family's
  // records arrive.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(int)) +
                                CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(int))];
  msghdr message{};
  message.msg_name = &sender.storage;
  message.msg_namelen = sender.length;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  int count = static_cast<int>(
      CheckSocketResult(static_cast<int>(Resumed([&] { return ::recvmsg(socket, &message, 0); }))));
  // Reset first, so a field whose record did not arrive keeps its default, and so does the sender
  // of an unknown family.
  info = TNkPacketInfo();
  TNkIPVersion sender_version;
  ReadAddress(sender.storage, info.source_ip, info.source_port, sender_version);
  for (cmsghdr* record = CMSG_FIRSTHDR(&message); record != nullptr;
       record = CMSG_NXTHDR(&message, record)) {
    if (record->cmsg_level == IPPROTO_IP && record->cmsg_type == IP_PKTINFO) {
      in_pktinfo packet;
      // Copied out rather than cast, since CMSG_DATA need not be aligned for the struct.
      std::memcpy(&packet, CMSG_DATA(record), sizeof packet);
      info.dest_ip = AddressToText(reinterpret_cast<const uint8_t*>(&packet.ipi_addr), Nk_IPv4);
      info.dest_if = packet.ipi_ifindex;
    } else if (record->cmsg_level == IPPROTO_IPV6 && record->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo packet;
      std::memcpy(&packet, CMSG_DATA(record), sizeof packet);
      info.dest_ip = AddressToText(packet.ipi6_addr.s6_addr, Nk_IPv6);
      info.dest_if = static_cast<int>(packet.ipi6_ifindex);
    } else if ((record->cmsg_level == IPPROTO_IP && record->cmsg_type == IP_TTL) ||
               (record->cmsg_level == IPPROTO_IPV6 && record->cmsg_type == IPV6_HOPLIMIT)) {
      // Both records carry an int, which is copied byte for byte into info.ttl.
      std::memcpy(&info.ttl, CMSG_DATA(record), sizeof info.ttl);
    }
  }
  return count;
}

// Opens and closes a probe socket on every call.
bool TNkStackPosix::HasIPv6Protocol() { return IsIPVersionSupported(Nk_IPv6); }

// IPv4: the checksum of `bytes` alone is stored at `offset`. IPv6 (ICMPv6): the checksum also
// covers a 40-byte pseudo-header of source, destination, message length and next header 58. The
// socket argument is not used.
void TNkStackPosix::StoreChecksum(TNkStackSocketHandle, TBytes& bytes, TNkIPVersion version,
                                  int port, const std::string& ip, int offset) {
  if (Family(version) == AF_INET) {
    PutUInt16(InternetChecksum(bytes), bytes, offset);
    return;
  }
  // The local address the system would send from: a datagram socket
  // connected to the destination (no packet is sent).
  TSocketAddress destination = MakeAddress(ip, Nk_IPv6, port);
  // The probe's failure to open raises. Connecting a datagram socket only makes the system choose
  // the source address for the destination.
  TNkStackSocketHandle probe = CheckSocketResult(RawOpenSocket(Nk_IPv6, SOCK_DGRAM, 0, false));
  TSocketAddress source;
  int result = ::connect(probe, destination.Raw(), destination.length);
  if (result == 0) {
    result = ::getsockname(probe, source.Raw(), &source.length);
  }
  // CloseRaw may overwrite errno, so the error of connect or getsockname is kept for
  // CheckSocketResult.
  int saved_errno = errno;
  CloseRaw(probe);
  errno = saved_errno;
  CheckSocketResult(result);

  constexpr int kPseudoHeaderSize = 40;
  constexpr uint8_t kNextHeaderICMPv6 = 58;
  NK_ASSERT(bytes.size() >= 4 && offset >= 0 && offset + 2 <= static_cast<int>(bytes.size()));
  // Zeroes the checksum field at bytes 2 and 3 of the ICMPv6 header before the sum is taken.
  bytes[2] = 0;
  bytes[3] = 0;
  // Layout: bytes 0 to 15 the source, 16 to 31 the destination, 32 to 35 the length in network
  // order, 36 to 38 zero, 39 the next header, then the message. Example: an 8-byte echo request
  // gives 48 bytes, with the length bytes 00 00 00 08.
  TBytes whole(kPseudoHeaderSize + bytes.size(), 0);
  std::memcpy(whole.data(), reinterpret_cast<const sockaddr_in6&>(source.storage).sin6_addr.s6_addr,
              16);
  std::memcpy(whole.data() + 16,
              reinterpret_cast<const sockaddr_in6&>(destination.storage).sin6_addr.s6_addr, 16);
  uint32_t length = htonl(static_cast<uint32_t>(bytes.size()));
  std::memcpy(whole.data() + 32, &length, 4);
  whole[39] = kNextHeaderICMPv6;
  std::memcpy(whole.data() + kPseudoHeaderSize, bytes.data(), bytes.size());
  PutUInt16(InternetChecksum(whole), bytes, offset);
}

uint16_t TNkStackPosix::ToNetworkOrder16(uint16_t value) { return htons(value); }
uint32_t TNkStackPosix::ToNetworkOrder32(uint32_t value) { return htonl(value); }
// htobe64 and be64toh come from endian.h, as the 64-bit counterparts of htonl and ntohl.
uint64_t TNkStackPosix::ToNetworkOrder64(uint64_t value) { return htobe64(value); }
uint16_t TNkStackPosix::ToHostOrder16(uint16_t value) { return ntohs(value); }
uint32_t TNkStackPosix::ToHostOrder32(uint32_t value) { return ntohl(value); }
uint64_t TNkStackPosix::ToHostOrder64(uint64_t value) { return be64toh(value); }

// Unchecked: returns -1 with errno set on failure.
int TNkStackPosix::CloseRaw(TNkStackSocketHandle socket) { return ::close(socket); }

// Unchecked: -1 with errno set on failure, and 0 when the peer has ended the stream.
int TNkStackPosix::RawReceive(TNkStackSocketHandle socket, void* buffer, int flags, int length) {
  return static_cast<int>(Resumed([&] { return ::recv(socket, buffer, length, flags); }));
}

// MSG_DONTWAIT makes only this call non-blocking, whatever the socket's mode. It returns -1 when
// nothing is waiting, 0 when the peer ended the stream, and the byte count otherwise. IsWouldBlock
// raises every failure other than "would block".
int TNkStackPosix::ReceiveIfReady(TNkStackSocketHandle socket, uint8_t* buffer, int length) {
  NK_ASSERT(length > 0);
  const int result = RawReceive(socket, buffer, MSG_DONTWAIT, length);
  if (result == -1 && IsWouldBlock(result)) {  // raises any other failure
    return -1;
  }
  return result;
}

// MSG_NOSIGNAL turns a send to a closed peer into an EPIPE failure, which raises, instead of a
// SIGPIPE signal. The returned count may be smaller than `length`.
int TNkStackPosix::RawSend(TNkStackSocketHandle socket, const void* buffer, int flags,
                           int length) {
  return CheckSocketResult(static_cast<int>(
      Resumed([&] { return ::send(socket, buffer, length, flags | MSG_NOSIGNAL); })));
}

// Unchecked, like CloseRaw.
int TNkStackPosix::Shutdown(TNkStackSocketHandle socket, int how) {
  return ::shutdown(socket, how);
}

// A family the system lacks makes socket fail and returns false. A version that Family does not
// know raises instead of returning false.
bool TNkStackPosix::IsIPVersionSupported(TNkIPVersion version) {
  TNkStackSocketHandle probe = RawOpenSocket(version, SOCK_STREAM, 0, false);
  if (probe == -1) {
    return false;
  }
  CloseRaw(probe);
  return true;
}

void TNkStackPosix::WriteSocketOptionBuffer(TNkStackSocketHandle socket, int level, int option,
                                            const void* buffer, int length) {
  CheckSocketResult(::setsockopt(socket, level, option, buffer, static_cast<socklen_t>(length)));
}

// Any protocol is searched. s_port is in network order. The 4096-byte buffer holds the entry's
// texts; if the lookup fails or finds nothing, the name is parsed as a number, and a non-number
// raises ENkInvalidServiceName.
int TNkStackPosix::ServiceNameToPort(const std::string& name) {
  servent entry;
  servent* found = nullptr;
  char buffer[4096];
  if (::getservbyname_r(name.c_str(), nullptr, &entry, buffer, sizeof buffer, &found) == 0 &&
      found != nullptr) {
    return ntohs(static_cast<uint16_t>(found->s_port));
  }
  try {
    return NkSys::ParseInt(name);
  } catch (const EConvertError&) {
    ENkInvalidServiceName::Throw(FormatEnglish(NkText::kInvalidServiceName, {name}));
  }
}

// The port goes to getservbyport_r in network order. s_aliases ends with a null pointer. With no
// entry, or a failed lookup, the list comes back empty.
std::unique_ptr<TStringList> TNkStackPosix::PortToServiceNames(int port) {
  auto names = std::make_unique<TStringList>();
  servent entry;
  servent* found = nullptr;
  char buffer[4096];
  if (::getservbyport_r(htons(static_cast<uint16_t>(port)), nullptr, &entry, buffer,
                        sizeof buffer, &found) == 0 &&
      found != nullptr) {
    names->Add(found->s_name);
    for (char** alias = found->s_aliases; *alias != nullptr; ++alias) {
      names->Add(*alias);
    }
  }
  return names;
}

// Unchecked: -1 with errno set. The version is only validated; the sender's ip and port are
// written only on success and only for a known family.
int TNkStackPosix::RawReceiveFrom(TNkStackSocketHandle socket, void* buffer, TNkIPVersion version,
                                  int& port, std::string& ip, int flags, int length) {
  Family(version);
  TSocketAddress sender;
  int result = static_cast<int>(Resumed(
      [&] { return ::recvfrom(socket, buffer, length, flags, sender.Raw(), &sender.length); }));
  if (result != -1) {
    TNkIPVersion sender_version;
    ReadAddress(sender.storage, ip, port, sender_version);
  }
  return result;
}

// Raises in this order: a datagram too long for the path (EMSGSIZE) raises ENkPackageSizeTooBig,
// any other failure the socket error, and a short send ENkNotAllBytesSent. A result that does
// return always equals `length`.
int TNkStackPosix::RawSendTo(TNkStackSocketHandle socket, const void* buffer,
                             TNkIPVersion version, int port, const std::string& ip, int flags,
                             int length) {
  TSocketAddress address = MakeAddress(ip, version, port);
  int result = static_cast<int>(Resumed([&] {
    return ::sendto(socket, buffer, length, flags | MSG_NOSIGNAL, address.Raw(), address.length);
  }));
  if (result == -1) {
    if (errno == EMSGSIZE) {
      ENkPackageSizeTooBig::Throw(NkText::kPackageSizeTooBig);
    }
    ThrowLastSocketError();
  }
  if (result != length) {
    ENkNotAllBytesSent::Throw(NkText::kNotAllBytesSent);
  }
  return result;
}

TNkStackSocketHandle TNkStackPosix::RawOpenSocket(TNkIPVersion version, int type, int protocol,
                                                  bool) {
  int family = Family(version);
  // SOCK_CLOEXEC keeps the socket from being inherited by programs started with exec. The
  // overlapped flag is ignored here.
  TNkStackSocketHandle socket = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (socket == -1) {
    return socket;
  }
  const int on = 1;
  // IPV6_V6ONLY keeps an IPv6 socket from taking IPv4-mapped traffic, so one socket of each family
  // can share a port. The setsockopt results are ignored, and the socket is returned even if an
  // option fails.
  if (family == AF_INET6) {
    ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  if (type != SOCK_STREAM) {
    // Ask for what ReceiveWithInfo reports; a datagram that arrived before
    // the options were set would carry none of it.
    if (family == AF_INET) {
      ::setsockopt(socket, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
      ::setsockopt(socket, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    } else {
      ::setsockopt(socket, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
      ::setsockopt(socket, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
    }
  }
  return socket;
}

// `length` is in and out: the buffer size on entry and the size getsockopt wrote on return; a
// failure raises.
void TNkStackPosix::RawReadSocketOption(TNkStackSocketHandle socket, int level, int option,
                                        void* buffer, int& length) {
  socklen_t size = static_cast<socklen_t>(length);
  CheckSocketResult(::getsockopt(socket, level, option, buffer, &size));
  length = static_cast<int>(size);
}

void TNkStackPosix::SetBlockingMode(TNkStackSocketHandle socket, bool blocking) {
  // Read, modify, write, so the other status flags of the descriptor are kept.
  int flags = CheckSocketResult(::fcntl(socket, F_GETFL));
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  CheckSocketResult(::fcntl(socket, F_SETFL, flags));
}

// ---- TNkSocketListPosix ----------------------------------------------------------

namespace {

// Holds a socket list's lock for a scope.
class TListHold {
 public:
  // Locks for the lifetime of the holder and unlocks in the destructor, so an exception thrown
  // while the lock is held still releases it.
  explicit TListHold(TNkSocketList& list) : list_(list) { list_.Lock(); }
  TListHold(const TListHold&) = delete;
  TListHold& operator=(const TListHold&) = delete;
  ~TListHold() { list_.Unlock(); }

 private:
  TNkSocketList& list_;
};

}  // namespace

TNkSocketListPosix::TNkSocketListPosix() = default;
TNkSocketListPosix::~TNkSocketListPosix() = default;

TNkStackSocketHandle TNkSocketListPosix::HandleAt(int index) {
  TListHold hold(*this);
  // The index is checked against the current count under the lock. Out of range raises the same
  // error as a full list.
  ENkStackSetSizeExceeded::ThrowIf(index < 0 || index >= count_, NkText::kSetSizeExceeded);
  return handles_[index];
}

void TNkSocketListPosix::Add(TNkStackSocketHandle socket) {
  TListHold hold(*this);
  // Raises when the list is full. A handle that is already present is added again.
  ENkStackSetSizeExceeded::ThrowIf(count_ >= kCapacity, NkText::kSetSizeExceeded);
  handles_[count_++] = socket;
}

std::unique_ptr<TNkSocketList> TNkSocketListPosix::DuplicateList() {
  // Copies a snapshot taken under this list's lock; the new list needs no lock while nothing else
  // can see it.
  auto copy = std::make_unique<TNkSocketListPosix>();
  copy->count_ = CopyHandles(copy->handles_);
  return copy;
}

int TNkSocketListPosix::Count() {
  TListHold hold(*this);
  return count_;
}

void TNkSocketListPosix::Remove(TNkStackSocketHandle socket) {
  TListHold hold(*this);
  for (int i = 0; i < count_; ++i) {
    if (handles_[i] == socket) {
      // Moves the last handle into the gap, so the order is not kept. Example: [5, 7, 9] with 5
      // removed becomes [9, 7]. Only the first match is removed; an absent handle changes nothing.
      handles_[i] = handles_[--count_];
      handles_[count_] = 0;
      return;
    }
  }
}

void TNkSocketListPosix::Clear() {
  TListHold hold(*this);
  // Resets only the count; the entries past it are ignored from then on.
  count_ = 0;
}

bool TNkSocketListPosix::Contains(TNkStackSocketHandle socket) {
  TListHold hold(*this);
  for (int i = 0; i < count_; ++i) {
    if (handles_[i] == socket) {
      return true;
    }
  }
  return false;
}

int TNkSocketListPosix::CopyHandles(std::array<TNkStackSocketHandle, kCapacity>& copy) {
  TListHold hold(*this);
  // Copies the current handles under the lock, so the caller can poll them without holding the
  // lock.
  std::copy(handles_.begin(), handles_.begin() + count_, copy.begin());
  return count_;
}

void TNkSocketListPosix::SetHandles(const TNkStackSocketHandle* handles, int count) {
  TListHold hold(*this);
  // `count` must not exceed kCapacity; it is not checked here.
  std::copy(handles, handles + count, handles_.begin());
  count_ = count;
}

bool TNkSocketListPosix::WaitReadable(int timeout) { return WaitReadableInto(nullptr, timeout); }

bool TNkSocketListPosix::WaitReadableList(std::unique_ptr<TNkSocketList>& result, int timeout) {
  return WaitReadableInto(&result, timeout);
}

// Polls a snapshot, so other threads may change the list during the wait. Returns false for an
// empty list or a time-out, leaving `result` as it was. Otherwise `result` (created through
// NewSocketList when the pointer is empty) is cleared and given the readable handles.
bool TNkSocketListPosix::WaitReadableInto(std::unique_ptr<TNkSocketList>* result, int timeout) {
  std::array<TNkStackSocketHandle, kCapacity> handles;
  int count = CopyHandles(handles);
  if (count == 0) {
    return false;
  }
  std::array<pollfd, kCapacity> entries;
  for (int i = 0; i < count; ++i) {
    entries[i] = pollfd{handles[i], POLLIN, 0};
  }
  // Only POLLIN is asked for, but readiness is tested against kReadReady, which also counts a
  // hang-up or an error.
  if (PollSockets(entries.data(), count, timeout) == 0) {
    return false;
  }
  if (result != nullptr) {
    if (!*result) {
      *result = NewSocketList();
    }
    (*result)->Clear();
    for (int i = 0; i < count; ++i) {
      if (entries[i].revents & kReadReady) {
        (*result)->Add(handles[i]);
      }
    }
  }
  return true;
}

// Every list given must be a TNkSocketListPosix. Each list is cut down to its ready handles, in
// their original order; after a time-out every list given ends up empty. With no handles in any
// list, it returns false and leaves the lists unchanged.
bool TNkSocketListPosix::SelectListsOfClass(TNkSocketList* read, TNkSocketList* write,
                                            TNkSocketList* error, int timeout) {
  struct TSet {
    TNkSocketListPosix* list;
    short events;    // what poll is asked for
    short ready;     // what counts as ready
    std::array<TNkStackSocketHandle, kCapacity> handles;
    int count = 0;
  };
  // dynamic_cast gives null for a null list and for a list of another class; the assert tells the
  // two apart.
  TSet sets[3] = {{dynamic_cast<TNkSocketListPosix*>(read), POLLIN, kReadReady, {}},
                  {dynamic_cast<TNkSocketListPosix*>(write), POLLOUT, kWriteReady, {}},
                  {dynamic_cast<TNkSocketListPosix*>(error), POLLPRI, kErrorReady, {}}};
  NK_ASSERT((read == nullptr || sets[0].list) && (write == nullptr || sets[1].list) &&
            (error == nullptr || sets[2].list));
  // One poll entry per socket, asked for the conditions of every set it is in.
  std::vector<pollfd> entries;
  for (TSet& set : sets) {
    if (set.list == nullptr) {
      continue;
    }
    set.count = set.list->CopyHandles(set.handles);
    for (int i = 0; i < set.count; ++i) {
      auto same = [&](const pollfd& entry) { return entry.fd == set.handles[i]; };
      // A socket in several lists gets one entry that asks for all of their conditions. Example:
      // socket 4 in the read and write lists gets POLLIN|POLLOUT, and a POLLOUT result keeps it
      // only in the write list.
      auto found = std::find_if(entries.begin(), entries.end(), same);
      if (found == entries.end()) {
        entries.push_back(pollfd{set.handles[i], set.events, 0});
      } else {
        found->events |= set.events;
      }
    }
  }
  if (entries.empty()) {
    return false;
  }
  // The ready count is not used; readiness is read from each entry's revents.
  PollSockets(entries.data(), static_cast<int>(entries.size()), timeout);
  bool any = false;
  for (TSet& set : sets) {
    if (set.list == nullptr) {
      continue;
    }
    int kept = 0;
    for (int i = 0; i < set.count; ++i) {
      auto same = [&](const pollfd& entry) { return entry.fd == set.handles[i]; };
      // The search always finds an entry, because every handle was entered in the first pass.
      if (std::find_if(entries.begin(), entries.end(), same)->revents & set.ready) {
        set.handles[kept++] = set.handles[i];
      }
    }
    set.list->SetHandles(set.handles.data(), kept);
    any = any || kept > 0;
  }
  return any;
}

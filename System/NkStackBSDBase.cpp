/*
 * Implements the checked byte-array socket operations of a BSD-style stack over raw primitives
 * (RawOpenSocket, RawReceive, RawSend, RawReceiveFrom, RawSendTo) and socket-option writes. A raw
 * call that returns -1 goes through CheckSocketResult, which reads errno at once, maps it to this
 * library's fixed socket error numbers through kSocketErrors, and raises ENkSocketError or
 * ENkNotASocket with the matching text. Resolver results are mapped to the same numbering. Address
 * bytes in network order are converted to and from dotted IPv4 or colon-separated IPv6 text, and
 * multicast membership is built from that conversion.
 */
#include "NkStackBSDBase.h"

#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "NkException.h"
#include "NkResourceStrings.h"

namespace {

// One socket error: its number in messages, the system's errno values that
// mean it, and its text.
struct TSocketErrorEntry {
  // The number that callers see in exceptions and messages; SocketErrorMessage looks texts up by
  // it, and SocketErrorFromErrno returns it.
  int code;
  // Two slots because some errors have two system values, such as EAGAIN and EWOULDBLOCK; the
  // first matching entry wins. The 11001 entry has only zeros and is never matched, since
  // SocketErrorFromErrno returns 0 for errno 0 before it searches.
  int errno_values[2];  // 0 = unused
  const char* text;
};

// The socket errors with their texts; the numbers are those every user of
// this library sees, whatever the system's own numbering.
constexpr TSocketErrorEntry kSocketErrors[] = {
    {10004, {EINTR, 0}, "Interrupted system call."},
    {10009, {EBADF, 0}, "Bad file number."},
    {10013, {EACCES, EPERM}, "Access denied."},
    {10014, {EFAULT, 0}, "Buffer fault."},
    {10022, {EINVAL, 0}, "Invalid argument."},
    {10024, {EMFILE, ENFILE}, "Too many open files."},
    {10035, {EWOULDBLOCK, EAGAIN}, "Operation would block."},
    {10036, {EINPROGRESS, 0}, "Operation now in progress."},
    {10037, {EALREADY, 0}, "Operation already in progress."},
    {10038, {ENOTSOCK, 0}, "Socket operation on non-socket."},
    {10039, {EDESTADDRREQ, 0}, "Destination address required."},
    {10040, {EMSGSIZE, 0}, "Message too long."},
    {10041, {EPROTOTYPE, 0}, "Protocol wrong type for socket."},
    {10042, {ENOPROTOOPT, 0}, "Bad protocol option."},
    {10043, {EPROTONOSUPPORT, 0}, "Protocol not supported."},
    {10044, {ESOCKTNOSUPPORT, 0}, "Socket type not supported."},
    {10045, {EOPNOTSUPP, 0}, "Operation not supported on socket."},
    {10046, {EPFNOSUPPORT, 0}, "Protocol family not supported."},
    {10047, {EAFNOSUPPORT, 0}, "Address family not supported by protocol family."},
    {10048, {EADDRINUSE, 0}, "Address already in use."},
    {10049, {EADDRNOTAVAIL, 0}, "Cannot assign requested address."},
    {10050, {ENETDOWN, 0}, "Network is down."},
    {10051, {ENETUNREACH, 0}, "Network is unreachable."},
    {10052, {ENETRESET, 0}, "Net dropped connection or reset."},
    {10053, {ECONNABORTED, 0}, "Software caused connection abort."},
    {10054, {ECONNRESET, 0}, "Connection reset by peer."},
    {10055, {ENOBUFS, ENOMEM}, "No buffer space available."},
    {10056, {EISCONN, 0}, "Socket is already connected."},
    {10057, {ENOTCONN, 0}, "Socket is not connected."},
    // Sending on a socket shut down for sending (EPIPE on this system).
    {10058, {ESHUTDOWN, EPIPE}, "Cannot send or receive after socket is closed."},
    {10059, {ETOOMANYREFS, 0}, "Too many references, cannot splice."},
    {10060, {ETIMEDOUT, 0}, "Connection timed out."},
    {10061, {ECONNREFUSED, 0}, "Connection refused."},
    {10062, {ELOOP, 0}, "Too many levels of symbolic links."},
    {10063, {ENAMETOOLONG, 0}, "File name too long."},
    {10064, {EHOSTDOWN, 0}, "Host is down."},
    {10065, {EHOSTUNREACH, 0}, "No route to host."},
    {10066, {ENOTEMPTY, 0}, "Directory not empty"},
    {11001, {0, 0}, "Host not found."},
};

// Resolver-side numbers; of these only 11001 has an entry in kSocketErrors, so the others give an
// empty text after the number.
constexpr int kHostNotFound = 11001;
constexpr int kTryAgain = 11002;
constexpr int kNoRecovery = 11003;
constexpr int kNoData = 11004;
constexpr int kNotEnoughMemory = 8;
constexpr int kTypeNotFound = 10109;
constexpr int kWouldBlock = 10035;
constexpr int kNotASocket = 10038;

// Besides giving the option level, callers use it as a plain check: any other version raises
// ENkIPVersionUnsupported before a system call is made.
int VersionLevel(TNkIPVersion version) {
  switch (version) {
    case Nk_IPv4:
      return NkSock::kLevelIP;
    case Nk_IPv6:
      return NkSock::kLevelIPv6;
  }
  TNkStackBSDBase::ThrowIPVersionUnsupported();
}

}  // namespace

TNkStackBSDBase::TNkStackBSDBase() = default;
TNkStackBSDBase::~TNkStackBSDBase() = default;

// ---- From a failed call to an exception ------------------------------------------

int TNkStackBSDBase::CheckSocketResult(int result) {
  // -1 is the failure result of the system socket calls. Nothing may run between the failed call
  // and this check, because ThrowLastSocketError reads errno.
  if (result == -1) {
    ThrowLastSocketError();
  }
  return result;
}

// Returns 0 on success, not the call's result. On failure it returns the mapped code if it is
// listed and raises otherwise. For example, -1 with errno EAGAIN maps to 10035; if 10035 is
// listed, 10035 is returned.
int TNkStackBSDBase::CheckSocketResultAllowing(int result, std::initializer_list<int> codes) {
  if (result != -1) {
    return 0;
  }
  int code = LastSocketError();
  if (std::find(codes.begin(), codes.end(), code) != codes.end()) {
    return code;
  }
  ThrowSocketError(code);
}

void TNkStackBSDBase::ThrowSocketError(int code) {
  std::string message = SocketErrorText(code);
  // 10038 raises the more specific ENkNotASocket; every other code raises ENkSocketError.
  if (code == kNotASocket) {
    ENkNotASocket::Throw(code, message);
  }
  ENkSocketError::Throw(code, message);
}

void TNkStackBSDBase::ThrowLastSocketError() { ThrowSocketError(LastSocketError()); }

std::string TNkStackBSDBase::SocketErrorText(int code) {
  // A code missing from kSocketErrors still gives its number, followed by an empty text.
  return FormatEnglish(NkText::kSocketError, {code, SocketErrorMessage(code)});
}

std::string TNkStackBSDBase::SocketErrorMessage(int code) {
  for (const TSocketErrorEntry& entry : kSocketErrors) {
    if (entry.code == code) {
      return entry.text;
    }
  }
  return std::string();
}

int TNkStackBSDBase::LastSocketError() { return SocketErrorFromErrno(errno); }

// An errno value missing from the table is returned unchanged. For example, ECONNREFUSED gives
// 10061, and both EWOULDBLOCK and EAGAIN give 10035.
int TNkStackBSDBase::SocketErrorFromErrno(int errno_value) {
  if (errno_value == 0) {
    return 0;
  }
  for (const TSocketErrorEntry& entry : kSocketErrors) {
    if (entry.errno_values[0] == errno_value || entry.errno_values[1] == errno_value) {
      return entry.code;
    }
  }
  return errno_value;
}

// Maps getaddrinfo's EAI_* results onto socket error numbers. EAI_SYSTEM carries its reason in
// errno, so it raises an OS error with that errno instead.
int TNkStackBSDBase::ResolverErrorToSocketError(int resolver_result) {
  switch (resolver_result) {
    case 0:
      return 0;
    case EAI_AGAIN:
      return kTryAgain;
    case EAI_BADFLAGS:
      return SocketErrorFromErrno(EINVAL);
    case EAI_FAIL:
      return kNoRecovery;
    case EAI_FAMILY:
      return SocketErrorFromErrno(EAFNOSUPPORT);
    case EAI_MEMORY:
      return kNotEnoughMemory;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      return kNoData;
    case EAI_NONAME:
      return kHostNotFound;
    case EAI_SERVICE:
      return kTypeNotFound;
    case EAI_SOCKTYPE:
      return SocketErrorFromErrno(ESOCKTNOSUPPORT);
    case EAI_SYSTEM:
      EOSError::ThrowCode(errno);
    default:
      return resolver_result;
  }
}

// Unlike the base class, this stack can always switch: it sets the mode and reports true.
bool TNkStackBSDBase::SetNonBlocking(TNkStackSocketHandle socket) {
  SetBlockingMode(socket, false);
  return true;
}

// True only for -1 with a would-block errno. A success gives false, and any other failure raises.
bool TNkStackBSDBase::IsWouldBlock(int result) {
  return CheckSocketResultAllowing(result, {kWouldBlock}) != 0;
}

void TNkStackBSDBase::ThrowIPVersionUnsupported() {
  ENkIPVersionUnsupported::Throw(NkText::kIPVersionUnsupported);
}

// ---- Address texts ---------------------------------------------------------------

std::string TNkStackBSDBase::AddressToText(const uint8_t* address, TNkIPVersion version) {
  std::string text;
  switch (version) {
    case Nk_IPv4:
      for (int i = 0; i < 4; ++i) {
        if (i > 0) {
          text += '.';
        }
        text += std::to_string(address[i]);
      }
      return text;
    case Nk_IPv6:
      for (int i = 0; i < 8; ++i) {
        if (i > 0) {
          text += ':';
        }
        text += NkSys::HexText((address[2 * i] << 8) | address[2 * i + 1], 1);
      }
      return text;
  }
  ThrowIPVersionUnsupported();
}

// `address` must have room for 4 or 16 bytes. For IPv4, each of the four dot-separated pieces is
// parsed and only its low 8 bits are stored.
void TNkStackBSDBase::TextToAddress(const std::string& text, uint8_t* address,
                                    TNkIPVersion version) {
  switch (version) {
    case Nk_IPv4: {
      std::string rest = text;
      for (int i = 0; i < 4; ++i) {
        address[i] = static_cast<uint8_t>(NkSys::ParseInt(CutToken(rest, ".")) & 0xFF);
      }
      return;
    }
    case Nk_IPv6: {
      TNkIPv6Words words;
      IPv6TextToWords(text, words);
      // Each word is stored high byte first, so 0x2001 becomes the bytes 0x20, 0x01 (network
      // order).
      for (int i = 0; i < 8; ++i) {
        address[2 * i] = static_cast<uint8_t>(words[i] >> 8);
        address[2 * i + 1] = static_cast<uint8_t>(words[i] & 0xFF);
      }
      return;
    }
  }
  ThrowIPVersionUnsupported();
}

// ---- Byte-array operations -------------------------------------------------------

TNkStackSocketHandle TNkStackBSDBase::OpenSocket(int type, int protocol, TNkIPVersion version,
                                                 bool overlapped) {
  // The result is discarded; the call only rejects an unknown version before a socket is opened.
  VersionLevel(version);
  return CheckSocketResult(RawOpenSocket(version, type, protocol, overlapped));
}

int TNkStackBSDBase::Receive(TNkStackSocketHandle socket, TBytes& bytes) {
  // An empty array would ask for a zero-length receive, whose result of 0 could not be told apart
  // from the peer closing.
  NK_ASSERT(!bytes.empty());
  return CheckSocketResult(RawReceive(socket, bytes.data(), 0, static_cast<int>(bytes.size())));
}

int TNkStackBSDBase::ReceiveInto(TNkStackSocketHandle socket, uint8_t* buffer, int length) {
  NK_ASSERT(length > 0);
  return CheckSocketResult(RawReceive(socket, buffer, 0, length));
}

int TNkStackBSDBase::Send(TNkStackSocketHandle socket, const TBytes& bytes, int offset,
                          int size) {
  const int length = static_cast<int>(bytes.size());
  if (size < 0) {
    // A size of -1 means up to the end: for 10 bytes at offset 4, size becomes 6.
    size = length - offset;
  }
  // The range checked here must lie within the array before the pointer arithmetic on the next
  // line.
  NK_ASSERT(offset >= 0 && size >= 0 && offset <= length && size <= length - offset);
  return RawSend(socket, bytes.data() + offset, 0, size);
}

int TNkStackBSDBase::ReceiveDatagram(TNkStackSocketHandle socket, TBytes& bytes,
                                     std::string& ip, int& port, TNkIPVersion version) {
  return CheckSocketResult(
      RawReceiveFrom(socket, bytes.data(), version, port, ip, 0, static_cast<int>(bytes.size())));
}

int TNkStackBSDBase::SendTo(TNkStackSocketHandle socket, const TBytes& bytes,
                            const std::string& ip, int port, TNkIPVersion version) {
  // The returned value is always the full array length, whatever RawSendTo returns.
  RawSendTo(socket, bytes.data(), version, port, ip, 0, static_cast<int>(bytes.size()));
  return static_cast<int>(bytes.size());
}

void TNkStackBSDBase::SetMulticastTimeToLive(TNkStackSocketHandle socket, int value,
                                             TNkIPVersion version) {
  int level = VersionLevel(version);
  // The level comes from VersionLevel, which has already raised for an unknown version, so the
  // ternary only meets the two known families.
  int option = version == Nk_IPv4 ? IP_MULTICAST_TTL : IPV6_MULTICAST_HOPS;
  WriteSocketOptionBuffer(socket, level, option, &value, sizeof value);
}

void TNkStackBSDBase::SetMulticastLoop(TNkStackSocketHandle socket, bool on,
                                       TNkIPVersion version) {
  int level = VersionLevel(version);
  int option = version == Nk_IPv4 ? IP_MULTICAST_LOOP : IPV6_MULTICAST_LOOP;
  // Written as an int of 0 or 1, the size these options take here.
  int value = on ? 1 : 0;
  WriteSocketOptionBuffer(socket, level, option, &value, sizeof value);
}

namespace {

// Joins (IP_ADD_MEMBERSHIP) or leaves a group on any interface.
void ChangeMembership(TNkStackBSDBase& stack, TNkStackSocketHandle socket,
                      const std::string& group, bool join) {
  // The family is chosen from the group text, not from `version`; a text that is no multicast
  // group of either family changes nothing.
  if (TNkStack::IsIPv4MulticastGroup(group)) {
    ip_mreq request{};
    TNkStackBSDBase::TextToAddress(group, reinterpret_cast<uint8_t*>(&request.imr_multiaddr),
                                   Nk_IPv4);
    // INADDR_ANY lets the system choose the interface, so the caller's local IP plays no part.
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    stack.WriteSocketOptionBuffer(socket, IPPROTO_IP,
                                  join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request,
                                  sizeof request);
  } else if (TNkStack::IsIPv6MulticastGroup(group)) {
    ipv6_mreq request{};
    TNkStackBSDBase::TextToAddress(group, request.ipv6mr_multiaddr.s6_addr, Nk_IPv6);
    // Interface index 0 lets the system choose the interface for IPv6.
    request.ipv6mr_interface = 0;
    stack.WriteSocketOptionBuffer(socket, IPPROTO_IPV6,
                                  join ? IPV6_ADD_MEMBERSHIP : IPV6_DROP_MEMBERSHIP, &request,
                                  sizeof request);
  }
}

}  // namespace

void TNkStackBSDBase::JoinMulticastGroup(TNkStackSocketHandle socket, const std::string& group,
                                         const std::string&, TNkIPVersion version) {
  // Only checks the version; the join itself depends on the group text alone.
  VersionLevel(version);
  ChangeMembership(*this, socket, group, true);
}

void TNkStackBSDBase::LeaveMulticastGroup(TNkStackSocketHandle socket, const std::string& group,
                                          const std::string&, TNkIPVersion version) {
  // Same check as for joining; an unknown version raises before any membership change.
  VersionLevel(version);
  ChangeMembership(*this, socket, group, false);
}

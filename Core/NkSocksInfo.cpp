/*
 * Speaks the SOCKS 4, 4A and 5 client protocols for a transparent proxy: connect tunnels, bind
 * requests with their second reply, and SOCKS 5 datagram relaying. Requests are built as byte
 * vectors by Socks4Request and Socks5Request, with AddressField supplying the SOCKS 5 address
 * part, and are written unbuffered. Replies are read with exact-length reads and turned into typed
 * exceptions by CheckSocks4Status and CheckSocks5Code. Socks5Negotiate must complete before any
 * SOCKS 5 request is written. Relaying keeps one control connection in relay_control_, opened by
 * OpenDatagramRelay and closed by CloseDatagramRelay, while every datagram carries its own SOCKS 5
 * header.
 */
#include "NkSocksInfo.h"

#include <algorithm>

#include "NkException.h"
#include "NkIOHandlerStack.h"
#include "NkResourceStrings.h"
#include "NkSocketHandle.h"
#include "NkStackBSDBase.h"

namespace {

constexpr uint8_t kSocks4Version = 4;
constexpr uint8_t kSocks5Version = 5;
constexpr uint8_t kCommandConnect = 1;
constexpr uint8_t kCommandBind = 2;
constexpr uint8_t kCommandUdpAssociate = 3;
// The one method offered in the SOCKS 5 greeting; Socks5Negotiate raises unless the proxy's choice
// echoes it.
constexpr uint8_t kMethodNone = 0;
constexpr uint8_t kMethodUsernamePassword = 2;
constexpr uint8_t kAddressIPv4 = 1;
constexpr uint8_t kAddressName = 3;
constexpr uint8_t kAddressIPv6 = 4;
// The only SOCKS 4 status for which CheckSocks4Status returns instead of raising.
constexpr uint8_t kSocks4Granted = 90;

// Network order, high byte first: port 1080 (0x0438) appends 0x04 then 0x38. Bits above the low 16
// are dropped.
void AppendPort(TBytes& bytes, int port) {
  bytes.push_back(static_cast<uint8_t>((port >> 8) & 0xFF));
  bytes.push_back(static_cast<uint8_t>(port & 0xFF));
}

void AppendText(TBytes& bytes, const std::string& text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
}

// Reads the big-endian pair at index and index + 1, so 0x04 0x38 gives 1080; the caller ensures
// both bytes exist.
int PortAt(const TBytes& bytes, size_t index) {
  return (bytes[index] << 8) | bytes[index + 1];
}

// The address type and address of a SOCKS 5 request or datagram header for
// `host`: IPv6, IPv4 or a name passed on to the proxy.
TBytes AddressField(const std::string& host) {
  TBytes field;
  // IPv6 text is tried first; anything that is neither IPv6 nor IPv4 text is sent as a name for
  // the proxy to resolve.
  if (!CanonicalIPv6Text(host).empty()) {
    // One type byte followed by the 16 address bytes, which TextToAddress writes in place.
    field.resize(17);
    field[0] = kAddressIPv6;
    TNkStackBSDBase::TextToAddress(host, &field[1], Nk_IPv6);
  } else if (TNkStack::IsIPv4Text(host)) {
    field.resize(5);
    field[0] = kAddressIPv4;
    TNkStackBSDBase::TextToAddress(host, &field[1], Nk_IPv4);
  } else {
    // Never cut a name short: the proxy would connect somewhere else.
    ENkSocksServerAddressError::ThrowIf(
        host.size() > static_cast<size_t>(TNkSocksInfo::kMaxHostNameLength),
        NkText::kSocksServerAddressError);
    // A name is its type byte, one length byte and the text with no terminator: "ab.c" gives 3, 4,
    // then the four characters.
    field.push_back(kAddressName);
    field.push_back(static_cast<uint8_t>(host.size()));
    AppendText(field, host);
  }
  return field;
}

// The number of address bytes of a SOCKS 5 address type, not counting the
// length byte of a name (-1 for a name); an unknown type raises, as
// nothing says how long its address is.
int FixedAddressLength(uint8_t type) {
  switch (type) {
    case kAddressIPv4:
      return 4;
    case kAddressIPv6:
      return 16;
    case kAddressName:
      // A name's length is not fixed; -1 tells callers to take it from the length byte that
      // precedes the name.
      return -1;
    default:
      ENkSocksServerAddressError::Throw(NkText::kSocksServerAddressError);
  }
}

// The text of a reply's address: dotted IPv4, the IPv6 address text, or a
// name resolved here (IPv4), which leaves `version` as it is.
std::string AddressText(uint8_t type, const uint8_t* address, size_t length,
                        TNkIPVersion& version) {
  if (type == kAddressName) {
    // Resolved through the global stack as IPv4; the caller's version stays as it was.
    return GlobalStack()->ResolveAddress(
        std::string(reinterpret_cast<const char*>(address), length), Nk_IPv4);
  }
  // Anything other than IPv6 is treated as IPv4 here, after FixedAddressLength has already
  // rejected unknown types.
  version = type == kAddressIPv6 ? Nk_IPv6 : Nk_IPv4;
  return TNkStackBSDBase::AddressToText(address, version);
}

// Raises the exception of a SOCKS 5 reply code other than 0.
void CheckSocks5Code(uint8_t code) {
  // Codes 1 to 8 each map to their own exception; any higher code raises the unknown-error
  // exception.
  switch (code) {
    case 0:
      return;
    case 1:
      ENkSocksServerGeneralError::Throw(NkText::kSocksServerGeneralError);
    case 2:
      ENkSocksServerPermissionError::Throw(NkText::kSocksServerPermissionError);
    case 3:
      ENkSocksServerNetUnreachableError::Throw(NkText::kSocksServerNetUnreachableError);
    case 4:
      ENkSocksServerHostUnreachableError::Throw(NkText::kSocksServerHostUnreachableError);
    case 5:
      ENkSocksServerConnectionRefusedError::Throw(NkText::kSocksServerConnectionRefusedError);
    case 6:
      ENkSocksServerTTLExpiredError::Throw(NkText::kSocksServerTTLExpiredError);
    case 7:
      ENkSocksServerCommandError::Throw(NkText::kSocksServerCommandError);
    case 8:
      ENkSocksServerAddressError::Throw(NkText::kSocksServerAddressError);
    default:
      ENkSocksUnknownError::Throw(NkText::kSocksUnknownError);
  }
}

// Collects exactly count bytes through the handler's ReadBytesExact; its exceptions pass through
// unchanged.
TBytes ReadExact(TNkIOHandler& handler, int count) {
  TBytes bytes;
  handler.ReadBytesExact(bytes, count);
  return bytes;
}

// Reads `count` bytes; a failed read raises ENkSocksServerRespondError.
TBytes ReadFromServer(TNkIOHandler& handler, int count) {
  try {
    return ReadExact(handler, count);
  } catch (const ENkException&) {
    ENkSocksServerRespondError::Throw(NkText::kSocksServerRespondError);
  }
}

// Null for a handler that is not socket-based, so callers skip the address bookkeeping for it.
TNkSocketHandle* SocketHandleOf(TNkIOHandler* handler) {
  auto* socket = dynamic_cast<TNkIOHandlerSocket*>(handler);
  return socket != nullptr ? socket->SocketHandle() : nullptr;
}

}  // namespace

TNkSocksInfo::TNkSocksInfo(TComponent* owner) : TNkCustomTransparentProxy(owner) {
  // The usual SOCKS port, used until a different one is set.
  SetPort(1080);
}

TNkSocksInfo::~TNkSocksInfo() = default;

void TNkSocksInfo::Assign(const TPersistent& source) {
  TNkCustomTransparentProxy::Assign(source);
  // The SOCKS fields are copied only from another TNkSocksInfo; any other source sets just the
  // base proxy fields.
  if (const auto* socks = dynamic_cast<const TNkSocksInfo*>(&source)) {
    authentication_ = socks->authentication_;
    version_ = socks->version_;
  }
}

std::unique_ptr<TNkCustomTransparentProxy> TNkSocksInfo::NewOfSameClass(TComponent* owner) const {
  return std::make_unique<TNkSocksInfo>(owner);
}

bool TNkSocksInfo::IsEnabled() const {
  return version_ != svNoSocks;
}

// The handler must already be connected to the proxy; unlike RequestBind, this method opens no
// connection.
void TNkSocksInfo::NegotiateTunnel(TNkIOHandler* handler, const std::string& host, int port,
                                   TNkIPVersion /*version*/) {
  switch (version_) {
    case svSocks4:
    case svSocks4A:
      Socks4Request(*handler, host, port, kCommandConnect);
      // A SOCKS 4 reply is 8 bytes; only its second byte, the status, matters for a tunnel.
      CheckSocks4Status(ReadExact(*handler, 8)[1]);
      break;
    case svSocks5: {
      // Built before anything is sent, so a name that is too long raises before the greeting goes
      // out.
      const TBytes request = Socks5Request(host, port, kCommandConnect);
      Socks5Negotiate(*handler);
      handler->WriteUnbuffered(request);
      // Version, code, reserved, address type and the address's first byte.
      const TBytes head = ReadFromServer(*handler, 5);
      CheckSocks5Code(head[1]);
      const int length = FixedAddressLength(head[3]);
      // The rest of the address and the port; the tunnel does not need them.
      ReadFromServer(*handler, (length < 0 ? head[4] : length - 1) + 2);
      break;
    }
    case svNoSocks:
      break;
  }
}

void TNkSocksInfo::RequestBind(TNkIOHandler* handler, const std::string& host, int port,
                               TNkIPVersion /*version*/) {
  if (version_ == svNoSocks) {
    return;
  }
  // Bind needs a socket handler, because it connects that socket to the proxy and records the
  // bound address on it.
  auto* socket = dynamic_cast<TNkIOHandlerSocket*>(handler);
  NK_ASSERT(socket != nullptr);
  std::string ip;
  int bound_port = 0;
  TNkIPVersion bound_version = socket->IPVersion();
  if (version_ == svSocks5) {
    const TBytes request = Socks5Request(host, port, kCommandBind);
    ConnectHandlerToProxy(*socket);
    Socks5Negotiate(*socket);
    socket->WriteUnbuffered(request);
    Socks5ReadReply(*socket, ip, bound_port, bound_version);
  } else {
    ConnectHandlerToProxy(*socket);
    Socks4Request(*socket, host, port, kCommandBind);
    Socks4ReadReply(*socket, ip, bound_port);
    // A SOCKS 4 reply always carries an IPv4 address.
    bound_version = Nk_IPv4;
  }
  // The proxy's bound address and port become the socket's local address.
  socket->SocketHandle()->SetLocalAddress(ip, bound_port, bound_version);
}

// Reads the second bind reply, which the proxy sends once a peer connects. The method answers
// false on timeout or when SOCKS is off.
bool TNkSocksInfo::AwaitIncoming(TNkIOHandler* handler, int timeout) {
  if (version_ == svNoSocks) {
    return false;
  }
  // Both replies may have come in one piece: what is held is readable too.
  if (handler->InputIsEmpty() && !handler->WaitReadable(timeout)) {
    return false;
  }
  std::string ip;
  int port = 0;
  auto* socket = dynamic_cast<TNkIOHandlerSocket*>(handler);
  // A handler that is not socket-based starts from IPv4; a SOCKS 5 reply can still change the
  // version.
  TNkIPVersion version = socket != nullptr ? socket->IPVersion() : Nk_IPv4;
  if (version_ == svSocks5) {
    Socks5ReadReply(*handler, ip, port, version);
  } else {
    Socks4ReadReply(*handler, ip, port);
    version = Nk_IPv4;
  }
  if (TNkSocketHandle* handle = SocketHandleOf(handler)) {
    handle->SetPeerAddress(ip, port, version);
  }
  return true;
}

void TNkSocksInfo::OpenDatagramRelay(TNkSocketHandle& handle, const std::string& /*host*/,
                                     int /*port*/, TNkIPVersion /*version*/) {
  // Raises for SOCKS 4 and 4A, and returns quietly when SOCKS is off.
  if (!RelaysDatagrams()) {
    return;
  }
  // Created once, owned here and reused by later opens; each open reconfigures and reopens it.
  if (relay_control_ == nullptr) {
    relay_control_ = std::make_unique<TNkIOHandlerStack>(this);
  }
  TNkIOHandlerStack& control = *relay_control_;
  try {
    control.SetHost(Host());
    control.SetPort(Port());
    control.SetIPVersion(IPVersion());
    control.Open();
    Socks5Negotiate(control);
    // The relay takes datagrams from wherever this socket sends them.
    control.WriteUnbuffered(
        Socks5Request(IPVersion() == Nk_IPv6 ? "::" : "0.0.0.0", 0, kCommandUdpAssociate));
    std::string ip;
    int relay_port = 0;
    TNkIPVersion version = IPVersion();
    Socks5ReadReply(control, ip, relay_port, version);
    // The relay listens on the proxy's own address, whatever it reports.
    handle.SetPeerAddress(control.SocketHandle()->RemoteIP(), relay_port, IPVersion());
    handle.Connect();
  } catch (...) {
    try {
      control.Close();
    } catch (...) {  // the first failure is the one reported
    }
    throw;
  }
}

void TNkSocksInfo::CloseDatagramRelay(TNkSocketHandle& /*handle*/) {
  if (RelaysDatagrams() && relay_control_ != nullptr) {
    relay_control_->Close();
  }
}

int TNkSocksInfo::ReceiveRelayed(TNkSocketHandle& handle, TBytes& bytes, int timeout,
                                 std::string& peer_ip, int& peer_port, TNkIPVersion version) {
  // Cleared first, so every early return leaves no stale peer behind.
  peer_ip.clear();
  peer_port = 0;
  if (!RelaysDatagrams() || !handle.WaitReadable(timeout)) {
    return 0;
  }
  // Reserved (2), fragment, address type, address, port, payload.
  TBytes datagram(bytes.size() + 200);
  const int received = handle.Receive(datagram);
  // A datagram of at most 4 bytes has no address, so it counts as nothing received.
  if (received <= 4) {
    return 0;
  }
  datagram.resize(static_cast<size_t>(received));
  // Bytes 0 and 1 are reserved and byte 2 is the fragment number; byte 3 holds the address type.
  const uint8_t type = datagram[3];
  int length = FixedAddressLength(type);
  size_t address = 4;
  // For a name, byte 4 is its length and the name itself starts at byte 5.
  if (length < 0) {
    length = datagram[4];
    address = 5;
  }
  // The payload starts after the address and the 2 port bytes. An IPv4 address gives 4 + 4 + 2 =
  // 10; a 3-character name gives 5 + 3 + 2 = 10.
  const size_t payload = address + static_cast<size_t>(length) + 2;
  if (datagram.size() < payload) {
    return 0;  // too short for its own header
  }
  const std::string ip =
      AddressText(type, &datagram[address], static_cast<size_t>(length), version);
  peer_port = PortAt(datagram, payload - 2);
  peer_ip = ip;
  // The payload is cut to the caller's buffer size, and bytes itself is never resized. The answer
  // is the count actually copied.
  const size_t count = std::min(datagram.size() - payload, bytes.size());
  std::copy_n(datagram.begin() + static_cast<ptrdiff_t>(payload), count, bytes.begin());
  return static_cast<int>(count);
}

void TNkSocksInfo::SendRelayed(TNkSocketHandle& handle, const std::string& host, int port,
                               const TBytes& bytes, TNkIPVersion /*version*/) {
  if (!RelaysDatagrams()) {
    return;
  }
  // Two reserved zero bytes and fragment 0, i.e. a whole datagram.
  TBytes datagram{0, 0, 0};
  const TBytes address = AddressField(host);
  datagram.insert(datagram.end(), address.begin(), address.end());
  AppendPort(datagram, port);
  datagram.insert(datagram.end(), bytes.begin(), bytes.end());
  handle.Send(datagram);
}

bool TNkSocksInfo::RelaysDatagrams() const {
  // The relay exists only in SOCKS 5: 4 and 4A raise, and the method answers false only when SOCKS
  // is off.
  ENkSocksUDPNotSupportedBySOCKSVersion::ThrowIf(version_ == svSocks4 || version_ == svSocks4A,
                                                 NkText::kSocksUDPNotSupported);
  return version_ == svSocks5;
}

void TNkSocksInfo::Socks4Request(TNkIOHandler& handler, const std::string& host, int port,
                                 uint8_t command) {
  // The layout is version, command, port, a 4-byte address, a null-terminated user id and, for 4A
  // only, a null-terminated host name.
  TBytes request{kSocks4Version, command};
  AppendPort(request, port);
  if (version_ == svSocks4A) {
    request.insert(request.end(), {0, 0, 0, 1});  // 0.0.0.1: the name follows
  } else {
    request.resize(request.size() + 4);
    // Plain SOCKS 4 carries only an IPv4 address, so the host is resolved here before sending.
    TNkStackBSDBase::TextToAddress(GlobalStack()->ResolveAddress(host, Nk_IPv4), &request[4],
                                   Nk_IPv4);
  }
  AppendText(request, Username());
  request.push_back(0);
  if (version_ == svSocks4A) {
    AppendText(request, host);
    request.push_back(0);
  }
  handler.WriteUnbuffered(request);
}

void TNkSocksInfo::CheckSocks4Status(uint8_t status) {
  switch (status) {
    case kSocks4Granted:
      return;
    case 91:
      ENkSocksRequestFailed::Throw(NkText::kSocksRequestFailed);
    case 92:
      ENkSocksRequestServerFailed::Throw(NkText::kSocksRequestServerFailed);
    case 93:
      ENkSocksRequestIdentFailed::Throw(NkText::kSocksRequestIdentFailed);
    default:
      ENkSocksUnknownError::Throw(NkText::kSocksUnknownError);
  }
}

// The reply is read in two parts, so the status is checked before the rest. The remaining 6 bytes
// hold the port (bytes 0 and 1) followed by the IPv4 address.
void TNkSocksInfo::Socks4ReadReply(TNkIOHandler& handler, std::string& ip, int& port) {
  CheckSocks4Status(ReadExact(handler, 2)[1]);
  const TBytes rest = ReadFromServer(handler, 6);
  port = PortAt(rest, 0);
  ip = TNkStackBSDBase::AddressToText(&rest[2], Nk_IPv4);
}

void TNkSocksInfo::Socks5Negotiate(TNkIOHandler& handler) {
  const bool with_password = authentication_ == saUsernamePassword;
  const uint8_t method = with_password ? kMethodUsernamePassword : kMethodNone;
  // Never cut credentials short: the length bytes would not match.
  ENkSocksAuthError::ThrowIf(
      with_password && (Username().size() > static_cast<size_t>(kMaxCredentialLength) ||
                        Password().size() > static_cast<size_t>(kMaxCredentialLength)),
      NkText::kSocksAuthError);
  // The greeting is the version, a method count of 1 and that one method.
  handler.WriteUnbuffered(TBytes{kSocks5Version, 1, method});
  const TBytes choice = ReadFromServer(handler, 2);
  ENkSocksAuthMethodError::ThrowIf(choice[1] != method, NkText::kSocksAuthMethodError);
  if (!with_password) {
    return;
  }
  // The subnegotiation is version 1, then the username and the password, each preceded by its
  // length byte. The size check above keeps each length within one byte.
  TBytes request{1, static_cast<uint8_t>(Username().size())};
  AppendText(request, Username());
  request.push_back(static_cast<uint8_t>(Password().size()));
  AppendText(request, Password());
  handler.WriteUnbuffered(request);
  // A status byte of 0 means the proxy accepted the credentials.
  ENkSocksAuthError::ThrowIf(ReadExact(handler, 2)[1] != 0, NkText::kSocksAuthError);
}

TBytes TNkSocksInfo::Socks5Request(const std::string& host, int port, uint8_t command) {
  // Version, command and the reserved zero byte, followed by AddressField's bytes and the port.
  TBytes request{kSocks5Version, command, 0};
  const TBytes address = AddressField(host);
  request.insert(request.end(), address.begin(), address.end());
  AppendPort(request, port);
  return request;
}

void TNkSocksInfo::Socks5ReadReply(TNkIOHandler& handler, std::string& ip, int& port,
                                   TNkIPVersion& version) {
  const TBytes head = ReadFromServer(handler, 4);  // version, code, reserved, address type
  CheckSocks5Code(head[1]);
  int length = FixedAddressLength(head[3]);
  if (length < 0) {
    // For a name, the length byte comes first and is read on its own.
    length = ReadFromServer(handler, 1)[0];
  }
  // The address follows, then 2 port bytes: for IPv4 that is 4 + 2 = 6 bytes, with the port at
  // index 4.
  const TBytes rest = ReadFromServer(handler, length + 2);
  ip = AddressText(head[3], rest.data(), static_cast<size_t>(length), version);
  port = PortAt(rest, static_cast<size_t>(length));
}

// The process-wide socket stack: one TNkStack object, `GlobalStack()`,
// created by its first user and freed by its last (AddStackUser /
// ReleaseStackUser, a usage count that reaches and leaves 0 under StackLock,
// with the stack's creation and freeing). Every network component
// and every byte buffer counts as one user for its whole life. The stack's
// operations take no lock of their own and are called from many threads;
// only the own-address list is meant for one thread (the user interface).
//
// The concrete stack class is chosen once at start-up (SetStackClass); the
// default, used unless another is set, is TNkStackPosix (NkStackPosix.h).
// TNkSocketList is the set of sockets a thread waits on; its concrete class
// (SocketListClass) defaults to TNkSocketListPosix.
//
// Socket values are plain descriptors, -1 (kNkInvalidSocket) for none.
// Checked operations raise ENkSocketError (ENkNotASocket for error 10038)
// with "Socket Error # <number>\r\n<text>"; the numbers and texts are the
// table of TNkStackBSDBase (NkStackBSDBase.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "NkGlobal.h"
#include "Object.h"
#include "StringList.h"

// The address family of a socket. Any other value (a fixed underlying type
// keeps it representable) is refused with ENkIPVersionUnsupported.
enum TNkIPVersion : int { Nk_IPv4 = 0, Nk_IPv6 = 1 };

// The operating system's socket value.
using TNkStackSocketHandle = int;
inline constexpr TNkStackSocketHandle kNkInvalidSocket = -1;

// Socket types, levels and options as this system's sockets know them
// (the values the socket calls take).
namespace NkSock {
inline constexpr int kStream = 1;     // a TCP socket
inline constexpr int kDatagram = 2;   // a UDP socket
inline constexpr int kRaw = 3;        // a raw socket
inline constexpr int kLevelSocket = 1;     // the socket level
inline constexpr int kLevelIP = 0;         // IPv4
inline constexpr int kLevelTCP = 6;        // TCP
inline constexpr int kLevelIPv6 = 41;      // IPv6
inline constexpr int kReuseAddress = 2;    // socket level: bind while old connections linger
inline constexpr int kKeepAlive = 9;       // socket level
inline constexpr int kReceiveBuffer = 8;   // socket level
inline constexpr int kSendBuffer = 7;      // socket level
inline constexpr int kNoDelay = 1;         // TCP level: send without waiting (no Nagle)
inline constexpr int kShutdownReceive = 0;  // Shutdown directions
inline constexpr int kShutdownSend = 1;
inline constexpr int kShutdownBoth = 2;
}  // namespace NkSock

// What ReceiveWithInfo learns about one datagram.
struct TNkPacketInfo {
  std::string source_ip;     // the sender's address text
  int source_port = 0;       // the sender's port
  std::string dest_ip;       // the address the datagram was sent to (empty when unknown)
  int dest_if = 0;           // index of the interface it arrived on (0 when unknown)
  int ttl = 0;               // its time-to-live / hop limit (0 when unknown)
};

class TNkStack : public TObject {
 public:
  // Makes the concrete stack object (the stack class of the process).
  using TStackFactory = std::function<std::unique_ptr<TNkStack>()>;

  ~TNkStack() override;

  // ---- Lifetime (class-level, thread-safe) ----------------------------------

  // One more user; the first creates GlobalStack(). When creating the stack
  // raises, the count is left unchanged and the exception propagates
  // ("Stack Class is undefined." without a stack class).
  static void AddStackUser();
  // One user less; the last frees GlobalStack().
  static void ReleaseStackUser();
  // The stack class used by the next creation of GlobalStack(); an empty
  // factory leaves it undefined. Set at start-up before any network object
  // exists (tests swap it under a count of 0).
  static void SetStackClass(TStackFactory factory);
  // The current number of users (for diagnostics and tests).
  static int StackUsageCount();

  // ---- Addresses and names ---------------------------------------------------

  // This computer's host name, read once right after the stack is created.
  const std::string& LocalHostName() const { return local_host_name_; }

  // `host` as an address text of `version`: for IPv4, "localhost" (any
  // letter case) is 127.0.0.1 and an IPv4 text is itself, without any
  // lookup; for IPv6, an IPv6 text is its canonical form. Anything else is
  // looked up (LookupHostAddress, raising its socket error). Another version
  // gives empty text.
  std::string ResolveAddress(const std::string& host, TNkIPVersion version);
  // True for four dot-separated decimal numbers 0..255 (blanks around a
  // number are allowed): "0.0.0.0" yes, "1.2.3", "1.2.3.4.5", "256.1.1.1" no.
  static bool IsIPv4Text(const std::string& text);
  // An IPv4 text whose first number is 224..239.
  static bool IsIPv4MulticastGroup(const std::string& text);
  // A valid IPv6 text whose canonical form begins with "FF".
  static bool IsIPv6MulticastGroup(const std::string& text);

  // One address of `version` for the host name; checked (an unknown name
  // raises ENkSocketError 11001 "Host not found.").
  virtual std::string LookupHostAddress(const std::string& host, TNkIPVersion version) = 0;
  // The host name of an address text (reverse lookup); checked.
  virtual std::string LookupHostName(const std::string& address, TNkIPVersion version) = 0;
  // This computer's host name as the system reports it.
  virtual std::string QueryHostName() = 0;
  // Clears OwnAddresses() and fills it with this computer's IPv4 address
  // texts; checked.
  virtual void FillOwnAddresses() = 0;
  // The first entry of OwnAddressList(); EStringListError when it is empty.
  virtual std::string PrimaryLocalAddress();
  // OwnAddresses(), created when absent and refilled on every call. Not
  // thread-safe: one thread (the user interface) asks for it.
  virtual TStringList& OwnAddressList();

  // ---- Sockets -----------------------------------------------------------------

  // A new socket of `type` (NkSock::kStream, ...) in the family of
  // `version`; checked. `overlapped` is accepted and has no effect here.
  virtual TNkStackSocketHandle OpenSocket(int type, int protocol, TNkIPVersion version,
                                          bool overlapped = false) = 0;
  // Binds to `ip` (empty: any address) and `port` (0: chosen by the
  // system); checked.
  virtual void Bind(TNkStackSocketHandle socket, const std::string& ip, TNkIPVersion version,
                    int port) = 0;
  virtual void Listen(TNkStackSocketHandle socket, int backlog) = 0;  // checked
  // Takes one pending connection. Gives the peer's address text and port
  // and, in `version`, the family of the accepted socket (an IPv6 listener
  // gives IPv6). Never raises: a failure returns kNkInvalidSocket.
  virtual TNkStackSocketHandle Accept(TNkStackSocketHandle socket, std::string& ip,
                                      TNkIPVersion& version, int& port) = 0;
  // Connects, blocking until the system completes or refuses; checked. The
  // any-address (or an empty IP) is no destination: 10049.
  virtual void Connect(TNkStackSocketHandle socket, const std::string& ip, TNkIPVersion version,
                       int port) = 0;
  // Shuts down the sending direction, then closes; errors are ignored.
  virtual void ShutdownAndClose(TNkStackSocketHandle socket) = 0;
  // Shuts down one or both directions (NkSock::kShutdown...); unchecked.
  // Shutting down both directions ends a call that another thread is
  // blocked in on the socket (a wait, receive, accept or connect).
  virtual int Shutdown(TNkStackSocketHandle socket, int how) = 0;
  // A device-control call; unchecked (the raw result).
  virtual int ControlSocket(TNkStackSocketHandle socket, unsigned long command, int& argument) = 0;
  // The peer address of a connected socket / the local address of a bound
  // one; checked.
  virtual void QueryPeerAddress(TNkStackSocketHandle socket, std::string& ip, int& port) = 0;
  virtual void QuerySocketAddress(TNkStackSocketHandle socket, std::string& ip, int& port) = 0;
  // 32-bit socket options; checked.
  virtual int ReadSocketOption(TNkStackSocketHandle socket, int level, int option) = 0;
  virtual void WriteSocketOption(TNkStackSocketHandle socket, int level, int option,
                                 int value) = 0;

  // Receives at most bytes.size() bytes (the array must not be empty);
  // 0 means the peer closed; checked.
  virtual int Receive(TNkStackSocketHandle socket, TBytes& bytes) = 0;
  // The same into `length` (> 0) bytes at `buffer`, for callers that keep
  // one receive area instead of a fresh array each time. The base goes
  // through Receive.
  virtual int ReceiveInto(TNkStackSocketHandle socket, uint8_t* buffer, int length);
  // The same without waiting: -1 when nothing has arrived yet (and always
  // in the base, which cannot tell). Lets a reader skip the readiness wait
  // when bytes are already there.
  virtual int ReceiveIfReady(TNkStackSocketHandle socket, uint8_t* buffer, int length);
  // Makes the socket's calls return at once instead of waiting; false when
  // this stack cannot (the base), and the socket then stays as it was.
  virtual bool SetNonBlocking(TNkStackSocketHandle socket);
  // Sends `size` bytes from `offset` (-1: to the end); returns the count
  // sent; checked. A peer that went away never raises SIGPIPE.
  virtual int Send(TNkStackSocketHandle socket, const TBytes& bytes, int offset = 0,
                   int size = -1) = 0;
  // Receives one datagram into the whole array and its sender; checked.
  virtual int ReceiveDatagram(TNkStackSocketHandle socket, TBytes& bytes, std::string& ip,
                              int& port, TNkIPVersion version) = 0;
  // Sends the whole array as one datagram; returns its length. Too long:
  // ENkPackageSizeTooBig; sent short: ENkNotAllBytesSent.
  virtual int SendTo(TNkStackSocketHandle socket, const TBytes& bytes, const std::string& ip,
                     int port, TNkIPVersion version) = 0;
  // Receives one datagram with its sender, destination address, interface
  // and hop limit; checked.
  virtual int ReceiveWithInfo(TNkStackSocketHandle socket, TBytes& bytes, TNkIPVersion version,
                              TNkPacketInfo& info) = 0;
  // True when sockets of the IPv6 family can be opened.
  virtual bool HasIPv6Protocol() = 0;

  // Multicast settings and membership. Join/Leave do nothing for a text
  // that is no multicast group; the local IP is not used.
  virtual void SetMulticastTimeToLive(TNkStackSocketHandle socket, int value,
                                      TNkIPVersion version) = 0;
  virtual void SetMulticastLoop(TNkStackSocketHandle socket, bool on, TNkIPVersion version) = 0;
  virtual void JoinMulticastGroup(TNkStackSocketHandle socket, const std::string& group,
                                  const std::string& local_ip, TNkIPVersion version) = 0;
  virtual void LeaveMulticastGroup(TNkStackSocketHandle socket, const std::string& group,
                                   const std::string& local_ip, TNkIPVersion version) = 0;

  // The ones'-complement checksum of RFC 1071 over 16-bit words read in host
  // order; an odd last byte counts on its own. Stored with PutUInt16 it is
  // the checksum field in network form. Empty array: 0xFFFF.
  static uint16_t InternetChecksum(const TBytes& bytes);
  // Computes the checksum of a raw packet and stores it at `offset` (for
  // IPv6 over the pseudo-header of the route to `ip`).
  virtual void StoreChecksum(TNkStackSocketHandle socket, TBytes& bytes, TNkIPVersion version,
                             int port, const std::string& ip, int offset) = 0;

  // ---- Byte order --------------------------------------------------------------

  virtual uint16_t ToNetworkOrder16(uint16_t value) = 0;
  virtual uint32_t ToNetworkOrder32(uint32_t value) = 0;
  virtual uint64_t ToNetworkOrder64(uint64_t value) = 0;
  virtual uint16_t ToHostOrder16(uint16_t value) = 0;
  virtual uint32_t ToHostOrder32(uint32_t value) = 0;
  virtual uint64_t ToHostOrder64(uint64_t value) = 0;
  // ToNetworkOrder16 / ToHostOrder16 of each of the eight words.
  virtual TNkIPv6Words ToNetworkOrderIPv6(const TNkIPv6Words& words);
  virtual TNkIPv6Words ToHostOrderIPv6(const TNkIPv6Words& words);

 protected:
  TNkStack();
  // The own-address list, null until OwnAddressList() first runs.
  TStringList* OwnAddresses() const { return own_addresses_.get(); }

 private:
  static void CreateGlobalStack();

  std::string local_host_name_;
  std::unique_ptr<TStringList> own_addresses_;
};

// The stack of the process while it has users; null otherwise. Callers hold
// a usage (directly or through a component) while they use it.
TNkStack* GlobalStack();

// An ordered set of at most 64 sockets to wait on, with its own lock. Every
// operation takes the lock for its own duration; the waits copy the set
// under the lock and wait on the copy, so the lock is never held while
// waiting. Time-outs are in milliseconds: -2 (any negative) waits without
// limit, 0 polls. Used by one thread at a time, except for the lock.
class TNkSocketList : public TObject {
 public:
  using TSocketListFactory = std::function<std::unique_ptr<TNkSocketList>()>;

  ~TNkSocketList() override;

  // An empty list of the process's socket list class.
  static std::unique_ptr<TNkSocketList> NewSocketList();
  // The class NewSocketList makes (start-up only); empty: TNkSocketListPosix.
  static void SetSocketListClass(TSocketListFactory factory);

  // The handle at a 0-based index; outside: ENkStackSetSizeExceeded.
  virtual TNkStackSocketHandle HandleAt(int index) = 0;
  // Appends; a 65th handle raises ENkStackSetSizeExceeded "Set Size Exceeded.".
  virtual void Add(TNkStackSocketHandle socket) = 0;
  // An independent list with the same handles.
  virtual std::unique_ptr<TNkSocketList> DuplicateList() = 0;
  virtual int Count() = 0;
  // Removes the handle if present; the last handle takes its place.
  virtual void Remove(TNkStackSocketHandle socket) = 0;
  virtual void Clear() = 0;
  virtual bool Contains(TNkStackSocketHandle socket) = 0;

  // Waits until a socket of any given list (each may be null) is ready to
  // read / write / has an error or out-of-band data, or the time-out passes.
  // Afterwards each given list holds only its ready sockets. True when any
  // is ready. Lists of the base class answer false without waiting.
  static bool SelectLists(TNkSocketList* read, TNkSocketList* write, TNkSocketList* error,
                          int timeout);
  // Waits until one of the sockets can be read (data, end of data or an
  // error) or the time-out passes; the list is unchanged.
  virtual bool WaitReadable(int timeout) = 0;
  // As WaitReadable; when any is readable, `result` (created when null)
  // receives exactly the readable handles.
  virtual bool WaitReadableList(std::unique_ptr<TNkSocketList>& result, int timeout) = 0;

  void Lock() { lock_.Enter(); }
  void Unlock() { lock_.Leave(); }

 protected:
  TNkSocketList() = default;
  // SelectLists of the concrete class of the given lists.
  virtual bool SelectListsOfClass(TNkSocketList* read, TNkSocketList* write,
                                  TNkSocketList* error, int timeout);

 private:
  TNkCriticalSection lock_;
};

// The socket stack over the POSIX socket calls of Linux, the default stack
// class of the process, and TNkSocketListPosix, its socket list over poll.
//
// What this system adds to the calls, once, here:
//  - sockets are opened close-on-exec, so a program the tool starts (the
//    web browser) never inherits a listening socket and keeps its port busy;
//  - IPv6 sockets accept IPv6 only (IPV6_V6ONLY), so an IPv4 and an IPv6
//    socket can bind the same port, as the server's default bindings do;
//  - sends never raise SIGPIPE (MSG_NOSIGNAL);
//  - a call interrupted by a signal (EINTR) is resumed, never reported;
//  - names are resolved with getaddrinfo / getnameinfo only (thread-safe);
//  - datagram and raw sockets report destination address, interface and
//    hop limit of what they receive (ReceiveWithInfo).
// No lock of its own; every operation may run on any thread.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "NkStackBSDBase.h"

class TNkStackPosix : public TNkStackBSDBase {
 public:
  TNkStackPosix();
  ~TNkStackPosix() override;

  std::string LookupHostAddress(const std::string& host, TNkIPVersion version) override;
  std::string LookupHostName(const std::string& address, TNkIPVersion version) override;
  std::string QueryHostName() override;
  // This computer's IPv4 addresses from its interfaces that are up and not
  // loopback: those of the interface that carries the default route first,
  // then the others in the system's order; 127.0.0.1 only when there is no
  // other; at most 251. (The host name's own lookup would give 127.0.1.1 on
  // Debian, which no other computer can reach.)
  void FillOwnAddresses() override;

  TNkStackSocketHandle Accept(TNkStackSocketHandle socket, std::string& ip, TNkIPVersion& version,
                              int& port) override;
  void Bind(TNkStackSocketHandle socket, const std::string& ip, TNkIPVersion version,
            int port) override;
  void Connect(TNkStackSocketHandle socket, const std::string& ip, TNkIPVersion version,
               int port) override;
  void ShutdownAndClose(TNkStackSocketHandle socket) override;
  int ControlSocket(TNkStackSocketHandle socket, unsigned long command, int& argument) override;
  void QueryPeerAddress(TNkStackSocketHandle socket, std::string& ip, int& port) override;
  void QuerySocketAddress(TNkStackSocketHandle socket, std::string& ip, int& port) override;
  void Listen(TNkStackSocketHandle socket, int backlog) override;
  int ReadSocketOption(TNkStackSocketHandle socket, int level, int option) override;
  void WriteSocketOption(TNkStackSocketHandle socket, int level, int option, int value) override;
  int ReceiveWithInfo(TNkStackSocketHandle socket, TBytes& bytes, TNkIPVersion version,
                      TNkPacketInfo& info) override;
  bool HasIPv6Protocol() override;
  // IPv4: the checksum of the packet as it is. IPv6 (ICMPv6): over the
  // pseudo-header of the local address that routes to `ip`, with the
  // packet's checksum field (bytes 2 and 3) cleared first.
  void StoreChecksum(TNkStackSocketHandle socket, TBytes& bytes, TNkIPVersion version, int port,
                     const std::string& ip, int offset) override;

  uint16_t ToNetworkOrder16(uint16_t value) override;
  uint32_t ToNetworkOrder32(uint32_t value) override;
  uint64_t ToNetworkOrder64(uint64_t value) override;
  uint16_t ToHostOrder16(uint16_t value) override;
  uint32_t ToHostOrder32(uint32_t value) override;
  uint64_t ToHostOrder64(uint64_t value) override;

  int CloseRaw(TNkStackSocketHandle socket) override;
  int RawReceive(TNkStackSocketHandle socket, void* buffer, int flags, int length) override;
  int ReceiveIfReady(TNkStackSocketHandle socket, uint8_t* buffer, int length) override;
  int RawSend(TNkStackSocketHandle socket, const void* buffer, int flags, int length) override;
  int Shutdown(TNkStackSocketHandle socket, int how) override;
  bool IsIPVersionSupported(TNkIPVersion version) override;
  void WriteSocketOptionBuffer(TNkStackSocketHandle socket, int level, int option,
                               const void* buffer, int length) override;
  int ServiceNameToPort(const std::string& name) override;
  std::unique_ptr<TStringList> PortToServiceNames(int port) override;
  int RawReceiveFrom(TNkStackSocketHandle socket, void* buffer, TNkIPVersion version, int& port,
                     std::string& ip, int flags, int length) override;
  int RawSendTo(TNkStackSocketHandle socket, const void* buffer, TNkIPVersion version, int port,
                const std::string& ip, int flags, int length) override;
  TNkStackSocketHandle RawOpenSocket(TNkIPVersion version, int type, int protocol,
                                     bool overlapped) override;
  void RawReadSocketOption(TNkStackSocketHandle socket, int level, int option, void* buffer,
                           int& length) override;
  void SetBlockingMode(TNkStackSocketHandle socket, bool blocking) override;

  // ---- The own-address rule, apart from the system (for tests) ---------------

  // The interface of the default route in the text of /proc/net/route (the
  // one with the lowest metric); empty when there is none.
  static std::string DefaultRouteInterface(const std::string& route_table);
  // Orders (interface, address) pairs: those of `default_interface` first,
  // then the others, each group in the given order; "127.0.0.1" alone when
  // there are none; at most 251.
  static std::vector<std::string> OrderOwnAddresses(
      const std::vector<std::pair<std::string, std::string>>& interface_addresses,
      const std::string& default_interface);
};

// A socket list of at most 64 handles, waited on with poll (a descriptor
// number has no upper limit, unlike in a select set).
class TNkSocketListPosix : public TNkSocketList {
 public:
  static constexpr int kCapacity = 64;

  TNkSocketListPosix();
  ~TNkSocketListPosix() override;

  TNkStackSocketHandle HandleAt(int index) override;
  void Add(TNkStackSocketHandle socket) override;
  std::unique_ptr<TNkSocketList> DuplicateList() override;
  int Count() override;
  void Remove(TNkStackSocketHandle socket) override;
  void Clear() override;
  bool Contains(TNkStackSocketHandle socket) override;
  // An empty list is never readable: it answers false at once.
  bool WaitReadable(int timeout) override;
  bool WaitReadableList(std::unique_ptr<TNkSocketList>& result, int timeout) override;

 protected:
  bool SelectListsOfClass(TNkSocketList* read, TNkSocketList* write, TNkSocketList* error,
                          int timeout) override;

 private:
  // The handles, copied under the lock.
  int CopyHandles(std::array<TNkStackSocketHandle, kCapacity>& copy);
  // Replaces the handles under the lock.
  void SetHandles(const TNkStackSocketHandle* handles, int count);
  // The readability wait; with `result`, the readable handles go there.
  bool WaitReadableInto(std::unique_ptr<TNkSocketList>* result, int timeout);

  std::array<TNkStackSocketHandle, kCapacity> handles_{};  // guarded by Lock()
  int count_ = 0;                                          // guarded by Lock()
};

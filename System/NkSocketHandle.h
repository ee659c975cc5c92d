// TNkSocketHandle: one socket with its local binding (IP, Port) and its
// peer (RemoteIP, RemotePort). Every operation is one call on GlobalStack()
// plus the bookkeeping of the addresses and the port-range bind rule. A
// server keeps its listening sockets as the collection TNkSocketHandles
// (its Bindings); every connection's I/O handler owns one handle.
//
// Threads. A handle is driven by one thread at a time, with one exception:
// any thread may Close it while another thread is inside a call on it
// (waiting, receiving, sending, accepting or connecting). That Close shuts
// the socket down in both directions, which ends the other thread's call at
// once: a wait reports the socket readable, a receive returns 0, an accept
// returns false, and a connect or send fails with "Bad file number." (10009);
// a later call finds no socket. The descriptor itself stays open until the
// last call inside it has returned, so its number is never reused by
// another socket under a running call. Every operation below holds the
// socket this way for its duration (a TUse); code that calls GlobalStack()
// with NativeHandle() directly must hold a TUse itself. The handle object
// must outlive every call made on it. Callers hold a stack usage
// (TNkStack::AddStackUser, normally through their component).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Collection.h"
#include "NkStack.h"

// How a server's listening sockets treat an address still held by closed
// connections (TIME_WAIT). rsOSDependent and rsTrue allow it: a server
// stopped and started again on the same port binds at once. A port with a
// live listener stays busy either way (ENkCouldNotBindSocket).
enum TNkReuseSocket { rsOSDependent, rsTrue, rsFalse };

class TNkSocketHandle : public TCollectionItem {
 public:
  // Holds the handle's socket open for one call made on it: while any use
  // is held, a Close shuts the socket down but leaves the descriptor (and
  // the read list) in place; the last use to end closes them. Socket() is
  // kNkInvalidSocket when the handle held none as the use began. Cheap:
  // one short lock on creation and on destruction.
  class TUse {
   public:
    explicit TUse(TNkSocketHandle& handle);
    TUse(const TUse&) = delete;
    TUse& operator=(const TUse&) = delete;
    ~TUse();

    TNkStackSocketHandle Socket() const { return socket_; }
    // True when the handle was closed since this use began.
    bool Closed() const;

   private:
    friend class TNkSocketHandle;
    TNkSocketHandle& handle_;
    TNkStackSocketHandle socket_;
    TNkSocketList* read_list_;
    uint64_t close_count_;
  };

  // A handle without socket. With a TNkSocketHandles collection, Port is
  // the collection's DefaultPort.
  explicit TNkSocketHandle(TCollection* collection = nullptr);
  // Closes the socket. Never throws.
  ~TNkSocketHandle() override;

  // From another handle: IP, Port, RemoteIP, RemotePort and IPVersion
  // (never the socket); anything else as the platform assigns.
  void Assign(const TPersistent& source) override;

  // Closes any held socket and opens a new one of IPVersion; the addresses
  // are kept. Raises the socket error of the failed open.
  void Allocate(int socket_type = NkSock::kStream, int protocol = 0);
  // Closes the socket (shutting down its sending direction first) and
  // forgets it; the addresses are kept. Nothing without a socket. Any
  // thread; see the top of this file.
  virtual void Close();
  // Connects to RemoteIP / RemotePort, blocking; then, unless the handle
  // was closed meanwhile, reads both addresses back. Raises the socket
  // error of the failed connect (10009 when closed meanwhile).
  virtual void Connect();
  // Binds to IP and Port. With Port 0 and a full client range
  // (ClientPortMin and ClientPortMax both set) the ports of the range are
  // tried highest first. Afterwards IP and Port are the bound address.
  // Raises ENkCouldNotBindSocket (one port), ENkInvalidPortRange (min >
  // max) or ENkCanNotBindPortInRange (every port of the range failed).
  void Bind();
  // Raises the socket error of the failed listen.
  void Listen(int backlog);
  // Makes calls on the socket return at once instead of waiting (accept
  // then fails with EAGAIN when no connection is pending); false when the
  // stack cannot. NonBlocking tells which, until another socket is attached.
  bool SetNonBlocking();
  bool NonBlocking() const { return non_blocking_; }
  // Takes one pending connection of a listening socket into this handle,
  // forgetting (not closing) any socket held. On success IP/Port are this
  // end of the connection, RemoteIP/RemotePort the visitor's and IPVersion
  // the connection's family. False when nothing could be accepted (also
  // when the connection was reset before it was taken); never raises.
  bool Accept(TNkStackSocketHandle listening_socket);
  // The same, holding `listener`'s socket for the call, so that a Close of
  // the listener from another thread ends the accept instead of letting it
  // run on a reused descriptor. False when the listener holds no socket.
  bool Accept(TNkSocketHandle& listener);
  // At most bytes.size() bytes (not empty); 0 when the peer closed.
  int Receive(TBytes& bytes);
  // At most `length` (> 0) bytes into `buffer`; 0 when the peer closed.
  int Receive(uint8_t* buffer, int length);
  // The same without waiting: -1 when nothing has arrived yet.
  int ReceiveIfReady(uint8_t* buffer, int length);
  // `size` bytes from `offset` (-1: to the end); the count sent.
  int Send(const TBytes& bytes, int offset = 0, int size = -1);
  int ReceiveDatagram(TBytes& bytes, std::string& ip, int& port, TNkIPVersion version);
  void WriteSocketOption(int level, int option, int value);
  // Applies a server's ReuseSocket rule to the allocated, not yet bound
  // socket (see TNkReuseSocket).
  void SetReuseSocket(TNkReuseSocket reuse);
  // Raises ENkConnClosedGracefully "Connection Closed Gracefully." without
  // a socket; otherwise SelectReadable. Time-out in ms, -2 without limit.
  bool WaitReadable(int timeout);
  // Waits until the socket can be read (data, the peer's close, an error)
  // or the time-out passes; then the anti-freeze hook. A handle without
  // socket is readable at once (reading it reports the end).
  bool SelectReadable(int timeout);

  void SetPeerAddress(const std::string& ip, int port, TNkIPVersion version);
  void SetLocalAddress(const std::string& ip, int port, TNkIPVersion version);
  // IP / Port from the socket's local address; RemoteIP / RemotePort from
  // its peer's. Raise the socket error of the failed query.
  void RefreshLocalBinding();
  void RefreshPeerBinding();
  // Forgets the socket without closing it; with `reset_local` IP and Port
  // become empty / 0; RemoteIP, RemotePort and IPVersion always reset.
  void ResetState(bool reset_local = true);
  // Takes `socket` as this handle's socket (kNkInvalidSocket: none), with
  // a new read list; the previous socket is forgotten, not closed.
  void AttachHandle(TNkStackSocketHandle socket);

  // ---- Properties ------------------------------------------------------------

  int ClientPortMin() const { return client_port_min_; }
  void SetClientPortMin(int port) { client_port_min_ = port; }
  int ClientPortMax() const { return client_port_max_; }
  void SetClientPortMax(int port) { client_port_max_ = port; }
  // The socket, kNkInvalidSocket when none. Any thread.
  TNkStackSocketHandle NativeHandle() const { return handle_.load(std::memory_order_acquire); }
  bool IsAllocated() const { return NativeHandle() != kNkInvalidSocket; }
  const std::string& IP() const { return ip_; }
  void SetIP(const std::string& ip) { ip_ = ip; }
  int Port() const { return port_; }
  void SetPort(int port) { port_ = port; }
  const std::string& RemoteIP() const { return remote_ip_; }
  int RemotePort() const { return remote_port_; }
  bool Overlapped() const { return overlapped_; }
  void SetOverlapped(bool overlapped) { overlapped_ = overlapped; }
  TNkIPVersion IPVersion() const { return ip_version_; }
  // The same value: nothing. Another value while a socket is held raises
  // ENkCannotSetIPVersionWhenConnected "Cannot change IPVersion when connected".
  void SetIPVersion(TNkIPVersion version);

 private:
  // A descriptor (or only a read list) whose close waits for the last use.
  struct TRetired {
    TNkStackSocketHandle socket;  // kNkInvalidSocket: forgotten, not closed
    std::unique_ptr<TNkSocketList> read_list;
  };

  // Runs `call` with the socket held; a socket error caused by a Close
  // from another thread becomes "Bad file number." (10009).
  template <class Call>
  auto WithSocket(Call call) -> decltype(call(kNkInvalidSocket));
  [[noreturn]] static void ThrowClosedSocket();
  // Accept, taking this end's address from `listener` where it tells it.
  bool AcceptFrom(TNkStackSocketHandle listening_socket, const TNkSocketHandle* listener);
  bool TryBindCurrentPort();
  bool BindInClientRange();
  void QueryLocalBinding(TNkStackSocketHandle socket);
  void QueryPeerBinding(TNkStackSocketHandle socket);

  int client_port_min_ = 0;
  int client_port_max_ = 0;
  std::string ip_;
  std::string remote_ip_;
  int port_ = 0;
  int remote_port_ = 0;
  bool overlapped_ = false;
  bool non_blocking_ = false;  // used by the thread that owns the socket
  TNkIPVersion ip_version_ = Nk_IPv4;

  // StateLock: makes Close, AttachHandle and the address refresh after a
  // connect exclusive, and guards the socket's users.
  std::mutex state_lock_;
  std::atomic<TNkStackSocketHandle> handle_{kNkInvalidSocket};  // written under state_lock_
  std::unique_ptr<TNkSocketList> read_list_;  // guarded by state_lock_
  int users_ = 0;                             // guarded by state_lock_
  uint64_t close_count_ = 0;                  // guarded by state_lock_
  std::vector<TRetired> retired_;             // guarded by state_lock_
};

// A server's listening sockets (its Bindings): an owned collection of
// TNkSocketHandle items. Not thread-safe; the server edits it while inactive.
class TNkSocketHandles : public TOwnedCollection {
 public:
  explicit TNkSocketHandles(TPersistent* owner);
  ~TNkSocketHandles() override;

  // A new item whose Port is DefaultPort.
  TNkSocketHandle* AddBinding();
  // The item at a 0-based index; EListError outside.
  TNkSocketHandle* BindingAt(int index) const;

  // The port every new item gets.
  int DefaultPort() const { return default_port_; }
  void SetDefaultPort(int port) { default_port_ = port; }

 private:
  int default_port_ = 0;
};

/*
 * Runs each socket operation through GlobalStack() and lets another thread close the socket in the
 * middle of a call. Each call takes a TUse. The TUse counts the handle's users and snapshots the
 * descriptor, the read list and the close count under state_lock_. When Close sees users, it only
 * shuts the socket down and parks the descriptor and the list in retired_; the last TUse to end
 * closes them. Close raises close_count_, so a use can tell that its socket error came from that
 * Close and report EBADF instead. AttachHandle gives each new descriptor a fresh read list, while
 * Bind, Accept and Connect fill the local and peer addresses from the socket.
 */
#include "NkSocketHandle.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "NkAntiFreezeBase.h"
#include "NkException.h"
#include "NkResourceStrings.h"
#include "NkStackBSDBase.h"

namespace {

// Shuts the socket down in both directions, waking any call blocked on it.
void ShutdownBoth(TNkStackSocketHandle socket) {
  // Without a stack, the POSIX shutdown runs directly with SHUT_RDWR.
  if (TNkStack* stack = GlobalStack()) {
    stack->Shutdown(socket, NkSock::kShutdownBoth);
  } else {
    ::shutdown(socket, SHUT_RDWR);
  }
}

// Closes a socket that no call uses any more, shutting down its sending
// direction first (the peer reads the end of the data).
void CloseSocket(TNkStackSocketHandle socket) {
  // With no stack, only ::close runs, without the send-side shutdown first.
  if (TNkStack* stack = GlobalStack()) {
    stack->ShutdownAndClose(socket);
  } else {
    ::close(socket);  // only a handle that outlived every stack user gets here
  }
}

}  // namespace

// ---- TUse ----------------------------------------------------------------------

TNkSocketHandle::TUse::TUse(TNkSocketHandle& handle) : handle_(handle) {
  // Users are counted before the snapshot and under the same lock. A later Close therefore sees
  // users_ > 0 and keeps both the descriptor and the list that read_list_ points at alive until
  // this use ends.
  std::lock_guard<std::mutex> hold(handle_.state_lock_);
  ++handle_.users_;
  socket_ = handle_.handle_.load(std::memory_order_relaxed);
  read_list_ = handle_.read_list_.get();
  // Only Close raises close_count_, so Closed() and Connect compare against this value to detect a
  // Close after this point.
  close_count_ = handle_.close_count_;
}

TNkSocketHandle::TUse::~TUse() {
  // Retired entries leave retired_ under the lock but are closed only after it is released; their
  // read lists are freed when closing goes out of scope.
  std::vector<TRetired> closing;
  {
    std::lock_guard<std::mutex> hold(handle_.state_lock_);
    if (--handle_.users_ == 0) {
      closing.swap(handle_.retired_);
    }
  }
  for (const TRetired& retired : closing) {
    if (retired.socket != kNkInvalidSocket) {
      CloseSocket(retired.socket);
    }
  }
}

bool TNkSocketHandle::TUse::Closed() const {
  std::lock_guard<std::mutex> hold(handle_.state_lock_);
  return handle_.close_count_ != close_count_;
}

// ---- TNkSocketHandle -----------------------------------------------------------------

TNkSocketHandle::TNkSocketHandle(TCollection* collection) : TCollectionItem(collection) {
  ResetState(true);
  if (auto* handles = dynamic_cast<TNkSocketHandles*>(collection)) {
    port_ = handles->DefaultPort();
  }
}

TNkSocketHandle::~TNkSocketHandle() {
  try {
    Close();
  } catch (...) {  // a destructor never throws
  }
}

// Only the addresses and IPVersion are copied, so two handles never share a descriptor.
void TNkSocketHandle::Assign(const TPersistent& source) {
  if (const auto* other = dynamic_cast<const TNkSocketHandle*>(&source)) {
    ip_ = other->ip_;
    port_ = other->port_;
    remote_ip_ = other->remote_ip_;
    remote_port_ = other->remote_port_;
    ip_version_ = other->ip_version_;
    return;
  }
  TCollectionItem::Assign(source);
}

template <class Call>
auto TNkSocketHandle::WithSocket(Call call) -> decltype(call(kNkInvalidSocket)) {
  TUse use(*this);
  try {
    return call(use.Socket());
  } catch (const ENkSocketError&) {
    // Translated only when a Close ran since the use began; errors on a handle that is still open
    // pass through unchanged.
    if (use.Closed()) {
      ThrowClosedSocket();
    }
    throw;
  }
}

void TNkSocketHandle::ThrowClosedSocket() {
  TNkStackBSDBase::ThrowSocketError(TNkStackBSDBase::SocketErrorFromErrno(EBADF));
}

void TNkSocketHandle::Allocate(int socket_type, int protocol) {
  // The held descriptor is closed first; if OpenSocket then raises, the handle holds no socket.
  Close();
  AttachHandle(GlobalStack()->OpenSocket(socket_type, protocol, ip_version_, overlapped_));
}

void TNkSocketHandle::Close() {
  TNkStackSocketHandle socket;
  std::unique_ptr<TNkSocketList> read_list;
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    // The exchange under the lock hands the descriptor to only one Close; a repeated Close finds
    // kNkInvalidSocket and leaves close_count_ alone.
    socket = handle_.exchange(kNkInvalidSocket, std::memory_order_acq_rel);
    if (socket == kNkInvalidSocket) {
      return;
    }
    // Raised even when the descriptor is retired below, so every use that began earlier reports
    // Closed().
    ++close_count_;
    read_list = std::move(read_list_);
    if (users_ > 0) {
      // Another thread is inside a call on the socket: wake it, and leave
      // the descriptor to the last use.
      ShutdownBoth(socket);
      retired_.push_back(TRetired{socket, std::move(read_list)});
      return;
    }
  }
  CloseSocket(socket);
}

void TNkSocketHandle::Connect() {
  TUse use(*this);
  try {
    GlobalStack()->Connect(use.Socket(), remote_ip_, ip_version_, remote_port_);
  } catch (const ENkSocketError&) {
    if (use.Closed()) {
      ThrowClosedSocket();
    }
    throw;
  }
  // Holding state_lock_ over the check and both queries keeps a Close from slipping in between;
  // after a Close, the addresses stay as they were.
  std::lock_guard<std::mutex> hold(state_lock_);
  if (close_count_ == use.close_count_) {
    QueryLocalBinding(use.Socket());
    QueryPeerBinding(use.Socket());
  }
}

void TNkSocketHandle::Bind() {
  // Port 8080 ignores the range. Port 0 with min 5000 and max 0 binds port 0 and reads back the
  // port the system chose. Only Port 0 with both limits set searches the range.
  if (port_ != 0 || client_port_min_ == 0 || client_port_max_ == 0) {
    if (!TryBindCurrentPort()) {
      ENkCouldNotBindSocket::Throw(NkText::kCouldNotBindSocket);
    }
    return;
  }
  ENkInvalidPortRange::ThrowIf(
      client_port_min_ > client_port_max_,
      FormatEnglish(NkText::kInvalidPortRange, {client_port_min_, client_port_max_}));
  if (!BindInClientRange()) {
    ENkCanNotBindPortInRange::Throw(
        FormatEnglish(NkText::kCannotBindRange, {client_port_min_, client_port_max_}));
  }
}

bool TNkSocketHandle::TryBindCurrentPort() {
  // Any std::exception, a failed address query included, counts as a failed bind, so the range
  // search moves on to the next port.
  try {
    WithSocket([&](TNkStackSocketHandle socket) {
      GlobalStack()->Bind(socket, ip_, ip_version_, port_);
      QueryLocalBinding(socket);
    });
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TNkSocketHandle::BindInClientRange() {
  if (client_port_max_ < client_port_min_) {
    return false;
  }
  // Min 5000 and max 5002 try 5002, 5001, then 5000; port_ is set first because TryBindCurrentPort
  // binds whatever port_ holds.
  for (int port = client_port_max_; port >= client_port_min_; --port) {
    port_ = port;
    if (TryBindCurrentPort()) {
      return true;
    }
  }
  return false;
}

void TNkSocketHandle::Listen(int backlog) {
  WithSocket([&](TNkStackSocketHandle socket) { GlobalStack()->Listen(socket, backlog); });
}

bool TNkSocketHandle::SetNonBlocking() {
  non_blocking_ =
      WithSocket([](TNkStackSocketHandle socket) { return GlobalStack()->SetNonBlocking(socket); });
  return non_blocking_;
}

bool TNkSocketHandle::Accept(TNkStackSocketHandle listening_socket) {
  return AcceptFrom(listening_socket, nullptr);
}

bool TNkSocketHandle::AcceptFrom(TNkStackSocketHandle listening_socket,
                                 const TNkSocketHandle* listener) {
  // Any held socket is forgotten here, not closed, so every false return below leaves the handle
  // with no socket and empty addresses.
  ResetState(true);
  TNkIPVersion version = Nk_IPv4;
  std::string peer_ip;
  int peer_port = 0;
  TNkStackSocketHandle socket =
      GlobalStack()->Accept(listening_socket, peer_ip, version, peer_port);
  if (socket == kNkInvalidSocket) {
    return false;
  }
  ip_version_ = version;
  AttachHandle(socket);
  try {
    // A listener bound to one address gives every connection its address
    // and port: the system is asked only behind an any-address listener.
    if (listener != nullptr && !listener->ip_.empty() && listener->ip_ != "0.0.0.0" &&
        listener->ip_ != "::") {
      ip_ = listener->ip_;
      port_ = listener->port_;
    } else {
      RefreshLocalBinding();
    }
  } catch (const std::exception&) {
    // A failed lookup closes the accepted connection, turning the error into a false result.
    Close();
    ResetState(true);
    return false;
  }
  remote_ip_ = std::move(peer_ip);
  remote_port_ = peer_port;
  return true;
}

bool TNkSocketHandle::Accept(TNkSocketHandle& listener) {
  // The use keeps the listener's descriptor open for the whole accept, so a concurrent Close of
  // the listener only shuts it down.
  TUse use(listener);
  if (use.Socket() == kNkInvalidSocket) {
    ResetState(true);
    return false;
  }
  return AcceptFrom(use.Socket(), &listener);
}

int TNkSocketHandle::Receive(TBytes& bytes) {
  return WithSocket(
      [&](TNkStackSocketHandle socket) { return GlobalStack()->Receive(socket, bytes); });
}

int TNkSocketHandle::Receive(uint8_t* buffer, int length) {
  return WithSocket([&](TNkStackSocketHandle socket) {
    return GlobalStack()->ReceiveInto(socket, buffer, length);
  });
}

int TNkSocketHandle::ReceiveIfReady(uint8_t* buffer, int length) {
  return WithSocket([&](TNkStackSocketHandle socket) {
    return GlobalStack()->ReceiveIfReady(socket, buffer, length);
  });
}

int TNkSocketHandle::Send(const TBytes& bytes, int offset, int size) {
  return WithSocket([&](TNkStackSocketHandle socket) {
    return GlobalStack()->Send(socket, bytes, offset, size);
  });
}

int TNkSocketHandle::ReceiveDatagram(TBytes& bytes, std::string& ip, int& port,
                                     TNkIPVersion version) {
  return WithSocket([&](TNkStackSocketHandle socket) {
    return GlobalStack()->ReceiveDatagram(socket, bytes, ip, port, version);
  });
}

void TNkSocketHandle::WriteSocketOption(int level, int option, int value) {
  WithSocket([&](TNkStackSocketHandle socket) {
    GlobalStack()->WriteSocketOption(socket, level, option, value);
  });
}

void TNkSocketHandle::SetReuseSocket(TNkReuseSocket reuse) {
  // Only rsFalse leaves the option alone; rsOSDependent and rsTrue both set kReuseAddress to 1.
  if (reuse != rsFalse) {
    WriteSocketOption(NkSock::kLevelSocket, NkSock::kReuseAddress, 1);
  }
}

bool TNkSocketHandle::WaitReadable(int timeout) {
  // One check: if not allocated, the end of the connection; otherwise the
  // wait. With an anti-freeze that applies, the wait is cut into checks of
  // its idle time-out so that it can serve the user interface in between.
  auto check = [this](int check_timeout) {
    ENkConnClosedGracefully::ThrowIf(!IsAllocated(), NkText::kConnectionClosedGracefully);
    return SelectReadable(check_timeout);
  };
  TNkAntiFreezeBase* anti_freeze =
      TNkAntiFreezeBase::IsApplicable() ? TNkAntiFreezeBase::Registered() : nullptr;
  if (anti_freeze == nullptr) {
    return check(timeout);
  }
  const int idle = anti_freeze->IdleTimeOut();
  // -2 repeats waits of the idle time until one succeeds, so it returns true or raises.
  if (timeout == -2) {
    while (!check(idle)) {
    }
    return true;
  }
  if (timeout > idle) {
    // A timeout of 1000 with an idle time of 250 waits 750 ms, runs the anti-freeze hook, then
    // waits 250 ms; a timeout at or below the idle time is a single wait.
    return check(timeout - idle) || check(idle);
  }
  return check(timeout);
}

bool TNkSocketHandle::SelectReadable(int timeout) {
  bool readable;
  {
    // The use covers only the wait, so the socket is not held while YieldToApplication runs the
    // application.
    TUse use(*this);
    readable = use.read_list_ == nullptr || use.read_list_->WaitReadable(timeout);
  }
  TNkAntiFreezeBase::YieldToApplication(!readable);
  return readable;
}

void TNkSocketHandle::SetPeerAddress(const std::string& ip, int port, TNkIPVersion version) {
  remote_ip_ = ip;
  remote_port_ = port;
  ip_version_ = version;
}

void TNkSocketHandle::SetLocalAddress(const std::string& ip, int port, TNkIPVersion version) {
  ip_ = ip;
  port_ = port;
  ip_version_ = version;
}

void TNkSocketHandle::QueryLocalBinding(TNkStackSocketHandle socket) {
  GlobalStack()->QuerySocketAddress(socket, ip_, port_);
}

void TNkSocketHandle::QueryPeerBinding(TNkStackSocketHandle socket) {
  GlobalStack()->QueryPeerAddress(socket, remote_ip_, remote_port_);
}

void TNkSocketHandle::RefreshLocalBinding() {
  WithSocket([&](TNkStackSocketHandle socket) { QueryLocalBinding(socket); });
}

void TNkSocketHandle::RefreshPeerBinding() {
  WithSocket([&](TNkStackSocketHandle socket) { QueryPeerBinding(socket); });
}

void TNkSocketHandle::ResetState(bool reset_local) {
  // Goes through AttachHandle, so the read list is dropped or retired and NonBlocking is cleared.
  AttachHandle(kNkInvalidSocket);
  if (reset_local) {
    ip_.clear();
    port_ = 0;
  }
  remote_ip_.clear();
  remote_port_ = 0;
  ip_version_ = Nk_IPv4;
}

void TNkSocketHandle::AttachHandle(TNkStackSocketHandle socket) {
  std::unique_ptr<TNkSocketList> read_list;
  if (socket != kNkInvalidSocket) {
    read_list = TNkSocketList::NewSocketList();
    read_list->Add(socket);
  }
  std::lock_guard<std::mutex> hold(state_lock_);
  // The old list may be the one a running use points at, so it is retired without a descriptor and
  // freed by the last use; without users, the assignment below frees it.
  if (users_ > 0 && read_list_) {
    // A call on the previous socket may still wait on its list.
    retired_.push_back(TRetired{kNkInvalidSocket, std::move(read_list_)});
  }
  read_list_ = std::move(read_list);
  non_blocking_ = false;
  handle_.store(socket, std::memory_order_release);
}

void TNkSocketHandle::SetIPVersion(TNkIPVersion version) {
  if (version == ip_version_) {
    return;
  }
  ENkCannotSetIPVersionWhenConnected::ThrowIf(IsAllocated(),
                                              NkText::kCannotSetIPVersionWhenConnected);
  ip_version_ = version;
}

// ---- TNkSocketHandles ------------------------------------------------------------

TNkSocketHandles::TNkSocketHandles(TPersistent* owner)
    : TOwnedCollection(owner, NkItemFactory<TNkSocketHandle>()) {}

TNkSocketHandles::~TNkSocketHandles() = default;

TNkSocketHandle* TNkSocketHandles::AddBinding() {
  auto* binding = static_cast<TNkSocketHandle*>(Add());
  binding->SetPort(default_port_);
  return binding;
}

TNkSocketHandle* TNkSocketHandles::BindingAt(int index) const {
  return static_cast<TNkSocketHandle*>(Items(index));
}

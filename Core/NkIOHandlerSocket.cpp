/*
 * Implements the handler bound to one owned socket handle. Open resets or creates the handle and,
 * when Host and Port are set, runs ConnectToPeer to create and bind the socket; the stack handler
 * extends ConnectToPeer with the connect itself. Close shuts the socket before the base close,
 * which is what ends a wait blocked on it. The transparent proxy is either a referenced component
 * watched through FreeNotification or an owned copy, and reading it while unset creates an owned
 * TNkSocksInfo. UseNagle is stored and applied to whichever socket is held.
 */
#include "NkIOHandlerSocket.h"

#include "NkCustomTransparentProxy.h"
#include "NkSocksInfo.h"

TNkIOHandlerSocket::TNkIOHandlerSocket(TComponent* owner) : TNkIOHandler(owner) {}

// The socket handle closes its socket as it is freed; the base destructor
// does the rest of the close. An owned proxy goes with the handler.
TNkIOHandlerSocket::~TNkIOHandlerSocket() { transparent_proxy_ = nullptr; }

void TNkIOHandlerSocket::Open() {
  // The base Open runs first, so a fresh empty PendingInput and a cleared PeerClosed are in place
  // before ConnectToPeer, which may raise.
  TNkIOHandler::Open();
  if (socket_handle_ != nullptr) {
    socket_handle_->Close();  // normally done by the Close before; never leak a socket
    socket_handle_->ResetState(true);
  } else {
    socket_handle_ = std::make_unique<TNkSocketHandle>();
  }
  // The range is copied even when no connect follows below.
  socket_handle_->SetClientPortMin(bound_port_low_);
  socket_handle_->SetClientPortMax(bound_port_high_);
  // A server-side handler, opened without a host, stops here with a handle that has no socket yet.
  if (!Host().empty() && Port() > 0) {
    ConnectToPeer();
  }
}

void TNkIOHandlerSocket::Close() {
  // Closing the socket first is what wakes a wait blocked on it in another thread; the base then
  // tells the intercept and clears IsOpen.
  if (socket_handle_ != nullptr) {
    socket_handle_->Close();
  }
  TNkIOHandler::Close();
}

bool TNkIOHandlerSocket::Connected() {
  // Unread input counts as connected even with no socket, so what the peer sent before closing can
  // still be read.
  return (SocketAllocated() && TNkIOHandler::Connected()) || !InputIsEmpty();
}

bool TNkIOHandlerSocket::SocketAllocated() const {
  return socket_handle_ != nullptr && socket_handle_->IsAllocated();
}

std::string TNkIOHandlerSocket::Destination() const {
  std::string destination = Host();
  // With DefaultPort 80: Host "h" and Port 80 give "h", Port 8080 gives "h:8080", Port 0 gives
  // "h".
  if (Port() > 0 && Port() != default_port_) {
    destination += ":" + std::to_string(Port());
  }
  return destination;
}

void TNkIOHandlerSocket::SetDestination(const std::string& destination) {
  // The last colon is taken, so "::1:25" splits into host "::1" and port text "25".
  const size_t colon = destination.rfind(':');
  if (colon == std::string::npos) {
    return;
  }
  SetHost(destination.substr(0, colon));
  // At most 255 characters after the colon are read; "h: x" gives Port DefaultPort.
  const std::string port_text = NkSys::TrimBoth(destination.substr(colon + 1, 255));
  SetPort(NkSys::ParseIntDef(port_text, default_port_));
}

TNkCustomTransparentProxy* TNkIOHandlerSocket::TransparentProxy() {
  // While bypassed, ConnectToPeer sees no proxy and connects straight to the Host and Port it was
  // given.
  if (proxy_bypassed_) {
    return nullptr;
  }
  if (transparent_proxy_ == nullptr) {
    owned_proxy_ = std::make_unique<TNkSocksInfo>(this);
    transparent_proxy_ = owned_proxy_.get();
  }
  return transparent_proxy_;
}

void TNkIOHandlerSocket::SetTransparentProxy(TNkCustomTransparentProxy* proxy) {
  // Setting the current proxy again changes nothing, so an owned proxy is not freed while still in
  // use.
  if (proxy == transparent_proxy_) {
    return;
  }
  std::unique_ptr<TNkCustomTransparentProxy> copy;
  if (proxy != nullptr && proxy->Owner() == nullptr) {
    copy = proxy->NewOfSameClass(this);
    copy->Assign(*proxy);
  }
  // The old owned proxy may be the source of the copy: freed only now.
  std::unique_ptr<TNkCustomTransparentProxy> old = std::move(owned_proxy_);
  transparent_proxy_ = nullptr;
  if (copy != nullptr) {
    owned_proxy_ = std::move(copy);
    transparent_proxy_ = owned_proxy_.get();
  } else if (proxy != nullptr) {
    // A referenced proxy is watched so Notification clears the pointer when it is destroyed.
    transparent_proxy_ = proxy;
    FreeNotification(proxy);
  }
}

void TNkIOHandlerSocket::SetUseNagle(bool use_nagle) {
  use_nagle_ = use_nagle;
  // Without a socket the value waits for the ApplyNagle that ConnectToPeer runs after the bind.
  if (SocketAllocated()) {
    ApplyNagle();
  }
}

void TNkIOHandlerSocket::ApplyNagle() {
  // The option is the inverse of the setting: UseNagle true writes 0, false writes 1.
  socket_handle_->WriteSocketOption(NkSock::kLevelTCP, NkSock::kNoDelay, use_nagle_ ? 0 : 1);
}

void TNkIOHandlerSocket::ConnectToPeer() {
  NotifyBeforeBind();
  socket_handle_->SetIPVersion(ip_version_);
  socket_handle_->Allocate(NkSock::kStream, 0);
  NotifySocketCreated();
  // An empty BoundIP leaves the handle's local address as it is.
  if (!bound_ip_.empty()) {
    socket_handle_->SetIP(bound_ip_);
  }
  socket_handle_->SetPort(bound_port_);
  socket_handle_->SetClientPortMin(bound_port_low_);
  socket_handle_->SetClientPortMax(bound_port_high_);
  socket_handle_->Bind();
  ApplyNagle();
  NotifyAfterBind();
}

void TNkIOHandlerSocket::NotifyBeforeBind() {
  if (OnBeforeBind) {
    OnBeforeBind(this);
  }
}

void TNkIOHandlerSocket::NotifyAfterBind() {
  if (OnAfterBind) {
    OnAfterBind(this);
  }
}

void TNkIOHandlerSocket::NotifySocketCreated() {
  if (OnSocketCreated) {
    OnSocketCreated(this);
  }
}

void TNkIOHandlerSocket::Notification(TComponent* component, TOperation operation) {
  TNkIOHandler::Notification(component, operation);
  // Only the pointer is cleared; owned_proxy_ is left to the handler.
  if (operation == opRemove && component == transparent_proxy_) {
    transparent_proxy_ = nullptr;
  }
}

// TNkIOHandlerSocket: the buffered I/O handler bound to one TCP socket (a
// TNkSocketHandle it owns). For a client it creates, binds and connects the
// socket on Open, honouring the local binding wishes (BoundIP, BoundPort or
// a port range), UseNagle and an optional transparent proxy; a server-side
// handler is opened without a host and given its accepted socket. The
// source operations come from TNkIOHandlerStack (NkIOHandlerStack.h).
// Threads and ownership as TNkIOHandler; a proxy with an owner is only
// referenced, one without is copied into a proxy the handler owns.
#pragma once

#include <memory>
#include <string>

#include "NkIOHandler.h"
#include "NkSocketHandle.h"
#include "NkStack.h"

class TNkCustomTransparentProxy;

class TNkIOHandlerSocket : public TNkIOHandler {
 public:
  // Copying: none (TObject).
  explicit TNkIOHandlerSocket(TComponent* owner = nullptr);
  // Closes the socket and frees the socket handle.
  ~TNkIOHandlerSocket() override;

  // The base Open, then the socket handle is reset (or created) with the
  // port range copied into it; with a Host and a Port > 0 the socket is
  // created, bound and connected (ConnectToPeer), raising what that raises.
  void Open() override;
  // Closes the socket, then the base Close. Any thread.
  void Close() override;
  // True when a socket is held and the base says connected, or while unread
  // input is held.
  bool Connected() override;

  // Host, and ":" with Port when Port > 0 and differs from DefaultPort.
  std::string Destination() const override;
  // Splits at the last ":": Host the text before it, Port the number after
  // it (DefaultPort when that is not a number). No ":" changes nothing.
  void SetDestination(const std::string& destination) override;

  // The socket; null before the first Open.
  TNkSocketHandle* SocketHandle() const { return socket_handle_.get(); }
  // True when a socket is held.
  bool SocketAllocated() const;

  const std::string& BoundIP() const { return bound_ip_; }
  void SetBoundIP(const std::string& ip) { bound_ip_ = ip; }
  int BoundPort() const { return bound_port_; }
  void SetBoundPort(int port) { bound_port_ = port; }
  // The local port range tried when BoundPort is 0.
  int BoundPortLow() const { return bound_port_low_; }
  void SetBoundPortLow(int port) { bound_port_low_ = port; }
  int BoundPortHigh() const { return bound_port_high_; }
  void SetBoundPortHigh(int port) { bound_port_high_ = port; }
  // The port left out of Destination and taken for a destination without one.
  int DefaultPort() const { return default_port_; }
  void SetDefaultPort(int port) { default_port_ = port; }
  // The proxy to connect through; an enabled one is connected to in place
  // of Host:Port and then asked for the tunnel. Reading it while none is
  // set creates a TNkSocksInfo with its defaults (not enabled), owned by
  // the handler.
  virtual TNkCustomTransparentProxy* TransparentProxy();
  // A proxy with an owner component is referenced (and forgotten when it is
  // destroyed); one without an owner is copied (Assign) into a new proxy of
  // its class that the handler owns; null clears the setting. The owned
  // proxy held before is freed.
  virtual void SetTransparentProxy(TNkCustomTransparentProxy* proxy);
  // False sets TCP_NODELAY, at once on a held socket and otherwise right
  // after the next bind.
  bool UseNagle() const { return use_nagle_; }
  void SetUseNagle(bool use_nagle);
  TNkIPVersion IPVersion() const { return ip_version_; }
  void SetIPVersion(TNkIPVersion version) { ip_version_ = version; }

  TNotifyEvent OnBeforeBind;
  TNotifyEvent OnAfterBind;
  TNotifyEvent OnSocketCreated;

 protected:
  // Creates the socket of IPVersion, binds it (BoundIP, BoundPort or the
  // range) and applies UseNagle, firing the three events around it. The
  // stack handler connects it afterwards.
  virtual void ConnectToPeer();
  virtual void NotifyBeforeBind();
  virtual void NotifyAfterBind();
  virtual void NotifySocketCreated();
  // Forgets a destroyed referenced proxy.
  void Notification(TComponent* component, TOperation operation) override;

 private:
  void ApplyNagle();

  std::unique_ptr<TNkSocketHandle> socket_handle_;
  std::string bound_ip_;
  int bound_port_ = 0;
  int bound_port_high_ = 0;
  int bound_port_low_ = 0;
  int default_port_ = 0;
  // The proxy in use: owned_proxy_ or a referenced one; null when unset.
  TNkCustomTransparentProxy* transparent_proxy_ = nullptr;
  std::unique_ptr<TNkCustomTransparentProxy> owned_proxy_;
  // Set while a proxy connects this handler to itself: the handler then
  // sees no proxy (TNkCustomTransparentProxy::ConnectHandlerToProxy).
  bool proxy_bypassed_ = false;
  friend class TNkCustomTransparentProxy;
  bool use_nagle_ = true;
  TNkIPVersion ip_version_ = Nk_IPv4;
};

// TNkCustomTransparentProxy: a proxy through which a socket I/O handler
// reaches its target. The handler connects its socket to the proxy's Host,
// Port and IPVersion and then asks the proxy to negotiate a tunnel to the
// real target over that connection (TunnelTo), through ChainedProxy first
// when one is set. Besides that outgoing tunnel a proxy may offer a
// listening tunnel (RequestBind, AwaitIncoming) and datagram relaying;
// this base refuses both. TNkSocksInfo (NkSocksInfo.h) is the concrete kind.
// Used by the thread that drives the handler; no lock.
#pragma once

#include <memory>
#include <string>

#include "NkComponent.h"
#include "NkGlobal.h"
#include "NkStack.h"

class TNkIOHandler;
class TNkIOHandlerSocket;
class TNkSocketHandle;

class TNkCustomTransparentProxy : public TNkComponent {
 public:
  // Copying: Assign (the settings below except ChainedProxy).
  explicit TNkCustomTransparentProxy(TComponent* owner = nullptr);
  ~TNkCustomTransparentProxy() override;

  // From another proxy: Host, Password, Port, IPVersion and Username.
  void Assign(const TPersistent& source) override;

  // A new proxy of this object's own class with its defaults, owned by
  // `owner` (may be null). Lets a handler keep a copy of a proxy that has
  // no owner.
  virtual std::unique_ptr<TNkCustomTransparentProxy> NewOfSameClass(TComponent* owner) const = 0;

  // True when connections are to go through this proxy.
  virtual bool IsEnabled() const = 0;
  // Does nothing here; a proxy is enabled by its own settings.
  virtual void SetEnabled(bool enabled);

  // Opens the tunnel to `host`:`port` over `handler`, which is connected to
  // this proxy: through an enabled ChainedProxy first (this proxy is asked
  // for the chained one's Host and Port, then the chained one continues),
  // otherwise straight to the target. Raises what the negotiation raises,
  // after dropping the input the handler holds.
  void TunnelTo(TNkIOHandler* handler, const std::string& host, int port, TNkIPVersion version);
  // Asks the proxy, over `handler` (connected to it), to connect it on to
  // `host`:`port`.
  virtual void NegotiateTunnel(TNkIOHandler* handler, const std::string& host, int port,
                               TNkIPVersion version) = 0;

  // Datagram relaying over `handle`, a datagram socket. This base raises
  // ENkTransparentProxyUDPNotSupported "UDP Not supported by this proxy.".
  virtual void OpenDatagramRelay(TNkSocketHandle& handle, const std::string& host, int port,
                                 TNkIPVersion version);
  virtual void CloseDatagramRelay(TNkSocketHandle& handle);
  virtual int ReceiveRelayed(TNkSocketHandle& handle, TBytes& bytes, int timeout,
                             std::string& peer_ip, int& peer_port, TNkIPVersion version);
  virtual void SendRelayed(TNkSocketHandle& handle, const std::string& host, int port,
                           const TBytes& bytes, TNkIPVersion version);
  // A listening tunnel: RequestBind connects `handler` to the proxy and asks
  // it to accept one connection from `host`:`port`; AwaitIncoming waits up
  // to `timeout` for it. This base raises ENkTransparentProxyCantBind
  // "Transparent proxy cannot bind.".
  virtual void RequestBind(TNkIOHandler* handler, const std::string& host, int port,
                           TNkIPVersion version);
  virtual bool AwaitIncoming(TNkIOHandler* handler, int timeout);

  // The proxy's own address and credentials.
  const std::string& Host() const { return host_; }
  void SetHost(const std::string& host) { host_ = host; }
  int Port() const { return port_; }
  void SetPort(int port) { port_ = port; }
  TNkIPVersion IPVersion() const { return ip_version_; }
  void SetIPVersion(TNkIPVersion version) { ip_version_ = version; }
  const std::string& Username() const { return username_; }
  void SetUsername(const std::string& username) { username_ = username; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& password) { password_ = password; }
  // The proxy reached through this one; null (the default) for none. Not
  // owned; cleared when it is destroyed. Setting a chain that leads back
  // to this proxy raises ENkTransparentProxyCircularLink "<class name>:
  // Circular links are not allowed" and keeps the old value.
  TNkCustomTransparentProxy* ChainedProxy() const { return chained_proxy_; }
  void SetChainedProxy(TNkCustomTransparentProxy* proxy);

 protected:
  // Connects `handler` straight to this proxy's Host, Port and IPVersion,
  // passing by the handler's own proxy setting; the handler's Host, Port and
  // IPVersion are kept. Raises what the connect raises (the handler is then
  // closed).
  void ConnectHandlerToProxy(TNkIOHandlerSocket& handler);
  // Forgets a destroyed chained proxy.
  void Notification(TComponent* component, TOperation operation) override;

 private:
  std::string host_;
  std::string password_;
  int port_ = 0;
  TNkIPVersion ip_version_ = Nk_IPv4;
  std::string username_;
  TNkCustomTransparentProxy* chained_proxy_ = nullptr;
};

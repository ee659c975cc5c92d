// TNkCustomTransparentProxy: a proxy through which a socket I/O handler
// reaches its target. The handler connects its socket to the proxy's Host,
// Port and IPVersion and then asks the proxy to negotiate a tunnel to the
// real target over that connection (TunnelTo). Concrete proxies supply
// IsEnabled and NegotiateTunnel. Used by the thread that drives the handler;
// the handler only references the proxy.
#pragma once

#include <string>

#include "NkComponent.h"
#include "NkStack.h"

class TNkIOHandler;

class TNkCustomTransparentProxy : public TNkComponent {
 public:
  // Copying: none (TObject).
  explicit TNkCustomTransparentProxy(TComponent* owner = nullptr) : TNkComponent(owner) {}

  // True when connections are to go through this proxy.
  virtual bool IsEnabled() const = 0;

  // Opens the tunnel to `host`:`port` over `handler`, which is connected to
  // this proxy. Raises what the negotiation raises.
  void TunnelTo(TNkIOHandler* handler, const std::string& host, int port,
                TNkIPVersion version) {
    NegotiateTunnel(handler, host, port, version);
  }

  // The proxy's own address.
  const std::string& Host() const { return host_; }
  void SetHost(const std::string& host) { host_ = host; }
  int Port() const { return port_; }
  void SetPort(int port) { port_ = port; }
  TNkIPVersion IPVersion() const { return ip_version_; }
  void SetIPVersion(TNkIPVersion version) { ip_version_ = version; }

 protected:
  // Asks the proxy, over `handler`, to connect it through to `host`:`port`.
  virtual void NegotiateTunnel(TNkIOHandler* handler, const std::string& host, int port,
                               TNkIPVersion version) = 0;

 private:
  std::string host_;
  int port_ = 0;
  TNkIPVersion ip_version_ = Nk_IPv4;
};

/*
 * Base proxy behaviour shared by concrete proxies: copying settings, keeping a chain of proxies,
 * tunnelling along that chain, and connecting a handler straight to the proxy. TunnelTo recurses
 * along ChainedProxy, and each proxy negotiates the next hop over the same handler, so that
 * handler must already be connected to the first proxy. SetChainedProxy keeps chains acyclic and
 * registers for free notification, so Notification can null the pointer when the chained proxy is
 * destroyed. The datagram and bind operations only raise here, for subclasses to override.
 */
#include "NkCustomTransparentProxy.h"

#include "NkBuffer.h"
#include "NkException.h"
#include "NkIOHandler.h"
#include "NkIOHandlerSocket.h"
#include "NkResourceStrings.h"

TNkCustomTransparentProxy::TNkCustomTransparentProxy(TComponent* owner) : TNkComponent(owner) {}

TNkCustomTransparentProxy::~TNkCustomTransparentProxy() = default;

void TNkCustomTransparentProxy::Assign(const TPersistent& source) {
  // A source that is not a proxy goes to the base Assign. chained_proxy_ is left as it was, so a
  // copy never joins the source's chain.
  const auto* proxy = dynamic_cast<const TNkCustomTransparentProxy*>(&source);
  if (proxy == nullptr) {
    TNkComponent::Assign(source);
    return;
  }
  host_ = proxy->host_;
  password_ = proxy->password_;
  port_ = proxy->port_;
  ip_version_ = proxy->ip_version_;
  username_ = proxy->username_;
}

void TNkCustomTransparentProxy::SetEnabled(bool /*enabled*/) {}

void TNkCustomTransparentProxy::TunnelTo(TNkIOHandler* handler, const std::string& host, int port,
                                         TNkIPVersion version) {
  TNkCustomTransparentProxy* next = chained_proxy_;
  try {
    // Example: A chains an enabled B, and the target is T. A asks, over the handler, for B's host
    // and port; then B's TunnelTo asks for T over the same handler, which now reaches B through A.
    // A disabled chained proxy is skipped and T is asked for directly.
    if (next != nullptr && next->IsEnabled()) {
      NegotiateTunnel(handler, next->Host(), next->Port(), Nk_IPv4);
      next->TunnelTo(handler, host, port, version);
    } else {
      NegotiateTunnel(handler, host, port, version);
    }
  } catch (...) {
    // The rest of a refusal is the proxy's, never the target's data; held,
    // it would also keep the closed handler looking connected.
    if (handler->PendingInput() != nullptr) {
      handler->PendingInput()->Clear();
    }
    throw;
  }
}

void TNkCustomTransparentProxy::OpenDatagramRelay(TNkSocketHandle& /*handle*/,
                                                  const std::string& /*host*/, int /*port*/,
                                                  TNkIPVersion /*version*/) {
  ENkTransparentProxyUDPNotSupported::Throw(NkText::kTransparentProxyUDPNotSupported);
}

void TNkCustomTransparentProxy::CloseDatagramRelay(TNkSocketHandle& /*handle*/) {
  ENkTransparentProxyUDPNotSupported::Throw(NkText::kTransparentProxyUDPNotSupported);
}

int TNkCustomTransparentProxy::ReceiveRelayed(TNkSocketHandle& /*handle*/, TBytes& /*bytes*/,
                                              int /*timeout*/, std::string& /*peer_ip*/,
                                              int& /*peer_port*/, TNkIPVersion /*version*/) {
  ENkTransparentProxyUDPNotSupported::Throw(NkText::kTransparentProxyUDPNotSupported);
}

void TNkCustomTransparentProxy::SendRelayed(TNkSocketHandle& /*handle*/,
                                            const std::string& /*host*/, int /*port*/,
                                            const TBytes& /*bytes*/, TNkIPVersion /*version*/) {
  ENkTransparentProxyUDPNotSupported::Throw(NkText::kTransparentProxyUDPNotSupported);
}

void TNkCustomTransparentProxy::RequestBind(TNkIOHandler* /*handler*/, const std::string& /*host*/,
                                            int /*port*/, TNkIPVersion /*version*/) {
  ENkTransparentProxyCantBind::Throw(NkText::kTransparentProxyCannotBind);
}

bool TNkCustomTransparentProxy::AwaitIncoming(TNkIOHandler* /*handler*/, int /*timeout*/) {
  ENkTransparentProxyCantBind::Throw(NkText::kTransparentProxyCannotBind);
}

void TNkCustomTransparentProxy::SetChainedProxy(TNkCustomTransparentProxy* proxy) {
  // Walks the proposed chain; meeting this proxy means the link would close a cycle. Example: A
  // chains B, and B.SetChainedProxy(A) visits A, then A's chained B, which is this, so it raises
  // before anything changes. A null proxy skips the loop and clears the link.
  for (TNkCustomTransparentProxy* next = proxy; next != nullptr; next = next->chained_proxy_) {
    ENkTransparentProxyCircularLink::ThrowIf(next == this,
                                             FormatEnglish(NkText::kCircularLink, {ClassName()}));
  }
  chained_proxy_ = proxy;
  FreeNotification(proxy);
}

void TNkCustomTransparentProxy::ConnectHandlerToProxy(TNkIOHandlerSocket& handler) {
  ENkHostRequired::ThrowIf(host_.empty(), "");
  ENkPortRequired::ThrowIf(port_ == 0, "");
  const std::string host = handler.Host();
  const int port = handler.Port();
  const TNkIPVersion version = handler.IPVersion();
  // restore puts back the handler's own target and ends the bypass. It runs on success too, so
  // afterwards the handler still names the real target while its socket is connected to the proxy.
  const auto restore = [&] {
    handler.proxy_bypassed_ = false;
    handler.SetHost(host);
    handler.SetPort(port);
    handler.SetIPVersion(version);
  };
  // The bypass flag is set before Open so the handler connects to the address set below, not
  // through its own proxy setting.
  handler.proxy_bypassed_ = true;
  try {
    handler.SetHost(host_);
    handler.SetPort(port_);
    handler.SetIPVersion(ip_version_);
    handler.Open();
  } catch (...) {
    restore();
    try {
      handler.Close();
    } catch (...) {  // the connect failure is the one reported
    }
    throw;
  }
  restore();
}

void TNkCustomTransparentProxy::Notification(TComponent* component, TOperation operation) {
  TNkComponent::Notification(component, operation);
  // A destroyed chained proxy is forgotten so TunnelTo never follows a dangling pointer.
  if (operation == opRemove && component == chained_proxy_) {
    chained_proxy_ = nullptr;
  }
}

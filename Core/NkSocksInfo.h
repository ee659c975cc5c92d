// TNkSocksInfo: the SOCKS proxy in version 4, 4A or 5 (RFC 1928, with the
// user-name/password method of RFC 1929). Over a handler connected to the
// proxy it negotiates the tunnel to a target (connect), a listening tunnel
// (bind, then the incoming connection) and, in version 5, a datagram
// relay (UDP associate) whose control connection it owns. Version
// svNoSocks, the default, leaves it disabled. Used by the thread that
// drives the handler; no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "NkCustomTransparentProxy.h"

class TNkIOHandlerStack;

enum TSocksVersion { svNoSocks, svSocks4, svSocks4A, svSocks5 };
enum TSocksAuthentication { saNoAuthentication, saUsernamePassword };

class TNkSocksInfo : public TNkCustomTransparentProxy {
 public:
  // The longest host name a SOCKS 5 request carries (the request is built
  // in 255 bytes).
  static constexpr int kMaxHostNameLength = 248;
  // The longest user name or password of the user-name/password method.
  static constexpr int kMaxCredentialLength = 255;

  // Copying: Assign. Port 1080, svNoSocks, saNoAuthentication.
  explicit TNkSocksInfo(TComponent* owner = nullptr);
  ~TNkSocksInfo() override;

  // The base's settings and, from another TNkSocksInfo, Authentication and
  // Version.
  void Assign(const TPersistent& source) override;
  std::unique_ptr<TNkCustomTransparentProxy> NewOfSameClass(TComponent* owner) const override;

  // True for svSocks4, svSocks4A and svSocks5.
  bool IsEnabled() const override;

  // The connect of the Version over `handler` (nothing for svNoSocks).
  // SOCKS 4 resolves `host` here (IPv4); 4A and 5 pass a name on to the
  // proxy. Raises the ENkSocksError class of a refusal, ENkSocksError
  // classes for a host name or credentials too long to send (before
  // anything is sent), ENkSocksServerRespondError when a SOCKS 5 reply
  // does not come, and what the handler raises otherwise.
  void NegotiateTunnel(TNkIOHandler* handler, const std::string& host, int port,
                       TNkIPVersion version) override;

  // Connects `handler` (a socket handler) to the proxy and asks it to accept
  // one connection from `host`:`port`; the address the proxy listens on
  // becomes the local binding (IP, Port) of the handler's socket handle.
  // Nothing for svNoSocks.
  void RequestBind(TNkIOHandler* handler, const std::string& host, int port,
                   TNkIPVersion version) override;
  // After RequestBind: waits up to `timeout` ms for the proxy's second
  // reply; false when none came (and always for svNoSocks). Otherwise the
  // connecting peer becomes the handler's socket's RemoteIP / RemotePort
  // and the handler carries that connection: true. Raises as
  // NegotiateTunnel for a refusal.
  bool AwaitIncoming(TNkIOHandler* handler, int timeout) override;

  // SOCKS 5 only; svSocks4 and svSocks4A raise
  // ENkSocksUDPNotSupportedBySOCKSVersion "UDP is not support in this SOCKS
  // version.", svNoSocks does nothing (ReceiveRelayed gives 0).
  // OpenDatagramRelay opens the control connection to the proxy, asks for
  // a relay and connects `handle` (an allocated datagram socket of
  // IPVersion) to it; a failure closes the control connection.
  void OpenDatagramRelay(TNkSocketHandle& handle, const std::string& host, int port,
                         TNkIPVersion version) override;
  // Closes the control connection, which ends the relay.
  void CloseDatagramRelay(TNkSocketHandle& handle) override;
  // Waits up to `timeout` ms for one relayed datagram: its payload goes to
  // the start of `bytes` (at most bytes.size() bytes, the rest of a longer
  // one is lost) and its sender to `peer_ip` / `peer_port`; returns the
  // payload length. 0 with an empty peer when nothing came or the datagram
  // is too short for its header.
  int ReceiveRelayed(TNkSocketHandle& handle, TBytes& bytes, int timeout, std::string& peer_ip,
                     int& peer_port, TNkIPVersion version) override;
  // Sends `bytes` to `host`:`port` through the relay, in one datagram.
  void SendRelayed(TNkSocketHandle& handle, const std::string& host, int port, const TBytes& bytes,
                   TNkIPVersion version) override;

  TSocksAuthentication Authentication() const { return authentication_; }
  void SetAuthentication(TSocksAuthentication authentication) { authentication_ = authentication; }
  TSocksVersion Version() const { return version_; }
  void SetVersion(TSocksVersion version) { version_ = version; }

 private:
  // Sends a SOCKS 4 (4A) request with `command`.
  void Socks4Request(TNkIOHandler& handler, const std::string& host, int port, uint8_t command);
  // Raises the exception of a SOCKS 4 status other than "granted".
  static void CheckSocks4Status(uint8_t status);
  // Reads a SOCKS 4 reply, checks its status and gives its address.
  static void Socks4ReadReply(TNkIOHandler& handler, std::string& ip, int& port);
  // The method offer and, with saUsernamePassword, the credentials.
  void Socks5Negotiate(TNkIOHandler& handler);
  // A SOCKS 5 request; raises for a host name too long to carry.
  static TBytes Socks5Request(const std::string& host, int port, uint8_t command);
  // Reads a whole SOCKS 5 reply, checks its code and gives its address
  // (`version` stays as it is for a name, which is resolved here).
  static void Socks5ReadReply(TNkIOHandler& handler, std::string& ip, int& port,
                              TNkIPVersion& version);
  // SOCKS 4 and 4A raise ENkSocksUDPNotSupportedBySOCKSVersion; true for
  // SOCKS 5, false for svNoSocks.
  bool RelaysDatagrams() const;

  TSocksAuthentication authentication_ = saNoAuthentication;
  TSocksVersion version_ = svNoSocks;
  // The control connection of a datagram relay; made on first use.
  std::unique_ptr<TNkIOHandlerStack> relay_control_;
};

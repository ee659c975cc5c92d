// TNkTCPClientCustom: a TCP connection that opens its own outgoing
// connection. It keeps the target, the local binding wishes and the
// time-outs as settings, creates a default socket I/O handler when none is
// assigned (implicit: owned, and dropped again by a failed connect), passes
// every setting through to the handler and connects with status reports
// and OnConnected. TNkTCPClient is the same with its settings published.
// Used by one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "NkStack.h"
#include "NkTCPConnection.h"

class TNkTCPClientCustom : public TNkTCPConnection {
 public:
  // Copying: none (TObject).
  explicit TNkTCPClientCustom(TComponent* owner = nullptr);
  ~TNkTCPClientCustom() override;

  // The connection's handler write, then the settings are copied into the
  // new handler: Port, Host, ConnectTimeout, ReadTimeout and, for a socket
  // handler, BoundIP, BoundPort, BoundPortLow, BoundPortHigh, IPVersion,
  // OnBeforeBind and OnAfterBind.
  void SetIOHandler(TNkIOHandler* handler) override;

  // Connects to Host:Port: raises ENkAlreadyConnected "Already connected."
  // while connected, ENkHostRequired without a host, ENkPortRequired with
  // port 0; creates an implicit handler when none is assigned (it reports
  // its statuses to this client's OnStatus as it was at that moment);
  // copies every setting into the handler and opens it; tells the
  // handler's intercept; reports hsConnected; fires OnConnected. A failure
  // closes the handler, drops an implicit one, and passes on (name
  // resolution and refusal: ENkSocketError; time-out: ENkConnectTimeout).
  virtual void Connect();
  // Connect, then everything the peer sends until it closes; Disconnect in
  // every case.
  virtual std::string ConnectAndReadAll();

  // Settings. Writing one stores it and, with a handler assigned, writes it
  // into the handler at once (IPVersion, BoundIP and BoundPort only into a
  // socket handler; BoundPortLow, BoundPortHigh and Destination only on the
  // next assignment or Connect).
  const std::string& Host() const { return host_; }
  virtual void SetHost(const std::string& host);
  int Port() const { return port_; }
  virtual void SetPort(int port);
  TNkIPVersion IPVersion() const { return ip_version_; }
  virtual void SetIPVersion(TNkIPVersion version);
  const std::string& BoundIP() const { return bound_ip_; }
  void SetBoundIP(const std::string& ip);
  int BoundPort() const { return bound_port_; }
  void SetBoundPort(int port);
  int BoundPortLow() const { return bound_port_low_; }
  void SetBoundPortLow(int port) { bound_port_low_ = port; }
  int BoundPortHigh() const { return bound_port_high_; }
  void SetBoundPortHigh(int port) { bound_port_high_ = port; }
  // Milliseconds; 0 connects without a time limit.
  int ConnectTimeout() const { return connect_timeout_; }
  void SetConnectTimeout(int milliseconds);
  // Milliseconds; -1 waits without limit. Reads the handler's value when a
  // handler is assigned.
  int ReadTimeout() const;
  void SetReadTimeout(int milliseconds);
  // When not empty, given to the handler before Host and Port on Connect.
  const std::string& Destination() const { return destination_; }
  void SetDestination(const std::string& destination) { destination_ = destination; }

  // Fired after a successful connect.
  TNotifyEvent OnConnected;
  // Given to a socket handler's events of the same names when the handler
  // is assigned and on Connect.
  TNotifyEvent OnBeforeBind;
  TNotifyEvent OnAfterBind;

 protected:
  virtual void NotifyConnected();
  // A new handler of the default class, owned by this client.
  virtual std::unique_ptr<TNkIOHandler> CreateImplicitHandler();

 private:
  void CopySettingsInto(TNkIOHandler& handler);

  std::string host_;
  int port_ = 0;
  TNkIPVersion ip_version_ = Nk_IPv4;
  std::string bound_ip_;
  int bound_port_ = 0;
  int bound_port_low_ = 0;
  int bound_port_high_ = 0;
  int connect_timeout_ = 0;
  int read_timeout_ = -1;
  std::string destination_;
};

class TNkTCPClient : public TNkTCPClientCustom {
 public:
  using TNkTCPClientCustom::TNkTCPClientCustom;
};

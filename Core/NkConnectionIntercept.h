// TNkConnectionIntercept: an optional hook on an I/O handler that sees every
// block of bytes the handler sends or receives and may replace it, and is
// told when the connection it is attached to opens and closes. Intercepts
// form a chain through Intercept(); each one passes the call on to the next.
// Used by the thread that drives the handler (the handler's Close may run on
// another thread and then calls Disconnect there). The intercept is not
// owned by the handler; whoever creates it owns it.
#pragma once

#include <functional>

#include "NkComponent.h"
#include "NkGlobal.h"

class TNkConnectionIntercept;

using TNkInterceptNotifyEvent = std::function<void(TNkConnectionIntercept* ASender)>;
// ABuffer is the block of bytes; the handler may replace it.
using TNkInterceptStreamEvent =
    std::function<void(TNkConnectionIntercept* ASender, TBytes& ABuffer)>;

class TNkConnectionIntercept : public TNkBaseComponent {
 public:
  // Copying: none (TObject).
  explicit TNkConnectionIntercept(TComponent* owner = nullptr);
  ~TNkConnectionIntercept() override;

  // Remembers `connection` (not owned; forgotten when it is destroyed),
  // fires OnConnect, then passes the call to the chained intercept.
  virtual void Connect(TComponent* connection);
  // The chained intercept first, then OnDisconnect; then forgets the connection.
  virtual void Disconnect();
  // Received bytes: the chained intercept first, then OnReceive.
  virtual void Receive(TBytes& buffer);
  // Bytes to send: OnSend first, then the chained intercept.
  virtual void Send(TBytes& buffer);

  // The next intercept of the chain; not owned, cleared when it is
  // destroyed. Setting a chain that leads back to this intercept raises
  // ENkInterceptCircularLink "<class name>: Circular links are not allowed"
  // and leaves the setting unchanged.
  TNkConnectionIntercept* Intercept() const { return intercept_; }
  void SetIntercept(TNkConnectionIntercept* intercept);

  // The connection given to the last Connect, until Disconnect; null otherwise.
  TComponent* Connection() const { return connection_; }

  TNkInterceptNotifyEvent OnConnect;
  TNkInterceptNotifyEvent OnDisconnect;
  TNkInterceptStreamEvent OnReceive;
  TNkInterceptStreamEvent OnSend;

 protected:
  // Forgets a destroyed chained intercept or connection.
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TNkConnectionIntercept* intercept_ = nullptr;
  TComponent* connection_ = nullptr;
};

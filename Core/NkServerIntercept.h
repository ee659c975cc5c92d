// TNkServerIntercept: the source of one connection intercept per accepted
// connection. A server that has one asks it, on each connection's worker
// thread, for the intercept of that connection before OnConnect; the
// server's context owns what it answers and frees it when the connection
// ends. Abstract: a descendant decides what kind of intercept each
// connection gets. Assigned to a server by reference (not owned by it).
#pragma once

#include <memory>

#include "NkComponent.h"

class TNkConnectionIntercept;
class TNkTCPConnection;

class TNkServerIntercept : public TNkBaseComponent {
 public:
  // Copying: none (TObject).
  explicit TNkServerIntercept(TComponent* owner = nullptr);
  ~TNkServerIntercept() override;

  // Prepares the intercept source; called by its user before the first
  // InterceptFor.
  virtual void Init() = 0;
  // A new intercept for `AConnection`, or null for none. Called on the
  // connection's worker thread, concurrently for different connections;
  // the caller takes ownership.
  virtual std::unique_ptr<TNkConnectionIntercept> InterceptFor(TNkTCPConnection* AConnection) = 0;
};

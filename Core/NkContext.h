// TNkContext: one accepted connection of a TCP server as the task its
// worker thread runs. The server's listener thread makes it (it joins the
// server's list of live contexts), sets its three handlers and hands it to
// a worker; from then on only the worker uses it, apart from the
// deactivating thread, which may Disconnect its connection while holding
// the list's lock. The worker's thread owns it and frees it when the
// connection ends: the context leaves the list first, then frees its
// connection (and with it the connection's I/O handler).
#pragma once

#include <functional>
#include <memory>

#include "NkThread.h"

class TNkConnectionIntercept;
class TNkContext;
class TNkSocketHandle;
class TNkTCPConnection;

// The list of a server's live contexts (its LiveContexts).
using TNkContextList = TNkThreadSafeList<TNkContext>;

class TNkContext : public TNkTask {
 public:
  using THandler = std::function<void(TNkContext* AContext)>;
  using TRunHandler = std::function<bool(TNkContext* AContext)>;

  // Takes ownership of `connection` (see OwnsPeerConnection) and adds this
  // context to `contexts` (may be null), which must outlive it. `yarn` is
  // the yarn it runs on (not owned).
  TNkContext(std::unique_ptr<TNkTCPConnection> connection, TNkContextList* contexts,
             TNkYarn* yarn);
  // Leaves the list of live contexts (under its lock), then frees the
  // connection intercept and, when owned, the connection.
  ~TNkContext() override;

  TNkTCPConnection* PeerConnection() const { return peer_connection_; }
  // Whether the context frees its connection (true from construction).
  // Setting false hands the connection to the caller; true takes it back.
  bool OwnsPeerConnection() const { return owned_connection_ != nullptr; }
  void SetOwnsPeerConnection(bool owns);
  // The socket of the connection's socket I/O handler (its peer's RemoteIP
  // is the visitor's address), or null.
  TNkSocketHandle* PeerBinding() const;
  // The server's list of live contexts (not owned), or null.
  TNkContextList* ServerContexts() const { return server_contexts_; }

  // The intercept made for this connection by the server's intercept
  // source; owned. Takes ownership.
  TNkConnectionIntercept* ConnectionIntercept() const { return connection_intercept_.get(); }
  void SetConnectionIntercept(std::unique_ptr<TNkConnectionIntercept> intercept);

  // Set by the listener before the worker starts; each runs on the worker.
  THandler BeforeRunHandler;  // once, before the first step
  TRunHandler RunHandler;     // each step; false ends the connection's work
  THandler AfterRunHandler;   // once, after the last step (also after a failed one)

 protected:
  void BeforeRunHook() override;
  // RunHandler's answer; true when none is set.
  bool RunOnce() override;
  void AfterRunHook() override;

 private:
  TNkContextList* server_contexts_;
  TNkTCPConnection* peer_connection_;
  std::unique_ptr<TNkTCPConnection> owned_connection_;  // peer_connection_ when owned
  std::unique_ptr<TNkConnectionIntercept> connection_intercept_;
};

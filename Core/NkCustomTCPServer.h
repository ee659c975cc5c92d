// TNkCustomTCPServer: the multi-threaded TCP server, one thread per
// connection. Activating it binds one listening socket per binding and
// starts one listener thread per binding (TNkListenerThread); each accepted
// connection becomes a TNkContext with its own TNkTCPConnection, run on a
// worker thread of the scheduler, which calls ServeConnection until it
// answers false or the connection breaks. Deactivating stops the listeners,
// closes every live connection and returns once every worker has ended.
//
// Threads: the component (settings, Active) is driven by one thread, the
// activating and deactivating one; set everything while inactive. Events
// fire on the thread named with each. The HTTP server derives from this
// class; a descendant that overrides a connection step sets Active to false
// in its own destructor, before its overrides go.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "NkComponent.h"
#include "NkContext.h"
#include "NkSocketHandle.h"
#include "NkThread.h"

class TNkCustomTCPServer;
class TNkIOHandler;
class TNkListenerThread;
class TNkReply;
class TNkScheduler;
class TNkServerIntercept;
class TNkServerIOHandler;

using TNkServerThreadEvent = std::function<void(TNkContext* AContext)>;
using TNkServerThreadExceptionEvent =
    std::function<void(TNkContext* AContext, const std::exception& AException)>;
using TNkListenExceptionEvent =
    std::function<void(TNkListenerThread* AThread, const std::exception& AException)>;
// Makes the context of an accepted connection (ContextType); see TNkContext.
using TNkContextClass = std::function<std::unique_ptr<TNkContext>(
    std::unique_ptr<TNkTCPConnection> connection, TNkContextList* contexts, TNkYarn* yarn)>;

// One listening socket's thread: each step takes a worker from the
// scheduler, accepts one connection and hands it over (see RunStep). Made
// suspended by its server at activation, named "<server> Listener #<n>" and
// run at tpHighest; the server stops, waits for and frees it at
// deactivation. A step that fails is reported through the server's
// OnListenException; consecutive failures pause the listener, from
// kFirstPause doubling up to kLongestPause, so that an accept failing at
// once (no descriptor left) does not keep a core busy. An accepted
// connection ends the pauses.
class TNkListenerThread : public TNkThread {
 public:
  static constexpr std::chrono::milliseconds kFirstPause{5};
  static constexpr std::chrono::milliseconds kLongestPause{1000};

  // Created suspended and looping, without a name. Neither is owned.
  TNkListenerThread(TNkCustomTCPServer* server, TNkSocketHandle* binding);
  // Waits for the body to end.
  ~TNkListenerThread() override;

  // Also ends a pause at once. Thread-safe.
  void Terminate() override;

  TNkSocketHandle* ListenBinding() const { return listen_binding_; }
  TNkCustomTCPServer* OwnerServer() const { return owner_server_; }

  // Fired on this thread as it starts (the server's copy). Set before Start.
  TNkNotifyThreadEvent OnBeforeListenerRun;

 protected:
  void RunStarting() override;  // fires OnBeforeListenerRun
  void RunEnding() override;    // closes the listening socket
  // 1. A yarn from the scheduler. 2. The server I/O handler's Accept; none
  // means stopped: stop quietly. 3. A connection owning the new handler.
  // 4. With MaxConnections reached: RefuseConnection, Disconnect, done.
  // 5. A context of ContextType with the server's steps as its handlers;
  // ContextPrepared. 6. The scheduler starts the yarn with the context.
  // On failure everything made is freed, the unstarted worker ended, and
  // the failure reported and paused on.
  void RunStep() override;

 private:
  // Waits the current pause (ended early by Terminate), then doubles it.
  void PauseAfterFailure();

  TNkCustomTCPServer* owner_server_;
  TNkSocketHandle* listen_binding_;
  std::chrono::milliseconds pause_ = kFirstPause;  // used by this thread only
  std::mutex pause_lock_;
  std::condition_variable pause_ended_;  // notified by Terminate
};

class TNkCustomTCPServer : public TNkComponent {
 public:
  static constexpr int kDefaultListenQueue = 15;
  static constexpr int kDefaultTerminateWaitTime = 5000;

  // Copying: none (TObject).
  explicit TNkCustomTCPServer(TComponent* owner = nullptr);
  // Deactivates (errors ignored), frees an implicit IOHandler, the bindings
  // and the list of live contexts.
  ~TNkCustomTCPServer() override;

  // ---- Activity --------------------------------------------------------------------

  bool Active() const { return active_.load(std::memory_order_acquire); }
  // True: CheckReadyToActivate and StartListening; false: StopListening.
  // The current value again does nothing. While the component is designed
  // or loaded only the value is stored (Loaded applies a stored true).
  // Activation raises what failed (ENkCouldNotBindSocket for a busy port)
  // and leaves the server inactive with nothing listening. Deactivation
  // blocks until every worker has ended; never call it from one of this
  // server's threads (an event handler).
  virtual void SetActive(bool value);
  void Loaded() override;

  // ---- Settings (change them while inactive) -----------------------------------------

  // The listening addresses, one socket and listener each. Empty at
  // activation: one IPv4 binding on DefaultPort at any address, plus an
  // IPv6 one where the system has IPv6. SetBindings copies the items.
  TNkSocketHandles& Bindings() { return *bindings_; }
  void SetBindings(const TNkSocketHandles& bindings);
  // The port new bindings get (kept in Bindings).
  int DefaultPort() const { return bindings_->DefaultPort(); }
  void SetDefaultPort(int port) { bindings_->SetDefaultPort(port); }
  // Gives every connection an intercept, when set. Not owned; forgotten
  // when destroyed.
  TNkServerIntercept* Intercept() const { return intercept_; }
  virtual void SetIntercept(TNkServerIntercept* intercept);
  // Accepts the connections. Made at activation when none is set (then
  // owned, IOHandlerImplicit); an assigned one is not owned and is
  // forgotten when destroyed. Setting frees an implicit one and gives the
  // new one the current Scheduler.
  TNkServerIOHandler* IOHandler() const { return io_handler_; }
  virtual void SetIOHandler(TNkServerIOHandler* handler);
  bool IOHandlerImplicit() const { return io_handler_implicit_; }
  // Hands out the worker threads. Made at activation when none is set
  // (then owned, SchedulerImplicit, and freed at deactivation); an assigned
  // one is not owned and must stay alive while the server is active.
  // Setting while active raises ENkException "Cannot change the scheduler
  // while the server is Active."; otherwise it frees an implicit one and
  // gives the new one to the IOHandler.
  TNkScheduler* Scheduler() const { return scheduler_; }
  virtual void SetScheduler(TNkScheduler* scheduler);
  bool SchedulerImplicit() const { return scheduler_implicit_; }

  // Backlog of every listening socket.
  int ListenQueue() const { return listen_queue_; }
  void SetListenQueue(int value) { listen_queue_ = value; }
  // The most connections alive at once (0: no limit); a connection beyond
  // it is closed at once without a word.
  int MaxConnections() const { return max_connections_; }
  void SetMaxConnections(int value) { max_connections_ = value; }
  // Address reuse of the listening sockets (TNkReuseSocket).
  TNkReuseSocket ReuseSocket() const { return reuse_socket_; }
  void SetReuseSocket(TNkReuseSocket value) { reuse_socket_ = value; }
  // A published setting that nothing reads: deactivation waits for the
  // workers without a time limit.
  int TerminateWaitTime() const { return terminate_wait_time_; }
  void SetTerminateWaitTime(int value) { terminate_wait_time_ = value; }
  // Makes the context of each accepted connection; TNkContext by default.
  const TNkContextClass& ContextType() const { return context_type_; }
  void SetContextType(TNkContextClass value) { context_type_ = std::move(value); }

  // ---- State ---------------------------------------------------------------------------

  // The contexts of the connections alive now; a context joins as it is
  // made and leaves as it is freed. Lock it to walk it.
  TNkContextList& LiveContexts() { return *live_contexts_; }
  // The listener threads; null while inactive. For the activating thread.
  TNkThreadSafeList<TNkListenerThread>* Listeners() const { return listeners_.get(); }

  // ---- Events ----------------------------------------------------------------------------

  TNotifyEvent OnAfterBind;                      // activating thread, after binding
  TNkNotifyThreadEvent OnBeforeListenerRun;      // each listener thread, as it starts
  TNkServerThreadEvent OnBeforeConnect;          // not fired by the server itself
  TNkServerThreadEvent OnConnect;                // worker thread, as the connection starts
  TNkServerThreadEvent OnDisconnect;             // worker thread, as the connection ends
  TNkServerThreadEvent OnServe;                  // worker thread, each step (ServeConnection)
  TNkServerThreadExceptionEvent OnException;     // not fired by the server itself
  TNkListenExceptionEvent OnListenException;     // listener thread, a failed accept or set-up

 protected:
  friend class TNkListenerThread;

  // Called before StartListening; does nothing.
  virtual void CheckReadyToActivate() {}
  // A context set up and about to be started (listener thread); does nothing.
  virtual void ContextPrepared(TNkContext* /*AContext*/) {}
  // Worker thread, before the first step: attaches the Intercept's
  // intercept for the connection (and tells it Connect), then NotifyConnect.
  virtual void BeginConnection(TNkContext* AContext);
  // Worker thread, after the last step (also a failed one): NotifyDisconnect,
  // then tells the connection's intercept Disconnect and detaches it.
  virtual void EndConnection(TNkContext* AContext);
  virtual void NotifyAfterBind();                        // fires OnAfterBind
  virtual void NotifyBeforeConnect(TNkContext* AContext);  // fires OnBeforeConnect
  virtual void NotifyConnect(TNkContext* AContext);      // fires OnConnect
  virtual void NotifyDisconnect(TNkContext* AContext);   // fires OnDisconnect
  // One step of a connection (worker thread): fires OnServe, then answers
  // whether the connection is still connected (true: call again). OnServe
  // is expected to wait for its peer (a read); without one the step is
  // repeated at once until the peer closes.
  virtual bool ServeConnection(TNkContext* AContext);
  // A connection beyond MaxConnections, before it is closed (listener
  // thread); does nothing.
  virtual void RefuseConnection(TNkIOHandler* /*AIOHandler*/) {}
  // Writes the reply's formatted lines to the context's connection.
  virtual void SendGreetingReply(TNkContext* AContext, TNkReply& AReply);
  // Fires OnListenException (listener thread); a failing handler is ignored.
  virtual void NotifyListenException(TNkListenerThread* AThread, const std::exception& AException);
  // Binds every binding, then listens on each with its listener thread.
  virtual void StartListening();
  // Stops the listeners one by one, closes every live connection without a
  // word to the peer, waits until the scheduler's workers have all ended,
  // then frees an implicit scheduler.
  virtual void StopListening();
  // Forgets a destroyed Scheduler, IOHandler or Intercept.
  void Notification(TComponent* component, TOperation operation) override;

 private:
  void PrepareBindings();
  void CreateImplicitParts();
  void OpenBindings();
  void StartListeners();
  void CloseBindings();
  void StopListeners();
  void DisconnectLiveContexts();

  std::atomic<bool> active_{false};
  std::unique_ptr<TNkSocketHandles> bindings_;
  std::unique_ptr<TNkContextList> live_contexts_;
  std::unique_ptr<TNkThreadSafeList<TNkListenerThread>> listeners_;  // owns its items while active
  TNkServerIntercept* intercept_ = nullptr;
  TNkServerIOHandler* io_handler_ = nullptr;  // owned (a child component) when implicit
  TNkScheduler* scheduler_ = nullptr;         // owned (a child component) when implicit
  bool io_handler_implicit_ = false;
  bool scheduler_implicit_ = false;
  int listen_queue_ = kDefaultListenQueue;
  int max_connections_ = 0;
  TNkReuseSocket reuse_socket_ = rsOSDependent;
  int terminate_wait_time_ = kDefaultTerminateWaitTime;
  TNkContextClass context_type_;
};

#include "NkCustomTCPServer.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "NkConnectionIntercept.h"
#include "NkException.h"
#include "NkIOHandler.h"
#include "NkReply.h"
#include "NkResourceStrings.h"
#include "NkScheduler.h"
#include "NkSchedulerOfThreadDefault.h"
#include "NkServerIOHandlerStack.h"
#include "NkServerIntercept.h"
#include "NkStack.h"
#include "NkTCPConnection.h"

// ---------------------------------------------------------------------------
// TNkListenerThread

TNkListenerThread::TNkListenerThread(TNkCustomTCPServer* server, TNkSocketHandle* binding)
    : TNkThread(true, true), owner_server_(server), listen_binding_(binding) {}

TNkListenerThread::~TNkListenerThread() {
  try {
    TerminateAndWaitForBody();
  } catch (...) {
    // A destructor never throws.
  }
}

void TNkListenerThread::Terminate() {
  TNkThread::Terminate();
  // Taking the lock orders this with a pause that is about to begin: it
  // either sees the terminated flag or gets the notification.
  std::lock_guard<std::mutex> hold(pause_lock_);
  pause_ended_.notify_all();
}

void TNkListenerThread::RunStarting() {
  TNkThread::RunStarting();
  if (OnBeforeListenerRun) {
    OnBeforeListenerRun(this);
  }
}

void TNkListenerThread::RunEnding() {
  listen_binding_->Close();
  TNkThread::RunEnding();
}

void TNkListenerThread::RunStep() {
  TNkCustomTCPServer& server = *owner_server_;
  TNkScheduler& scheduler = *server.Scheduler();
  TNkYarn* yarn = nullptr;  // acquired and not started: ours to end
  try {
    yarn = scheduler.AcquireYarn();
    std::unique_ptr<TNkIOHandler> handler = server.IOHandler()->Accept(listen_binding_, this, yarn);
    if (handler == nullptr) {  // stopped while waiting
      Stop();
      scheduler.TerminateYarn(std::exchange(yarn, nullptr));
      return;
    }
    pause_ = kFirstPause;
    auto connection = std::make_unique<TNkTCPConnection>(nullptr);
    connection->AdoptIOHandler(std::move(handler));
    if (server.MaxConnections() > 0 &&
        !server.LiveContexts().HasFewerThan(server.MaxConnections())) {
      server.RefuseConnection(connection->IOHandler());
      connection->Disconnect(true);
      connection.reset();
      scheduler.TerminateYarn(std::exchange(yarn, nullptr));
      return;
    }
    std::unique_ptr<TNkContext> context =
        server.ContextType()(std::move(connection), &server.LiveContexts(), yarn);
    context->BeforeRunHandler = [&server](TNkContext* AContext) { server.BeginConnection(AContext); };
    context->RunHandler = [&server](TNkContext* AContext) { return server.ServeConnection(AContext); };
    context->AfterRunHandler = [&server](TNkContext* AContext) { server.EndConnection(AContext); };
    server.ContextPrepared(context.get());
    // The scheduler owns the context from here, also when the start fails
    // (ending the unstarted worker below then frees it).
    scheduler.StartYarn(yarn, std::move(context));
    yarn = nullptr;  // running: the worker frees it
  } catch (const std::exception& e) {
    if (yarn != nullptr) {
      try {
        scheduler.TerminateYarn(yarn);
      } catch (...) {
        // The failure being reported is the one that matters.
      }
    }
    server.NotifyListenException(this, e);
    PauseAfterFailure();
  }
}

void TNkListenerThread::PauseAfterFailure() {
  {
    std::unique_lock<std::mutex> hold(pause_lock_);
    pause_ended_.wait_for(hold, pause_, [this] { return Terminated(); });
  }
  pause_ = std::min(pause_ * 2, kLongestPause);
}

// ---------------------------------------------------------------------------
// TNkCustomTCPServer

TNkCustomTCPServer::TNkCustomTCPServer(TComponent* owner)
    : TNkComponent(owner),
      bindings_(std::make_unique<TNkSocketHandles>(this)),
      live_contexts_(std::make_unique<TNkContextList>()),
      context_type_([](std::unique_ptr<TNkTCPConnection> connection, TNkContextList* contexts,
                       TNkYarn* yarn) {
        return std::make_unique<TNkContext>(std::move(connection), contexts, yarn);
      }) {}

TNkCustomTCPServer::~TNkCustomTCPServer() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor never throws; deactivation has waited for what it could.
  }
  if (io_handler_implicit_) {
    delete std::exchange(io_handler_, nullptr);
    io_handler_implicit_ = false;
  }
}

void TNkCustomTCPServer::SetActive(bool value) {
  if (IsDesigning() || IsBeingLoaded()) {
    active_.store(value, std::memory_order_release);
    return;
  }
  if (value == Active()) {
    return;
  }
  if (value) {
    CheckReadyToActivate();
    StartListening();
  } else {
    StopListening();
  }
}

void TNkCustomTCPServer::Loaded() {
  TNkComponent::Loaded();
  if (Active()) {
    active_.store(false, std::memory_order_release);
    SetActive(true);
  }
}

void TNkCustomTCPServer::SetBindings(const TNkSocketHandles& bindings) { bindings_->Assign(bindings); }

void TNkCustomTCPServer::SetIntercept(TNkServerIntercept* intercept) {
  intercept_ = intercept;
  FreeNotification(intercept_);
}

void TNkCustomTCPServer::SetIOHandler(TNkServerIOHandler* handler) {
  if (io_handler_implicit_ && io_handler_ != handler) {
    io_handler_implicit_ = false;
    delete std::exchange(io_handler_, nullptr);
  }
  io_handler_ = handler;
  if (io_handler_ != nullptr) {
    FreeNotification(io_handler_);
    io_handler_->SetScheduler(scheduler_);
  }
}

void TNkCustomTCPServer::SetScheduler(TNkScheduler* scheduler) {
  ENkException::ThrowIf(Active() && !IsDesigning(), NkText::kCannotChangeSchedulerWhileActive);
  if (scheduler_implicit_ && scheduler_ != scheduler) {
    scheduler_implicit_ = false;
    delete std::exchange(scheduler_, nullptr);  // stops its workers first
  }
  scheduler_ = scheduler;
  FreeNotification(scheduler_);
  if (io_handler_ != nullptr) {
    io_handler_->SetScheduler(scheduler_);
  }
}

void TNkCustomTCPServer::Notification(TComponent* component, TOperation operation) {
  TNkComponent::Notification(component, operation);
  if (operation != opRemove || component == nullptr) {
    return;
  }
  if (component == scheduler_) {
    scheduler_ = nullptr;
    scheduler_implicit_ = false;
  }
  if (component == io_handler_) {
    io_handler_ = nullptr;
    io_handler_implicit_ = false;
  }
  if (component == intercept_) {
    intercept_ = nullptr;
  }
}

// ---- Activation --------------------------------------------------------------------

void TNkCustomTCPServer::StartListening() {
  PrepareBindings();
  CreateImplicitParts();
  try {
    OpenBindings();
    NotifyAfterBind();
    StartListeners();
  } catch (...) {
    // Nothing may stay open or running: close every socket (a bind that
    // failed leaves its own socket allocated too), then deactivate fully.
    CloseBindings();
    try {
      active_.store(true, std::memory_order_release);
      SetActive(false);
    } catch (...) {
      // The activation's failure is the one the caller hears of.
    }
    throw;
  }
  active_.store(true, std::memory_order_release);
}

void TNkCustomTCPServer::PrepareBindings() {
  if (bindings_->Count() != 0) {
    return;
  }
  bindings_->AddBinding();
  if (GlobalStack()->HasIPv6Protocol()) {
    bindings_->AddBinding()->SetIPVersion(Nk_IPv6);
  }
}

void TNkCustomTCPServer::CreateImplicitParts() {
  if (io_handler_ == nullptr) {
    SetIOHandler(new TNkServerIOHandlerStack(this));  // owned as a child component
    io_handler_implicit_ = true;
  }
  io_handler_->Init();
  if (scheduler_ == nullptr) {
    auto* scheduler = new TNkSchedulerOfThreadDefault(this);  // owned as a child component
    SetScheduler(scheduler);
    scheduler->SetName(Name() + "Scheduler");
    scheduler_implicit_ = true;
  }
  scheduler_->Init();
}

void TNkCustomTCPServer::OpenBindings() {
  for (int i = 0; i < bindings_->Count(); ++i) {
    TNkSocketHandle* binding = bindings_->BindingAt(i);
    binding->Allocate(NkSock::kStream, 0);
    binding->SetReuseSocket(reuse_socket_);
    binding->Bind();
  }
}

void TNkCustomTCPServer::StartListeners() {
  listeners_ = std::make_unique<TNkThreadSafeList<TNkListenerThread>>();
  listeners_->SetOwnsItems(true);
  for (int i = 0; i < bindings_->Count(); ++i) {
    TNkSocketHandle* binding = bindings_->BindingAt(i);
    binding->Listen(listen_queue_);
    // The listener tries accept first and waits only when nothing is
    // pending; a connection reset between the wait and the accept then
    // cannot block it either.
    binding->SetNonBlocking();
    auto listener = std::make_unique<TNkListenerThread>(this, binding);
    listener->SetThreadName(Name() + " Listener #" + std::to_string(i + 1));
    listener->OnBeforeListenerRun = OnBeforeListenerRun;
    listener->SetPriority(tpHighest);
    listeners_->Add(listener.get());
    listener.release()->Start();  // the list owns it now
  }
}

void TNkCustomTCPServer::CloseBindings() {
  for (int i = bindings_->Count() - 1; i >= 0; --i) {
    bindings_->BindingAt(i)->Close();
  }
}

// ---- Deactivation ------------------------------------------------------------------

void TNkCustomTCPServer::StopListening() {
  active_.store(false, std::memory_order_release);
  std::exception_ptr failure;
  try {
    StopListeners();
    DisconnectLiveContexts();
    if (scheduler_ != nullptr) {
      scheduler_->StopAllYarns();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (scheduler_implicit_) {
    SetScheduler(nullptr);  // its destruction stops any worker left
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

void TNkCustomTCPServer::StopListeners() {
  if (listeners_ == nullptr) {
    return;
  }
  {
    TThreadListLock<TNkListenerThread> hold(*listeners_);
    std::vector<TNkListenerThread*>& listeners = hold.Items();
    // One after the other: the socket's close ends a wait at once, so each
    // listener is gone before the next one is stopped.
    while (!listeners.empty()) {
      std::unique_ptr<TNkListenerThread> listener(listeners.front());
      listeners.erase(listeners.begin());
      listener->Terminate();
      listener->ListenBinding()->Close();
      listener->WaitFor();
    }
  }
  listeners_.reset();
}

void TNkCustomTCPServer::DisconnectLiveContexts() {
  // A context leaves the list before it frees its connection, so every
  // listed connection is alive while the lock is held. Closing it ends its
  // worker's blocked wait; the worker then ends, firing OnDisconnect.
  TThreadListLock<TNkContext> hold(*live_contexts_);
  for (TNkContext* context : hold.Items()) {
    if (context->PeerConnection() != nullptr) {
      context->PeerConnection()->Disconnect(false);
    }
  }
}

// ---- Connection steps --------------------------------------------------------------

void TNkCustomTCPServer::BeginConnection(TNkContext* AContext) {
  TNkTCPConnection* connection = AContext->PeerConnection();
  if (intercept_ != nullptr && connection != nullptr && connection->IOHandler() != nullptr) {
    std::unique_ptr<TNkConnectionIntercept> intercept = intercept_->InterceptFor(connection);
    TNkIOHandler* handler = connection->IOHandler();
    {
      // The deactivating thread closes listed connections under this lock,
      // and a close reads the handler's intercept.
      TThreadListLock<TNkContext> hold(*live_contexts_);
      handler->SetIntercept(intercept.get());
      AContext->SetConnectionIntercept(std::move(intercept));
    }
    if (handler->Intercept() != nullptr) {
      handler->Intercept()->Connect(connection);
    }
  }
  NotifyConnect(AContext);
}

void TNkCustomTCPServer::EndConnection(TNkContext* AContext) {
  NotifyDisconnect(AContext);
  TNkTCPConnection* connection = AContext->PeerConnection();
  TNkIOHandler* handler = connection != nullptr ? connection->IOHandler() : nullptr;
  if (handler == nullptr || handler->Intercept() == nullptr) {
    return;
  }
  // Under the list's lock for the reason given in BeginConnection.
  TThreadListLock<TNkContext> hold(*live_contexts_);
  handler->Intercept()->Disconnect();
  handler->SetIntercept(nullptr);
  AContext->SetConnectionIntercept(nullptr);
}

void TNkCustomTCPServer::NotifyAfterBind() {
  if (OnAfterBind) {
    OnAfterBind(this);
  }
}

void TNkCustomTCPServer::NotifyBeforeConnect(TNkContext* AContext) {
  if (OnBeforeConnect) {
    OnBeforeConnect(AContext);
  }
}

void TNkCustomTCPServer::NotifyConnect(TNkContext* AContext) {
  if (OnConnect) {
    OnConnect(AContext);
  }
}

void TNkCustomTCPServer::NotifyDisconnect(TNkContext* AContext) {
  if (OnDisconnect) {
    OnDisconnect(AContext);
  }
}

bool TNkCustomTCPServer::ServeConnection(TNkContext* AContext) {
  if (OnServe) {
    OnServe(AContext);
  }
  return AContext->PeerConnection() != nullptr && AContext->PeerConnection()->Connected();
}

void TNkCustomTCPServer::SendGreetingReply(TNkContext* AContext, TNkReply& AReply) {
  AContext->PeerConnection()->IOHandler()->WriteLines(AReply.FormattedReply());
}

void TNkCustomTCPServer::NotifyListenException(TNkListenerThread* AThread,
                                               const std::exception& AException) {
  if (!OnListenException) {
    return;
  }
  try {
    OnListenException(AThread, AException);
  } catch (...) {
    // The listener must go on accepting whatever its handler does.
  }
}

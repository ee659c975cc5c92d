#include "NkContext.h"

#include "NkConnectionIntercept.h"
#include "NkIOHandlerSocket.h"
#include "NkTCPConnection.h"

TNkContext::TNkContext(std::unique_ptr<TNkTCPConnection> connection, TNkContextList* contexts,
                       TNkYarn* yarn)
    : TNkTask(yarn),
      server_contexts_(contexts),
      peer_connection_(connection.get()),
      owned_connection_(std::move(connection)) {
  if (server_contexts_ != nullptr) {
    server_contexts_->Add(this);
  }
}

TNkContext::~TNkContext() {
  // Leaving the list first lets the deactivating thread close every listed
  // connection while it holds the list's lock: once this context is out,
  // nobody else touches its connection.
  if (server_contexts_ != nullptr) {
    server_contexts_->Remove(this);
  }
  owned_connection_.reset();
  connection_intercept_.reset();
}

void TNkContext::SetOwnsPeerConnection(bool owns) {
  if (owns == OwnsPeerConnection()) {
    return;
  }
  if (owns) {
    owned_connection_.reset(peer_connection_);
  } else {
    (void)owned_connection_.release();  // the caller takes it over
  }
}

TNkSocketHandle* TNkContext::PeerBinding() const {
  if (peer_connection_ == nullptr || peer_connection_->SocketIOHandler() == nullptr) {
    return nullptr;
  }
  return peer_connection_->SocketIOHandler()->SocketHandle();
}

void TNkContext::SetConnectionIntercept(std::unique_ptr<TNkConnectionIntercept> intercept) {
  connection_intercept_ = std::move(intercept);
}

void TNkContext::BeforeRunHook() {
  if (BeforeRunHandler) {
    BeforeRunHandler(this);
  }
}

bool TNkContext::RunOnce() { return !RunHandler || RunHandler(this); }

void TNkContext::AfterRunHook() {
  if (AfterRunHandler) {
    AfterRunHandler(this);
  }
}

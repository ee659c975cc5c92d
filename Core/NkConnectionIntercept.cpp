/*
 * Passes connection events along a singly linked chain of intercepts, firing this one's handler
 * and calling the next. Receive runs the chained intercept before OnReceive, while Send runs
 * OnSend first. Inbound bytes are therefore changed from the far end of the chain inward, and
 * outbound bytes from this end outward. Notification clears the chain and connection pointers when
 * those components are freed.
 */
#include "NkConnectionIntercept.h"

#include "NkException.h"
#include "NkResourceStrings.h"

TNkConnectionIntercept::TNkConnectionIntercept(TComponent* owner) : TNkBaseComponent(owner) {}

TNkConnectionIntercept::~TNkConnectionIntercept() = default;

void TNkConnectionIntercept::Connect(TComponent* connection) {
  // Registers only on change, so a repeated Connect to the same connection adds no notification.
  if (connection_ != connection) {
    connection_ = connection;
    FreeNotification(connection);
  }
  if (OnConnect) {
    OnConnect(this);
  }
  if (intercept_ != nullptr) {
    intercept_->Connect(connection);
  }
}

void TNkConnectionIntercept::Disconnect() {
  if (intercept_ != nullptr) {
    intercept_->Disconnect();
  }
  if (OnDisconnect) {
    OnDisconnect(this);
  }
  connection_ = nullptr;
}

void TNkConnectionIntercept::Receive(TBytes& buffer) {
  if (intercept_ != nullptr) {
    intercept_->Receive(buffer);
  }
  if (OnReceive) {
    OnReceive(this, buffer);
  }
}

void TNkConnectionIntercept::Send(TBytes& buffer) {
  if (OnSend) {
    OnSend(this, buffer);
  }
  if (intercept_ != nullptr) {
    intercept_->Send(buffer);
  }
}

void TNkConnectionIntercept::SetIntercept(TNkConnectionIntercept* intercept) {
  // Walks the proposed chain before assigning anything. Finding this intercept anywhere in it
  // would make the forwarding recurse without end.
  for (TNkConnectionIntercept* next = intercept; next != nullptr; next = next->intercept_) {
    ENkInterceptCircularLink::ThrowIf(next == this,
                                      FormatEnglish(NkText::kCircularLink, {ClassName()}));
  }
  intercept_ = intercept;
  FreeNotification(intercept);
}

void TNkConnectionIntercept::Notification(TComponent* component, TOperation operation) {
  TNkBaseComponent::Notification(component, operation);
  if (operation != opRemove) {
    return;
  }
  if (component == intercept_) {
    intercept_ = nullptr;
  }
  if (component == connection_) {
    connection_ = nullptr;
  }
}

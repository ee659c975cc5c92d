/*
 * Manages which I/O handler a connection uses and whether it frees it, keeping io_handler_,
 * owned_handler_ and socket_io_handler_ in step through SetIOHandler, AdoptIOHandler,
 * SetOwnsIOHandler and Notification. Disconnect funnels into CloseHandler, which reports statuses
 * only for an open handler. The reply operations read lines through the handler into last_reply_
 * and check its code against an allowed set, raising the reply as an error when the code is not
 * allowed.
 */
#include "NkTCPConnection.h"

#include <algorithm>
#include <utility>

#include "NkIOHandler.h"
#include "NkIOHandlerSocket.h"
#include "NkResourceStrings.h"

TNkTCPConnection::TNkTCPConnection(TComponent* owner)
    : TNkComponent(owner),
      greeting_reply_(std::make_unique<TNkReplyRFC>()),
      last_reply_(std::make_unique<TNkReplyRFC>()) {}

TNkTCPConnection::~TNkTCPConnection() {
  try {
    if (io_handler_ != nullptr) {
      io_handler_->Close();
    }
  } catch (...) {  // a destructor never throws
  }
  try {
    // The qualified call runs this class's version, which frees an owned handler and unhooks a
    // borrowed one.
    TNkTCPConnection::SetIOHandler(nullptr);
  } catch (...) {
  }
}

void TNkTCPConnection::SetIOHandler(TNkIOHandler* handler) {
  if (handler == io_handler_) {
    return;
  }
  if (owned_handler_ != nullptr) {
    // The pointers are cleared before the owned handler is destroyed, so a removal notification it
    // sends finds nothing to forget and the borrowed-handler branch below is skipped.
    std::unique_ptr<TNkIOHandler> doomed = std::move(owned_handler_);
    io_handler_ = nullptr;
    socket_io_handler_ = nullptr;
    doomed.reset();
  }
  if (io_handler_ != nullptr) {
    io_handler_->SetWorkRelay(nullptr);
    RemoveFreeNotification(io_handler_);
  }
  io_handler_ = handler;
  socket_io_handler_ = dynamic_cast<TNkIOHandlerSocket*>(handler);
  if (handler != nullptr) {
    handler->SetWorkRelay(this);
    FreeNotification(handler);
  }
}

void TNkTCPConnection::AdoptIOHandler(std::unique_ptr<TNkIOHandler> handler) {
  // Order matters: SetIOHandler frees whatever owned_handler_ holds, so taking ownership first
  // would destroy the new handler.
  SetIOHandler(handler.get());
  owned_handler_ = std::move(handler);
}

void TNkTCPConnection::SetOwnsIOHandler(bool owns) {
  if (!owns) {
    (void)owned_handler_.release();  // the handler stays; someone else frees it
  } else if (owned_handler_ == nullptr && io_handler_ != nullptr) {
    owned_handler_.reset(io_handler_);
  }
}

bool TNkTCPConnection::Connected() { return io_handler_ != nullptr && io_handler_->Connected(); }

void TNkTCPConnection::Disconnect(bool notify_peer) {
  try {
    if (notify_peer && Connected()) {
      NotifyPeerOfDisconnect();
    }
  } catch (...) {
    // The handler is closed even when the protocol's goodbye fails.
    CloseHandler();
    throw;
  }
  CloseHandler();
}

void TNkTCPConnection::CloseHandler() {
  // An absent or already closed handler reports no statuses, so a second Disconnect is silent.
  if (io_handler_ == nullptr || !io_handler_->IsOpen()) {
    return;
  }
  ReportStatus(hsDisconnecting);
  io_handler_->Close();
  NotifyDisconnected();
  ReportStatus(hsDisconnected);
}

void TNkTCPConnection::CheckPeerClosed(bool raise) {
  if (io_handler_ != nullptr) {
    io_handler_->DetectDisconnect(raise, false);
  } else {
    ENkException::ThrowIf(raise, NkText::kNotConnectedPeer);
  }
}

void TNkTCPConnection::RequireIOHandler() const {
  ENkNotConnected::ThrowIf(io_handler_ == nullptr, NkText::kNotConnected);
}

void TNkTCPConnection::ReadReply() {
  RequireIOHandler();
  TStringList lines;
  lines.Add(io_handler_->ReadNonBlankLine());
  // Each added line is tested in turn; a reply whose first line is also its last reads exactly one
  // line.
  while (!last_reply_->IsLastLine(lines[lines.Count() - 1])) {
    lines.Add(io_handler_->ReadLine());
  }
  last_reply_->SetFormattedReply(lines);
}

int16_t TNkTCPConnection::AwaitReplyCode(const std::vector<int16_t>& allowed) {
  ReadReply();
  return CheckReplyCode(static_cast<int16_t>(last_reply_->NumericCode()), allowed);
}

std::string TNkTCPConnection::AwaitReplyText(const std::string& allowed) {
  ReadReply();
  return CheckReplyText(last_reply_->Code(), allowed);
}

int16_t TNkTCPConnection::CheckReplyCode(int16_t code, const std::vector<int16_t>& allowed) {
  // For example, allowed {220, 250} with code 550 raises; an empty list accepts every code.
  if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), code) == allowed.end()) {
    RaiseLastReply();
  }
  return code;
}

std::string TNkTCPConnection::CheckReplyText(const std::string& code,
                                             const std::string& allowed) {
  if (!allowed.empty() && !SameTextLocale(code, allowed)) {
    RaiseLastReply();
  }
  return code;
}

void TNkTCPConnection::RaiseLastReply() { last_reply_->RaiseAsError(); }

void TNkTCPConnection::RaiseLastReplyAs(TNkExceptionClass exception_class) {
  const TStringList& text = last_reply_->Text();
  std::string message;
  for (int i = 0; i < text.Count(); ++i) {
    // Lines a and b give a, CR LF, b: a separator only between lines.
    message += (i > 0 ? "\r\n" : "") + text[i];
  }
  exception_class->raise(message);
}

int16_t TNkTCPConnection::SendCommand(std::string command, const std::vector<int16_t>& allowed) {
  RequireIOHandler();
  PrepareCommand(command);
  io_handler_->WriteLine(command);
  return AwaitReplyCode(allowed);
}

void TNkTCPConnection::NotifyDisconnected() {
  if (OnDisconnected) {
    OnDisconnected(this);
  }
}

void TNkTCPConnection::NotifyPeerOfDisconnect() {}

void TNkTCPConnection::PrepareCommand(std::string& /*command*/) {}

void TNkTCPConnection::Notification(TComponent* component, TOperation operation) {
  TNkComponent::Notification(component, operation);
  if (operation == opRemove && component != nullptr && component == io_handler_) {
    (void)owned_handler_.release();  // destroyed by someone else
    io_handler_ = nullptr;
    socket_io_handler_ = nullptr;
  }
}

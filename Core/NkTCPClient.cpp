/*
 * Keeps a client's connection settings and copies them into its I/O handler whenever one is
 * assigned and again on each Connect, so the handler opens with the latest values. Connect checks
 * the target, creates and owns a default handler when none is assigned, opens it, tells the
 * intercept and reports success; a failure closes the handler and drops an implicit one. Each
 * setter stores its value and, when a handler exists, writes it through at once.
 */
#include "NkTCPClient.h"

#include "NkConnectionIntercept.h"
#include "NkIOHandler.h"
#include "NkIOHandlerSocket.h"
#include "NkResourceStrings.h"

TNkTCPClientCustom::TNkTCPClientCustom(TComponent* owner) : TNkTCPConnection(owner) {}

TNkTCPClientCustom::~TNkTCPClientCustom() = default;

void TNkTCPClientCustom::SetIOHandler(TNkIOHandler* handler) {
  // The base write comes first so that IOHandler and SocketIOHandler already point at the new
  // handler; a null handler gets no settings.
  TNkTCPConnection::SetIOHandler(handler);
  if (handler != nullptr) {
    CopySettingsInto(*handler);
  }
}

void TNkTCPClientCustom::CopySettingsInto(TNkIOHandler& handler) {
  handler.SetPort(port_);
  handler.SetHost(host_);
  handler.SetConnectTimeout(connect_timeout_);
  handler.SetReadTimeout(read_timeout_);
  // Binding and IP-version settings exist only on socket handlers; other handler classes get just
  // the target and time-outs.
  if (auto* socket = dynamic_cast<TNkIOHandlerSocket*>(&handler)) {
    socket->SetBoundIP(bound_ip_);
    socket->SetBoundPort(bound_port_);
    socket->SetBoundPortLow(bound_port_low_);
    socket->SetBoundPortHigh(bound_port_high_);
    socket->SetIPVersion(ip_version_);
    socket->OnBeforeBind = OnBeforeBind;
    socket->OnAfterBind = OnAfterBind;
  }
}

void TNkTCPClientCustom::Connect() {
  ENkAlreadyConnected::ThrowIf(Connected(), NkText::kAlreadyConnected);
  ENkHostRequired::ThrowIf(host_.empty(), "");
  ENkPortRequired::ThrowIf(port_ == 0, "");
  if (IOHandler() == nullptr) {
    AdoptIOHandler(CreateImplicitHandler());
    // OnStatus is copied by value, so a later change to this client's OnStatus does not reach this
    // handler.
    IOHandler()->OnStatus = OnStatus;
  }
  TNkIOHandler* handler = IOHandler();
  try {
    if (!destination_.empty()) {
      // Set before CopySettingsInto so that Host and Port are written after the destination.
      handler->SetDestination(destination_);
    }
    CopySettingsInto(*handler);
    handler->Open();
    if (handler->Intercept() != nullptr) {
      handler->Intercept()->Connect(this);
    }
    ReportStatus(hsConnected, {host_});
    NotifyConnected();
  } catch (...) {
    // Close errors are swallowed so the rethrow reports the original connect failure.
    try {
      handler->Close();
    } catch (...) {  // the connect failure is the one reported
    }
    // SetIOHandler (null) frees an owned handler, so the next Connect creates a fresh one; a
    // handler assigned from outside stays assigned.
    if (OwnsIOHandler()) {
      SetIOHandler(nullptr);
    }
    throw;
  }
}

std::string TNkTCPClientCustom::ConnectAndReadAll() {
  Connect();
  std::string text;
  try {
    text = IOHandler()->ReadUntilClosed();
  } catch (...) {
    Disconnect();
    throw;
  }
  Disconnect();
  return text;
}

void TNkTCPClientCustom::SetHost(const std::string& host) {
  host_ = host;
  if (IOHandler() != nullptr) {
    IOHandler()->SetHost(host);
  }
}

void TNkTCPClientCustom::SetPort(int port) {
  port_ = port;
  if (IOHandler() != nullptr) {
    IOHandler()->SetPort(port);
  }
}

void TNkTCPClientCustom::SetIPVersion(TNkIPVersion version) {
  ip_version_ = version;
  if (SocketIOHandler() != nullptr) {
    SocketIOHandler()->SetIPVersion(version);
  }
}

void TNkTCPClientCustom::SetBoundIP(const std::string& ip) {
  bound_ip_ = ip;
  if (SocketIOHandler() != nullptr) {
    SocketIOHandler()->SetBoundIP(ip);
  }
}

void TNkTCPClientCustom::SetBoundPort(int port) {
  bound_port_ = port;
  if (SocketIOHandler() != nullptr) {
    SocketIOHandler()->SetBoundPort(port);
  }
}

void TNkTCPClientCustom::SetConnectTimeout(int milliseconds) {
  connect_timeout_ = milliseconds;
  if (IOHandler() != nullptr) {
    IOHandler()->SetConnectTimeout(milliseconds);
  }
}

int TNkTCPClientCustom::ReadTimeout() const {
  // While a handler is assigned its value wins, since it can be changed on the handler directly.
  return IOHandler() != nullptr ? IOHandler()->ReadTimeout() : read_timeout_;
}

void TNkTCPClientCustom::SetReadTimeout(int milliseconds) {
  read_timeout_ = milliseconds;
  if (IOHandler() != nullptr) {
    IOHandler()->SetReadTimeout(milliseconds);
  }
}

void TNkTCPClientCustom::NotifyConnected() {
  if (OnConnected) {
    OnConnected(this);
  }
}

std::unique_ptr<TNkIOHandler> TNkTCPClientCustom::CreateImplicitHandler() {
  return TNkIOHandler::CreateDefaultHandler(this);
}

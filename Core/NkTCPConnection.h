// TNkTCPConnection: one TCP conversation as the protocols see it. It uses
// an I/O handler for all its bytes, owned (a client's implicit handler, a
// server's accepted one) or only referenced; answers whether it is
// connected; disconnects in a fixed order with status reports and
// OnDisconnected; relays the handler's work progress to its own events; and
// carries the command and reply operations of line-based protocols.
//
// Threads: one thread drives a connection. A server may call Disconnect
// from its own thread while the driving thread is blocked in a read; the
// handler's close ends that read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "NkComponent.h"
#include "NkException.h"
#include "NkReply.h"

class TNkIOHandler;
class TNkIOHandlerSocket;

class TNkTCPConnection : public TNkComponent {
 public:
  // Copying: none (TObject).
  explicit TNkTCPConnection(TComponent* owner = nullptr);
  // Closes the handler (errors ignored), frees an owned one, then the replies.
  ~TNkTCPConnection() override;

  // ---- The handler -------------------------------------------------------------------

  // The handler in use, or null. Setting another one frees the current one
  // if it is owned (a borrowed one stays alive and stops relaying its work
  // here), makes this connection the new handler's work relay and watches
  // it: a handler destroyed elsewhere is forgotten. The new handler is not
  // owned until SetOwnsIOHandler (true).
  TNkIOHandler* IOHandler() const { return io_handler_; }
  virtual void SetIOHandler(TNkIOHandler* handler);
  // SetIOHandler (handler), taking ownership of it.
  void AdoptIOHandler(std::unique_ptr<TNkIOHandler> handler);
  // True when the connection frees its handler. Setting true takes
  // ownership of the current handler, which must have been made with new
  // and be owned by no other object than possibly its owner component.
  bool OwnsIOHandler() const { return owned_handler_ != nullptr; }
  void SetOwnsIOHandler(bool owns);
  // The handler as a socket handler when it is one, else null.
  TNkIOHandlerSocket* SocketIOHandler() const { return socket_io_handler_; }

  // ---- Connection state ------------------------------------------------------------

  // The handler's Connected; false without a handler. A reset connection
  // raises its socket error.
  virtual bool Connected();
  // With `notify_peer` and while connected, NotifyPeerOfDisconnect; then, in
  // every case, if the handler is open: hsDisconnecting, the handler's
  // Close, NotifyDisconnected, hsDisconnected. A closed handler reports
  // nothing. A failed peer notification passes on after the close.
  virtual void Disconnect(bool notify_peer = true);
  // With a handler, its DetectDisconnect (`raise`, false); without one,
  // with `raise`, ENkException "Not Connected".
  virtual void CheckPeerClosed(bool raise = true);
  // ENkNotConnected "Not connected." without a handler.
  void RequireIOHandler() const;

  // ---- Commands and replies ----------------------------------------------------------

  // Reads one reply into LastReply: the first non-blank line, then lines
  // until LastReply sees its last one. ENkNotConnected without a handler.
  virtual void ReadReply();
  // ReadReply, then CheckReplyCode with LastReply's numeric code.
  virtual int16_t AwaitReplyCode(const std::vector<int16_t>& allowed = {});
  // ReadReply, then CheckReplyText with LastReply's code.
  virtual std::string AwaitReplyText(const std::string& allowed = "");
  // Returns `code` when `allowed` is empty or holds it; otherwise
  // RaiseLastReply.
  virtual int16_t CheckReplyCode(int16_t code, const std::vector<int16_t>& allowed);
  // Returns `code` when `allowed` is empty or equals it ignoring ASCII case;
  // otherwise RaiseLastReply.
  virtual std::string CheckReplyText(const std::string& code, const std::string& allowed);
  // LastReply's RaiseAsError (ENkReplyRFCError for the RFC reply).
  virtual void RaiseLastReply();
  // Raises `exception_class` with LastReply's text lines joined by CR LF.
  [[noreturn]] virtual void RaiseLastReplyAs(TNkExceptionClass exception_class);
  // Sends `command` as one line and awaits a reply with an allowed code
  // (empty: any); returns the code. ENkNotConnected without a handler.
  virtual int16_t SendCommand(std::string command, const std::vector<int16_t>& allowed = {});

  // The reply read last, and the record of a server greeting (not filled here).
  TNkReply& LastReply() { return *last_reply_; }
  TNkReply& GreetingReply() { return *greeting_reply_; }

  TNotifyEvent OnDisconnected;

 protected:
  // Fires OnDisconnected.
  virtual void NotifyDisconnected();
  // A protocol's goodbye before disconnecting; does nothing here.
  virtual void NotifyPeerOfDisconnect();
  // Sees (and may change) a command before it is sent; does nothing here.
  virtual void PrepareCommand(std::string& command);
  // Forgets a handler destroyed elsewhere.
  void Notification(TComponent* component, TOperation operation) override;

 private:
  void CloseHandler();

  std::unique_ptr<TNkReply> greeting_reply_;
  TNkIOHandler* io_handler_ = nullptr;
  std::unique_ptr<TNkIOHandler> owned_handler_;  // io_handler_ when owned, else null
  std::unique_ptr<TNkReply> last_reply_;
  TNkIOHandlerSocket* socket_io_handler_ = nullptr;
};

// TNkServerIOHandlerSocket: the server I/O handler of TCP sockets. Accept
// waits on a listening socket in slices of kAcceptWaitMs, so that a stopped
// listener is noticed within one slice (at once when its socket is closed),
// and takes the connection into a new per-connection socket I/O handler of
// IOHandlerSocketClass. TNkServerIOHandlerStack (NkServerIOHandlerStack.h)
// sets that class to TNkIOHandlerStack. Threads as TNkServerIOHandler.
#pragma once

#include <functional>
#include <memory>

#include "NkServerIOHandler.h"

class TNkIOHandlerSocket;

// Makes a new per-connection socket I/O handler with the given owner.
using TNkIOHandlerSocketClass = std::function<std::unique_ptr<TNkIOHandlerSocket>(TComponent* AOwner)>;

class TNkServerIOHandlerSocket : public TNkServerIOHandler {
 public:
  // The longest single wait for a connection before the listener's stop
  // request is checked again.
  static constexpr int kAcceptWaitMs = 250;

  // Copying: none (TObject).
  explicit TNkServerIOHandlerSocket(TComponent* owner = nullptr);
  ~TNkServerIOHandlerSocket() override;

  // Opens a new handler of IOHandlerSocketClass (which must be set), waits
  // until `binding` has a connection or `listener_thread` is stopped, and
  // accepts it into the handler; then PrepareAccepted. Null when stopped.
  // A connection lost before it could be taken is skipped silently; any
  // other failed accept (for example no descriptor left) raises its
  // ENkSocketError, so that the listener reports it and can pause.
  std::unique_ptr<TNkIOHandler> Accept(TNkSocketHandle* binding, TNkThread* listener_thread,
                                       TNkYarn* yarn) override;

  // The class of the per-connection handlers; empty in this class.
  const TNkIOHandlerSocketClass& IOHandlerSocketClass() const { return io_handler_socket_class_; }
  void SetIOHandlerSocketClass(TNkIOHandlerSocketClass value) {
    io_handler_socket_class_ = std::move(value);
  }

 private:
  TNkIOHandlerSocketClass io_handler_socket_class_;
};

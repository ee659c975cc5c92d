// TNkServerIOHandler: what a TCP server accepts connections through. Its
// listener threads call Accept, which waits on one listening socket and
// answers the I/O handler of the next connection. The base accepts nothing;
// TNkServerIOHandlerSocket (NkServerIOHandlerSocket.h) accepts TCP sockets.
// A server makes one for itself at activation when none is assigned.
// Settings are changed while the server is inactive; Accept runs on
// several listener threads at once and must not change the handler.
#pragma once

#include <memory>

#include "NkComponent.h"

class TNkIOHandler;
class TNkScheduler;
class TNkSocketHandle;
class TNkThread;
class TNkYarn;

class TNkServerIOHandler : public TNkComponent {
 public:
  // Copying: none (TObject).
  explicit TNkServerIOHandler(TComponent* owner = nullptr);
  ~TNkServerIOHandler() override;

  // Waits for a connection on the listening socket `binding` on behalf of
  // `listener_thread`, whose worker-to-be is `yarn`, and answers its new,
  // open I/O handler (the caller takes ownership). Null when the listener
  // was stopped meanwhile. The base answers null.
  virtual std::unique_ptr<TNkIOHandler> Accept(TNkSocketHandle* binding, TNkThread* listener_thread,
                                               TNkYarn* yarn);
  // A new I/O handler for a client connection (no owner), or null; the
  // base answers null.
  virtual std::unique_ptr<TNkIOHandler> NewClientHandler();
  // Called by the server before it starts listening; does nothing.
  virtual void Init() {}

  // The server's scheduler (not owned); cleared when it is destroyed.
  TNkScheduler* Scheduler() const { return scheduler_; }
  virtual void SetScheduler(TNkScheduler* scheduler);

 protected:
  // Forgets a destroyed scheduler. Descendants that override it call this first.
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TNkScheduler* scheduler_ = nullptr;
};

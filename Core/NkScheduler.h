// The thread scheduler's abstract base: hands out yarns (places to run a
// task), starts and ends them, and keeps the list of yarns handed out and
// not yet given back. The TCP server asks for a yarn before each accept on
// its listener threads, starts it with the connection's context, and stops
// all yarns from the thread that deactivates it. Owned by the server that
// made it, or by whoever assigned it.
#pragma once

#include <memory>

#include "NkComponent.h"
#include "NkThread.h"

class TNkScheduler : public TNkBaseComponent {
 public:
  explicit TNkScheduler(TComponent* owner = nullptr);
  ~TNkScheduler() override;

  // A yarn ready to receive a task; listed in ActiveYarns until it is freed.
  virtual TNkYarn* AcquireYarn() = 0;
  // Called by the server before it starts listening; does nothing.
  virtual void Init() {}
  // Removes `yarn` from ActiveYarns; a yarn calls it as it is freed.
  virtual void GiveBackYarn(TNkYarn* yarn);
  // Runs `task` on `yarn`; takes ownership of the task (also when it raises).
  virtual void StartYarn(TNkYarn* yarn, std::unique_ptr<TNkTask> task) = 0;
  // Ends the yarn's work; a yarn that never started is freed at once.
  virtual void TerminateYarn(TNkYarn* yarn) = 0;
  // Terminates every listed yarn, last first, while holding the list lock,
  // then waits kStopAllYarnsPollMs and sweeps again, until the list is
  // empty; there is no overall time limit. Returns at once when the list is
  // empty. Must not be called on a thread that serves one of the yarns.
  virtual void StopAllYarns();

  // The yarns handed out and not yet given back.
  TNkThreadSafeList<TNkYarn>& ActiveYarns() { return active_yarns_; }

  static constexpr int kStopAllYarnsPollMs = 500;

 private:
  TNkThreadSafeList<TNkYarn> active_yarns_;
};

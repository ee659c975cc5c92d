// TNkSchedulerOfThreadPool: an opt-in scheduler that keeps the threads of
// ended connections parked, up to PoolSize, and hands them out again for
// the next connections instead of creating a thread per connection (which
// costs tens of microseconds). Servers use TNkSchedulerOfThreadDefault
// unless this one is assigned to them.
//
// Threads: like its base, acquired and started on listener threads, given
// back on the ending workers, stopped from the deactivating thread, all of
// them meeting under the ActiveYarns lock, which also guards the parked
// threads. Ownership: a running worker frees itself when it is not parked
// again; parked threads belong to the scheduler, which frees them when it
// stops all yarns (deactivation) and when it is destroyed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "NkSchedulerOfThread.h"

// The default thread class of the pool: a thread whose run ends, instead
// of the whole thread, when its task's step raises, so that a connection
// that broke off still leaves its thread reusable. The exception is
// dropped, as a worker that ends on one drops it.
class TNkPooledThread : public TNkThreadWithTask {
 public:
  explicit TNkPooledThread(std::unique_ptr<TNkTask> task = nullptr,
                           std::string name = std::string());
  ~TNkPooledThread() override;

 protected:
  // Stops the run (the thread then waits for its next one); answers true.
  bool AbsorbRunException(const std::exception& AException) override;
};

class TNkSchedulerOfThreadPool : public TNkSchedulerOfThread {
 public:
  static constexpr int kDefaultPoolSize = 32;

  // Its thread class is TNkPooledThread.
  explicit TNkSchedulerOfThreadPool(TComponent* owner = nullptr);
  // Stops all yarns and frees the parked threads.
  ~TNkSchedulerOfThreadPool() override;

  // A parked thread with a new yarn, or else a new thread (CreateThread);
  // listed in ActiveYarns. Raises ENkSchedulerMaxThreadsExceeded beyond
  // MaxThreads, counted as in CreateThread.
  TNkYarn* AcquireYarn() override;
  // Removes the yarn from ActiveYarns. A yarn that ran is given back by its
  // ending worker, whose thread is then parked when the pool has room and
  // no stop is under way, and otherwise terminated (it frees itself).
  void GiveBackYarn(TNkYarn* yarn) override;
  // Gives the yarn's thread the task and starts or resumes it.
  void StartYarn(TNkYarn* yarn, std::unique_ptr<TNkTask> task) override;
  // A yarn that was never started is freed at once and its thread parked
  // (or freed while stopping or with the pool full); a started one is
  // terminated: its worker ends after its current step.
  void TerminateYarn(TNkYarn* yarn) override;
  // Terminates and waits for every yarn (as the base does, parking
  // nothing meanwhile), then frees the parked threads. Afterwards the
  // scheduler parks threads again.
  void StopAllYarns() override;
  // The base thread, set to free itself when its body ends and to wait,
  // suspended, for the next start when its task has ended.
  std::unique_ptr<TNkThreadWithTask> CreateThread() override;

  // The most threads kept parked (default kDefaultPoolSize; 0 keeps none).
  // Lowering it frees no parked thread at once: the pool shrinks as they
  // are handed out. Thread-safe.
  int PoolSize();
  void SetPoolSize(int value);
  // The threads parked now. Thread-safe.
  int ParkedCount();

 private:
  // Parks `thread` when the pool has room and no stop is under way; false
  // otherwise. Called with the ActiveYarns lock held.
  bool TryPark(TNkThreadWithTask* thread);
  void FreeParkedThreads() noexcept;

  // All guarded by the ActiveYarns lock.
  int pool_size_ = kDefaultPoolSize;
  bool stopping_ = false;
  std::vector<TNkThreadWithTask*> parked_;  // owned; stopped, with no task and no yarn
  std::vector<TNkYarn*> unstarted_;         // acquired and not started yet
};

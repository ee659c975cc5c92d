// The platform thread: an object whose Execute runs on an operating-system
// thread of its own. A thread created suspended has no operating-system
// thread until Start; it can suspend itself and be resumed by another
// thread; it can free itself when Execute returns (FreeOnTerminate).
//
// Control operations (Start, Terminate, WaitFor, priority) may be called from
// any thread. The destructor may run on another thread (it terminates,
// resumes and waits for a running body) or, for a thread that frees itself,
// on the thread itself right after Execute.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "Object.h"

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TThread : public TObject {
 public:
  // A suspended thread runs nothing until Start; otherwise Execute starts at once.
  explicit TThread(bool create_suspended);
  // If the body has not finished: Terminate, resume it if suspended, and wait
  // for it. Must not be called by the thread itself except for the automatic
  // deletion of a FreeOnTerminate thread.
  ~TThread() override;

  // Runs a thread created suspended, or resumes one that suspended itself.
  // A resume that arrives before the thread suspends itself is remembered, so
  // the next Suspend returns at once. Calling it on a running thread that
  // does not suspend itself afterwards has no effect.
  void Start();
  // Suspends the calling thread, which must be this thread, until Start.
  void Suspend();
  // Sets the terminated flag; the body decides when to end.
  virtual void Terminate();
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  // True while created suspended and not started, or while suspended by Suspend.
  bool Suspended() const;
  // True once Execute has returned.
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  // Waits until Execute has returned. Raises EThread for a FreeOnTerminate
  // thread, and when called by the thread itself. Returns at once when the
  // thread was never started.
  void WaitFor();

  // Delete this object on its own thread as soon as Execute returns.
  bool FreeOnTerminate() const { return free_on_terminate_.load(std::memory_order_acquire); }
  void SetFreeOnTerminate(bool value) { free_on_terminate_.store(value, std::memory_order_release); }

  // Scheduling priority, mapped to the thread's nice value. Linux lets an
  // unprivileged process only lower priorities: refusals are ignored
  // silently and the requested value is still reported.
  TThreadPriority Priority() const { return priority_.load(); }
  void SetPriority(TThreadPriority priority);

  // The operating-system thread id (0 before the thread runs).
  long ThreadId() const { return thread_id_.load(); }

 protected:
  // The body; runs once on the new thread.
  virtual void Execute() = 0;

 private:
  void Run();
  void ApplyPriority();

  mutable std::mutex mutex_;
  std::condition_variable resumed_;
  std::thread thread_;                 // guarded by mutex_
  bool started_ = false;               // guarded by mutex_
  bool self_suspended_ = false;        // guarded by mutex_
  bool resume_pending_ = false;        // guarded by mutex_
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> free_on_terminate_{false};
  std::atomic<TThreadPriority> priority_{tpNormal};
  std::atomic<long> thread_id_{0};
};

// The platform thread: an object whose Execute runs on an operating-system
// thread of its own. No operating-system thread exists until the first
// Start, so a thread that is never started costs none and its destruction
// runs nothing. A running thread can suspend itself until another thread
// resumes it, and can free itself when Execute returns (FreeOnTerminate).
//
// Control operations (Start, Terminate, WaitFor, priority) may be called from
// any thread. The destructor may run on another thread (it terminates,
// resumes and waits for a running body) or, for a thread that frees itself,
// on the thread itself right after Execute. Whoever creates the object owns
// it, unless FreeOnTerminate hands it to the thread (it must then be made
// with new). Not copyable.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include "Object.h"

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The operating-system id of the calling thread. Asked of the system once
// per thread (and again in a forked child), not on every call.
long CurrentThreadId();

class TThread : public TObject {
 public:
  // Stack reserved for each thread. Far more than the library's threads
  // use, and small enough that the C library keeps the stacks of ended
  // threads for new ones (it keeps 40 MiB): a server making a thread per
  // connection then maps no new stack for most of them, which with the
  // default 8 MiB stacks costs several times the thread itself.
  static constexpr size_t kStackSize = 256 * 1024;

  // A base constructor cannot start a body that calls the derived Execute
  // (the derived object does not exist yet), so the thread runs from the
  // first Start. `create_suspended` false is the derived class's promise to
  // call Start() as the last statement of its constructor, the point where
  // a thread created running begins; true leaves that to the creator.
  explicit TThread(bool create_suspended);
  // TerminateAndWaitForBody, then releases the operating-system thread.
  // Must not be called by the thread itself except for the automatic
  // deletion of a FreeOnTerminate thread. Never throws.
  ~TThread() override;

  // Runs a thread that was not started yet, or resumes one that suspended
  // itself. A resume that arrives before the thread suspends itself is
  // remembered, so the next Suspend returns at once. Calling it on a running
  // thread that does not suspend itself afterwards has no effect. Raises
  // EThread when the system cannot create the thread.
  void Start();
  // Suspends the calling thread, which must be this thread (EThread
  // otherwise), until Start.
  void Suspend();
  // Sets the terminated flag; the body decides when to end. Execute is not
  // called at all when the flag is set before the thread runs.
  virtual void Terminate();
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  // True while not started yet, or while suspended by Suspend.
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

  // Scheduling priority, applied to the thread's own nice value when it
  // starts (tpIdle..tpTimeCritical: 19, 10, 5, 0, -5, -10, -20; so a thread
  // never inherits its creator's) and at once when changed while it runs.
  // Linux lets an unprivileged process only lower priorities: refusals are
  // ignored silently and the requested value is still reported.
  TThreadPriority Priority() const { return priority_.load(); }
  void SetPriority(TThreadPriority priority);

  // The operating-system thread id (0 before the thread runs).
  long ThreadId() const { return thread_id_.load(); }

 protected:
  // The body; runs once on the new thread. An exception that leaves it is
  // caught and dropped at the thread's edge: handle your own inside.
  virtual void Execute() = 0;

  // For destructors of derived classes whose body uses their own members:
  // by the time ~TThread runs those members are gone, so the derived
  // destructor calls this first. It calls Terminate, resumes a suspended
  // body (or lets its next Suspend return at once), clears FreeOnTerminate
  // (the object is being destroyed here) and waits until Execute has
  // returned. Returns at once on the thread itself, for a thread never
  // started, and once the body has finished.
  void TerminateAndWaitForBody();

 private:
  static void* RunThread(void* self);
  void Run();
  void ResumeLocked();
  void ApplyPriorityLocked();
  bool OnOwnThread() const;

  mutable std::mutex mutex_;
  std::condition_variable resumed_;    // signalled when self_suspended_ is cleared
  std::condition_variable ended_;      // signalled when finished_ is set
  pthread_t thread_{};                 // guarded by mutex_; valid while joinable_
  bool joinable_ = false;              // guarded by mutex_
  bool started_ = false;               // guarded by mutex_
  bool self_suspended_ = false;        // guarded by mutex_
  bool resume_pending_ = false;        // guarded by mutex_
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};  // written under mutex_
  std::atomic<bool> free_on_terminate_{false};
  std::atomic<TThreadPriority> priority_{tpNormal};  // written under mutex_
  std::atomic<long> thread_id_{0};                   // written under mutex_
};

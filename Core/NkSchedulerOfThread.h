// A scheduler whose yarns are threads: each yarn is a TNkThreadWithTask
// created suspended and started with the yarn's task. How threads are made
// and reused is left to descendants (TNkSchedulerOfThreadDefault makes one
// self-freeing thread per yarn). Used by the server's listener threads
// (acquire, start), by ending worker threads (give back) and by the
// deactivating thread (stop all).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "NkScheduler.h"
#include "NkThread.h"

class TNkSchedulerOfThread;

// Ties a yarn to the thread that serves it. Owned by that thread; gives
// itself back to its scheduler when freed.
class TNkYarnOfThread : public TNkYarn {
 public:
  TNkYarnOfThread(TNkScheduler* scheduler, TNkThreadWithTask* thread);
  // Leaves the scheduler's ActiveYarns.
  ~TNkYarnOfThread() override;

  TNkScheduler* OwnerScheduler() const { return owner_scheduler_; }  // not owned
  TNkThreadWithTask* WorkerThread() const { return worker_thread_; }  // owns this yarn

 private:
  TNkScheduler* owner_scheduler_;
  TNkThreadWithTask* worker_thread_;
};

// Makes a thread with the given task (may be null) and name, suspended and looping.
using TNkThreadWithTaskClass = std::function<std::unique_ptr<TNkThreadWithTask>(
    std::unique_ptr<TNkTask> task, const std::string& name)>;

// Destroying a scheduler stops all its yarns first. Ending workers call
// back into the scheduler (GiveBackYarn) until then, so the stop must come
// before any part of the object goes: a descendant calls
// StopAllYarnsForDestruction() first in its own destructor.
class TNkSchedulerOfThread : public TNkScheduler {
 public:
  explicit TNkSchedulerOfThread(TComponent* owner = nullptr);
  ~TNkSchedulerOfThread() override;

  // Gives the yarn's thread the task and starts it.
  void StartYarn(TNkYarn* yarn, std::unique_ptr<TNkTask> task) override;
  // Frees a thread that was never started (its yarn leaves ActiveYarns at
  // once); stops a running one after its current step.
  void TerminateYarn(TNkYarn* yarn) override;

  // A new suspended, looping thread without a task, named "<Name()> User",
  // at ThreadPriority. Raises ENkSchedulerMaxThreadsExceeded when MaxThreads
  // is not 0 and ActiveYarns already holds MaxThreads + 1 yarns or more.
  virtual std::unique_ptr<TNkThreadWithTask> CreateThread();
  // A yarn of this scheduler for `thread`, made the thread's Yarn (the
  // thread owns it). A null thread raises ENkException.
  TNkYarnOfThread* CreateYarn(TNkThreadWithTask* thread);

  // Most yarns at once, see CreateThread; 0 (the default) = no limit.
  int MaxThreads() const { return max_threads_; }
  void SetMaxThreads(int value) { max_threads_ = value; }
  // Priority of new threads; tpNormal (the default) leaves it alone.
  TThreadPriority ThreadPriority() const { return thread_priority_; }
  void SetThreadPriority(TThreadPriority value) { thread_priority_ = value; }
  // The class of new threads; TNkThreadWithTask by default.
  const TNkThreadWithTaskClass& ThreadClass() const { return thread_class_; }
  void SetThreadClass(TNkThreadWithTaskClass value) { thread_class_ = std::move(value); }

 protected:
  // StopAllYarns for a destructor: never throws.
  void StopAllYarnsForDestruction() noexcept;
  // The thread serving `yarn`, which must be a TNkYarnOfThread.
  static TNkThreadWithTask* ThreadOf(TNkYarn* yarn);

 private:
  // Settings: changed only while no yarn is being acquired.
  int max_threads_ = 0;
  TThreadPriority thread_priority_ = tpNormal;
  TNkThreadWithTaskClass thread_class_;
};

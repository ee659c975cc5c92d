// Worker threads of the TCP server and the small lock-holding helpers.
//
// TNkThread runs a step over and over on its own thread until it is stopped,
// with hooks around each start and around the whole body, and keeps the
// class and text of the exception that ended it. TNkThreadWithTask hands its
// step to a TNkTask (the server's per-connection context); TNkYarn is the
// handle through which a scheduler hands out threads. A thread is controlled
// (Start, Stop, Terminate) from any thread; its hooks run on the thread
// itself. Its owner deletes it, unless FreeOnTerminate is set, in which case
// it deletes itself as soon as its body has ended.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Object.h"
#include "SyncObjs.h"
#include "Thread.h"
#include "ThreadList.h"

class TNkThread;

// What Stop does: end the thread (the only style the system uses), or let it
// wait, suspended, for the next Start.
enum TNkThreadStopStyle { ssTerminate, ssSuspend };

using TNkNotifyThreadEvent = std::function<void(TNkThread* AThread)>;
using TNkExceptionThreadEvent =
    std::function<void(TNkThread* AThread, const std::exception& AException)>;

// The handle by which a scheduler hands out a place to run a task. The
// thread that serves a yarn owns it.
class TNkYarn : public TObject {
 protected:
  TNkYarn() = default;
};

// A thread whose body calls RunStep until the thread is stopped.
//
// C++ cannot run a derived body before the derived object exists, so the
// operating-system thread never starts inside the constructor: a class
// created with create_suspended false ends its own constructor with Start().
// A derived class that overrides a hook calls TerminateAndWaitForBody()
// first in its destructor, so the body has ended before the derived part
// (its overrides and members) goes. Not copyable.
class TNkThread : public TThread {
 public:
  static constexpr char kDefaultThreadName[] = "NkThread (unknown)";

  // A suspended thread runs nothing until Start. A looping thread calls
  // RunStep until it is stopped; otherwise once per pass of the body.
  explicit TNkThread(bool create_suspended = true, bool looping = true,
                     std::string name = std::string());
  // Terminates the thread and waits for its body (unless it is the thread
  // itself freeing itself); then cleans up a pending run and frees the yarn
  // and an owned payload. Destroying a never-started thread runs nothing.
  ~TNkThread() override;

  // Runs a stopped or never-started thread. Does nothing while the thread
  // runs; a terminated thread stays stopped (it is resumed only so that its
  // body can end). Thread-safe.
  virtual void Start();
  // Stops a running thread after its current step: ssTerminate terminates
  // it, ssSuspend lets it wait for Start. Does nothing when already stopped
  // (a never-started thread counts as stopped). Thread-safe.
  virtual void Stop();
  // Marks the thread stopped and terminated; the body ends after its
  // current step. Thread-safe.
  void Terminate() override;
  // Terminate, Start (so that a suspended thread can end) and wait for the
  // body. Raises ENkThreadTerminateAndWaitFor on a thread that frees itself.
  virtual void TerminateAndWaitFor();

  // True when terminated, stopped, or suspended (also: never started).
  // Thread-safe.
  bool IsStopped();

  // Optional payload, freed at the end of each run when OwnsData (the
  // default) is set. Set it before Start. SetAttachedData frees a previous
  // payload that was owned.
  TObject* AttachedData();
  void SetAttachedData(TObject* data);
  bool OwnsData();
  void SetOwnsData(bool value);

  bool Looping();
  void SetLooping(bool value);
  TNkThreadStopStyle StopStyle();
  void SetStopStyle(TNkThreadStopStyle value);
  // The name given to the operating-system thread when the body starts (cut
  // to 15 bytes there); kDefaultThreadName when empty at that moment.
  std::string ThreadName();
  void SetThreadName(std::string name);

  // Class name and message of the exception that ended the thread; empty
  // while none has. Read them after the thread has ended.
  std::string FatalExceptionClass();
  std::string FatalExceptionText();

  // The yarn this thread serves; owned, freed at the end of each run and on
  // destruction. SetYarn takes ownership (and frees a previous yarn).
  TNkYarn* Yarn();
  void SetYarn(std::unique_ptr<TNkYarn> yarn);

  // Fired on the thread with the exception that ended it. Assign before Start.
  TNkExceptionThreadEvent OnThreadException;
  // Fired on the thread when its body finds it stopped. Assign before Start.
  TNkNotifyThreadEvent OnThreadStopped;

 protected:
  // Hooks, all run on the thread. The base versions do nothing.
  virtual void RunEnding() {}      // after the steps of one start, also after a failed step
  virtual void ThreadEnding() {}   // once, at the end of the body
  virtual void ThreadStarting() {} // once, at the start of the body
  virtual void RunStarting() {}    // before the steps of one start
  // Ends a run: clears the pending clean-up, frees the yarn, and frees the
  // payload when owned. Runs without the thread's lock held.
  virtual void CleanUpRun();
  // Fires OnThreadException.
  virtual void ReportException(const std::exception& AException);
  // Fires OnThreadStopped.
  virtual void ReportStopped();
  // Answers whether the loop goes on after RunStep raised AException. The
  // base answers false: the thread ends.
  virtual bool AbsorbRunException(const std::exception& AException);
  // One unit of work.
  virtual void RunStep() = 0;

  void Execute() override;

 private:
  void RunOneStep();
  void RecordFatalException(const std::exception& exception);

  TCriticalSection lock_;  // re-entrant: Start and Stop take it again through IsStopped
  TObject* attached_data_ = nullptr;     // guarded by lock_; owned when owns_data_
  bool looping_;                         // guarded by lock_
  std::string thread_name_;              // guarded by lock_
  TNkThreadStopStyle stop_style_ = ssTerminate;  // guarded by lock_
  bool stopped_;                         // guarded by lock_
  bool cleanup_pending_ = false;         // guarded by lock_
  bool owns_data_ = true;                // guarded by lock_
  std::string fatal_exception_class_;    // guarded by lock_
  std::string fatal_exception_text_;     // guarded by lock_
  std::unique_ptr<TNkYarn> yarn_;        // guarded by lock_
};

// A unit of work that a TNkThreadWithTask runs: BeginTask once per start,
// StepTask until it answers false or the thread is stopped, EndTask once per
// start. Used by its thread only. Not copyable.
class TNkTask : public TObject {
 public:
  // `yarn` is the yarn the task runs on (not owned).
  explicit TNkTask(TNkYarn* yarn);
  ~TNkTask() override;

  // Marks BeforeRunDone, then BeforeRunHook.
  void BeginTask();
  // One step: answers RunOnce (true = run again).
  bool StepTask() { return RunOnce(); }
  // AfterRunHook.
  void EndTask() { AfterRunHook(); }

  TNkYarn* Yarn() const { return yarn_; }
  // True once the before-run hook has been started.
  bool BeforeRunDone() const { return before_run_done_; }
  // Optional payload, owned, freed with the task. Takes ownership.
  TObject* AttachedData() const { return attached_data_.get(); }
  void SetAttachedData(std::unique_ptr<TObject> data) { attached_data_ = std::move(data); }

 protected:
  virtual void AfterRunHook() {}
  virtual void BeforeRunHook() {}
  virtual bool RunOnce() = 0;

 private:
  TNkYarn* yarn_;
  bool before_run_done_ = false;
  std::unique_ptr<TObject> attached_data_;
};

// A looping thread, created suspended, whose step is its task's step; a
// false answer from the task stops the thread. The task serves one run: it
// is freed at the end of the run, before the yarn, so that by the time the
// yarn is given back nothing of the task is still in use. A thread without
// a task stops at its first step.
class TNkThreadWithTask : public TNkThread {
 public:
  // Takes ownership of `task` (which may be null; see SetTask).
  explicit TNkThreadWithTask(std::unique_ptr<TNkTask> task = nullptr,
                             std::string name = std::string());
  ~TNkThreadWithTask() override;

  TNkTask* Task();
  // Takes ownership; frees a previous task. Set it while the thread is stopped.
  void SetTask(std::unique_ptr<TNkTask> task);

 protected:
  void RunStarting() override;  // base, then the task's BeginTask
  void RunEnding() override;    // the task's EndTask, then base
  void RunStep() override;      // the task's StepTask; false stops the thread
  void CleanUpRun() override;   // frees the task, then base

 private:
  std::unique_ptr<TNkTask> task_;  // set while stopped, used by the thread
};

// One re-entrant lock, for classes that guard their own data with it.
class TNkThreadSafe : public TObject {
 public:
  TNkThreadSafe() = default;
  void Enter() { lock_.Enter(); }
  void Leave() { lock_.Leave(); }

 protected:
  TCriticalSection lock_;
};

// An integer changed under a lock.
class TNkThreadSafeInteger : public TNkThreadSafe {
 public:
  TNkThreadSafeInteger() = default;
  int Value();
  void SetValue(int value);
  // Add or subtract one; both answer the value before the change.
  int AddOne();
  int SubtractOne();

 private:
  int value_ = 0;  // guarded by lock_
};

// A locked list of objects that can own its items.
template <class T>
class TNkThreadSafeList : public TThreadList<T> {
 public:
  TNkThreadSafeList() = default;
  // Frees the items when OwnsItems is set.
  ~TNkThreadSafeList() override {
    if (owns_items_) {
      FreeAllItems();
    }
  }

  // Whether destruction frees the items (false by default).
  bool OwnsItems() const { return owns_items_; }
  void SetOwnsItems(bool value) { owns_items_ = value; }

  // Frees and removes every item, last first, under the list lock. An item
  // may remove other items from this list while it is being freed.
  void FreeAllItems() {
    TThreadListLock<T> hold(*this);
    std::vector<T*>& items = hold.Items();
    while (!items.empty()) {
      T* item = items.back();
      items.pop_back();
      delete item;
    }
  }

  // True when the list holds fewer than `count` items, read under the lock.
  bool HasFewerThan(int count) { return this->Count() < count; }
  // The same for a list that may be absent: true when `list` is null.
  static bool HasFewerThan(TNkThreadSafeList* list, int count) {
    return list == nullptr || list->HasFewerThan(count);
  }

 private:
  bool owns_items_ = false;  // set while no other thread uses the list
};

/*
 * Runs a thread body that can be stopped, suspended and restarted: Execute loops over runs, each
 * bracketed by RunStarting, steps through RunOneStep, RunEnding and CleanUpRun, and suspends
 * itself while stopped until Start resumes it. The flags, name, attached data, yarn and recorded
 * fatal exception are shared between threads and guarded by lock_; objects are freed after the
 * lock is released. TNkThreadWithTask drives a TNkTask through the same run hooks, and
 * TNkThreadSafeInteger guards a counter with its own lock.
 */
#include "NkThread.h"

#include <mutex>
#include <typeinfo>
#include <utility>

#include "NkException.h"
#include "NkGlobal.h"
#include "NkResourceStrings.h"

// ---------------------------------------------------------------------------
// TNkThread

TNkThread::TNkThread(bool create_suspended, bool looping, std::string name)
    : TThread(create_suspended), looping_(looping), thread_name_(std::move(name)), stopped_(create_suspended) {}

TNkThread::~TNkThread() {
  try {
    // The body must have finished before its yarn and data are freed; a run that began but never
    // reached CleanUpRun leaves cleanup_pending_ set.
    TerminateAndWaitForBody();
    bool pending;
    {
      std::lock_guard<TCriticalSection> hold(lock_);
      pending = cleanup_pending_;
    }
    if (pending) {
      TNkThread::CleanUpRun();
    }
    SetYarn(nullptr);
  } catch (...) {
    // A destructor never throws; what failed here cannot be reported.
  }
  if (owns_data_) {
    delete attached_data_;
  }
}

void TNkThread::Start() {
  std::lock_guard<TCriticalSection> hold(lock_);
  if (!IsStopped()) {
    return;
  }
  // A terminated thread stays stopped, so Start then only resumes the body to let it leave its
  // loop.
  stopped_ = Terminated();
  TThread::Start();
}

void TNkThread::Stop() {
  std::lock_guard<TCriticalSection> hold(lock_);
  if (IsStopped()) {
    return;
  }
  // With another stop style the body stays alive: Execute sees the stop, fires OnThreadStopped and
  // suspends until Start.
  if (stop_style_ == ssTerminate) {
    Terminate();
  }
  stopped_ = true;
}

void TNkThread::Terminate() {
  std::lock_guard<TCriticalSection> hold(lock_);
  stopped_ = true;
  TThread::Terminate();
}

void TNkThread::TerminateAndWaitFor() {
  if (FreeOnTerminate()) {
    ENkThreadTerminateAndWaitFor::Throw(NkText::kThreadTerminateAndWaitFor);
  }
  Terminate();
  // Start resumes a suspended body so it can see Terminated and return; otherwise a suspended body
  // would never reach its end for WaitFor.
  Start();
  WaitFor();
}

bool TNkThread::IsStopped() {
  std::lock_guard<TCriticalSection> hold(lock_);
  return Terminated() || stopped_ || Suspended();
}

TObject* TNkThread::AttachedData() {
  std::lock_guard<TCriticalSection> hold(lock_);
  return attached_data_;
}

void TNkThread::SetAttachedData(TObject* data) {
  TObject* previous = nullptr;
  {
    std::lock_guard<TCriticalSection> hold(lock_);
    // Replacing owned data with the same pointer deletes nothing; the old object is deleted after
    // the lock is released.
    if (owns_data_ && attached_data_ != data) {
      previous = attached_data_;
    }
    attached_data_ = data;
  }
  delete previous;
}

bool TNkThread::OwnsData() {
  std::lock_guard<TCriticalSection> hold(lock_);
  return owns_data_;
}

void TNkThread::SetOwnsData(bool value) {
  std::lock_guard<TCriticalSection> hold(lock_);
  owns_data_ = value;
}

bool TNkThread::Looping() {
  std::lock_guard<TCriticalSection> hold(lock_);
  return looping_;
}

void TNkThread::SetLooping(bool value) {
  std::lock_guard<TCriticalSection> hold(lock_);
  looping_ = value;
}

TNkThreadStopStyle TNkThread::StopStyle() {
  std::lock_guard<TCriticalSection> hold(lock_);
  return stop_style_;
}

void TNkThread::SetStopStyle(TNkThreadStopStyle value) {
  std::lock_guard<TCriticalSection> hold(lock_);
  stop_style_ = value;
}

std::string TNkThread::ThreadName() {
  std::lock_guard<TCriticalSection> hold(lock_);
  return thread_name_;
}

void TNkThread::SetThreadName(std::string name) {
  std::lock_guard<TCriticalSection> hold(lock_);
  thread_name_ = std::move(name);
}

std::string TNkThread::FatalExceptionClass() {
  std::lock_guard<TCriticalSection> hold(lock_);
  return fatal_exception_class_;
}

std::string TNkThread::FatalExceptionText() {
  std::lock_guard<TCriticalSection> hold(lock_);
  return fatal_exception_text_;
}

TNkYarn* TNkThread::Yarn() {
  std::lock_guard<TCriticalSection> hold(lock_);
  return yarn_.get();
}

void TNkThread::SetYarn(std::unique_ptr<TNkYarn> yarn) {
  {
    std::lock_guard<TCriticalSection> hold(lock_);
    yarn_.swap(yarn);
  }
  // The previous yarn is freed outside the lock: freeing a yarn takes its
  // scheduler's list lock, and the scheduler stops threads while holding it.
}

void TNkThread::CleanUpRun() {
  std::unique_ptr<TNkYarn> yarn;
  TObject* data = nullptr;
  {
    std::lock_guard<TCriticalSection> hold(lock_);
    cleanup_pending_ = false;
    // Yarn and owned data are moved out under the lock and freed outside it, as in SetYarn.
    yarn = std::move(yarn_);
    if (owns_data_) {
      data = std::exchange(attached_data_, nullptr);
    }
  }
  yarn.reset();
  delete data;
}

void TNkThread::ReportException(const std::exception& AException) {
  if (OnThreadException) {
    OnThreadException(this, AException);
  }
}

void TNkThread::ReportStopped() {
  if (OnThreadStopped) {
    OnThreadStopped(this);
  }
}

bool TNkThread::AbsorbRunException(const std::exception& /*AException*/) { return false; }

void TNkThread::RunOneStep() {
  try {
    RunStep();
  } catch (const std::exception& e) {
    // AbsorbRunException returns false here, so any step exception terminates the thread and
    // reaches Execute; exceptions not derived from std::exception always do.
    if (!AbsorbRunException(e)) {
      Terminate();
      throw;
    }
  } catch (...) {
    Terminate();
    throw;
  }
}

void TNkThread::RecordFatalException(const std::exception& exception) {
  std::lock_guard<TCriticalSection> hold(lock_);
  fatal_exception_class_ = NkTypeName(typeid(exception));
  fatal_exception_text_ = exception.what();
}

void TNkThread::Execute() {
  try {
    std::string name;
    {
      std::lock_guard<TCriticalSection> hold(lock_);
      if (thread_name_.empty()) {
        thread_name_ = kDefaultThreadName;
      }
      name = thread_name_;
    }
    NameCurrentThread(name);
    ThreadStarting();
    try {
      while (!Terminated()) {
        if (IsStopped()) {
          ReportStopped();
          // Checked again because an OnThreadStopped handler may have restarted the thread.
          if (IsStopped()) {
            if (Terminated()) {
              break;
            }
            Suspend();
            if (Terminated()) {
              break;
            }
            // Start clears the stop before it resumes; check again in case
            // this was an early resume.
            continue;
          }
        }
        bool looping;
        {
          std::lock_guard<TCriticalSection> hold(lock_);
          // Set before RunStarting so the destructor can tell a run whose cleanup has not
          // happened.
          cleanup_pending_ = true;
          // Looping is read once per run; a change takes effect on the next run.
          looping = looping_;
        }
        try {
          RunStarting();
        } catch (...) {
          Terminate();
          CleanUpRun();
          throw;
        }
        try {
          try {
            if (looping) {
              // A looping run steps until Stop or Terminate; otherwise one step per pass of the
              // outer loop, which starts a new run unless the thread was stopped.
              while (!IsStopped()) {
                RunOneStep();
              }
            } else {
              RunOneStep();
            }
          } catch (...) {
            // RunEnding runs whether or not the steps threw, before the failure terminates the
            // thread.
            RunEnding();
            throw;
          }
          RunEnding();
        } catch (...) {
          Terminate();
          CleanUpRun();
          throw;
        }
        CleanUpRun();
      }
    } catch (...) {
      ThreadEnding();
      throw;
    }
    ThreadEnding();
  } catch (const std::exception& e) {
    // The failure is recorded first so FatalExceptionClass and FatalExceptionText are already set
    // when OnThreadException runs.
    RecordFatalException(e);
    try {
      ReportException(e);
    } catch (...) {
      // The thread ends either way; a failing handler changes nothing.
    }
    Terminate();
  } catch (...) {
    // Not a std::exception: nothing to record but the end of the thread.
    Terminate();
  }
}

// ---------------------------------------------------------------------------
// TNkTask

TNkTask::TNkTask(TNkYarn* yarn) : yarn_(yarn) {}

TNkTask::~TNkTask() = default;

void TNkTask::BeginTask() {
  // Marked done before BeforeRunHook, so the flag is set even if the hook throws.
  before_run_done_ = true;
  BeforeRunHook();
}

// ---------------------------------------------------------------------------
// TNkThreadWithTask

TNkThreadWithTask::TNkThreadWithTask(std::unique_ptr<TNkTask> task, std::string name)
    : TNkThread(true, true, std::move(name)), task_(std::move(task)) {}

TNkThreadWithTask::~TNkThreadWithTask() {
  try {
    // The body must be finished before the task it steps is freed.
    TerminateAndWaitForBody();
  } catch (...) {
    // A destructor never throws.
  }
  task_.reset();
}

TNkTask* TNkThreadWithTask::Task() { return task_.get(); }

void TNkThreadWithTask::SetTask(std::unique_ptr<TNkTask> task) { task_ = std::move(task); }

void TNkThreadWithTask::RunStarting() {
  TNkThread::RunStarting();
  if (task_) {
    task_->BeginTask();
  }
}

void TNkThreadWithTask::RunEnding() {
  if (task_) {
    task_->EndTask();
  }
  TNkThread::RunEnding();
}

void TNkThreadWithTask::RunStep() {
  if (!task_ || !task_->StepTask()) {
    // No task, or a task reporting no more work, stops the thread; the looping run then ends.
    Stop();
  }
}

void TNkThreadWithTask::CleanUpRun() {
  // Frees the task at the end of a run; with no task left, RunStep stops the thread at its first
  // step.
  task_.reset();
  TNkThread::CleanUpRun();
}

// ---------------------------------------------------------------------------
// TNkThreadSafeInteger

int TNkThreadSafeInteger::Value() {
  std::lock_guard<TCriticalSection> hold(lock_);
  return value_;
}

void TNkThreadSafeInteger::SetValue(int value) {
  std::lock_guard<TCriticalSection> hold(lock_);
  value_ = value;
}

int TNkThreadSafeInteger::AddOne() {
  std::lock_guard<TCriticalSection> hold(lock_);
  // Returns the value before the increment.
  return value_++;
}

int TNkThreadSafeInteger::SubtractOne() {
  std::lock_guard<TCriticalSection> hold(lock_);
  // Returns the value before the decrement.
  return value_--;
}

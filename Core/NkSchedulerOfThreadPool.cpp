#include "NkSchedulerOfThreadPool.h"

#include <algorithm>
#include <utility>

#include "NkException.h"
#include "NkResourceStrings.h"

// ---------------------------------------------------------------------------
// TNkPooledThread

TNkPooledThread::TNkPooledThread(std::unique_ptr<TNkTask> task, std::string name)
    : TNkThreadWithTask(std::move(task), std::move(name)) {}

TNkPooledThread::~TNkPooledThread() {
  try {
    TerminateAndWaitForBody();
  } catch (...) {
    // A destructor never throws.
  }
}

bool TNkPooledThread::AbsorbRunException(const std::exception& /*AException*/) {
  Stop();
  return true;
}

// ---------------------------------------------------------------------------
// TNkSchedulerOfThreadPool

TNkSchedulerOfThreadPool::TNkSchedulerOfThreadPool(TComponent* owner)
    : TNkSchedulerOfThread(owner) {
  SetThreadClass([](std::unique_ptr<TNkTask> task, const std::string& name) {
    return std::make_unique<TNkPooledThread>(std::move(task), name);
  });
  // Parking never allocates: it runs in a yarn's destructor.
  parked_.reserve(static_cast<size_t>(pool_size_));
}

TNkSchedulerOfThreadPool::~TNkSchedulerOfThreadPool() { StopAllYarnsForDestruction(); }

int TNkSchedulerOfThreadPool::PoolSize() {
  TThreadListLock<TNkYarn> hold(ActiveYarns());
  return pool_size_;
}

void TNkSchedulerOfThreadPool::SetPoolSize(int value) {
  TThreadListLock<TNkYarn> hold(ActiveYarns());
  const int size = std::max(value, 0);
  parked_.reserve(static_cast<size_t>(size));
  pool_size_ = size;
}

int TNkSchedulerOfThreadPool::ParkedCount() {
  TThreadListLock<TNkYarn> hold(ActiveYarns());
  return static_cast<int>(parked_.size());
}

std::unique_ptr<TNkThreadWithTask> TNkSchedulerOfThreadPool::CreateThread() {
  std::unique_ptr<TNkThreadWithTask> thread = TNkSchedulerOfThread::CreateThread();
  thread->SetFreeOnTerminate(true);
  thread->SetStopStyle(ssSuspend);
  return thread;
}

TNkYarn* TNkSchedulerOfThreadPool::AcquireYarn() {
  TThreadListLock<TNkYarn> hold(ActiveYarns());
  std::vector<TNkYarn*>& yarns = hold.Items();
  // Room first, so that nothing fails once a thread has been taken.
  yarns.reserve(yarns.size() + 1);
  unstarted_.reserve(unstarted_.size() + 1);
  std::unique_ptr<TNkThreadWithTask> fresh;
  TNkThreadWithTask* thread;
  if (parked_.empty()) {
    fresh = CreateThread();
    thread = fresh.get();
  } else {
    ENkSchedulerMaxThreadsExceeded::ThrowIf(
        MaxThreads() != 0 && static_cast<int>(yarns.size()) >= MaxThreads() + 1,
        NkText::kSchedulerMaxThreadsExceeded);
    thread = parked_.back();
    parked_.pop_back();
  }
  TNkYarnOfThread* yarn;
  try {
    yarn = CreateYarn(thread);
  } catch (...) {
    if (fresh == nullptr) {
      parked_.push_back(thread);  // back where it was taken from: no allocation
    }
    throw;
  }
  yarns.push_back(yarn);
  unstarted_.push_back(yarn);
  // From here the thread belongs to its yarn's life: parked or freed by
  // TerminateYarn while unstarted, freeing itself once it has run.
  (void)fresh.release();
  return yarn;
}

void TNkSchedulerOfThreadPool::StartYarn(TNkYarn* yarn, std::unique_ptr<TNkTask> task) {
  {
    // Marked started before it can run, so that its giving back (which may
    // follow at once) finds it started.
    TThreadListLock<TNkYarn> hold(ActiveYarns());
    unstarted_.erase(std::remove(unstarted_.begin(), unstarted_.end(), yarn), unstarted_.end());
  }
  try {
    TNkSchedulerOfThread::StartYarn(yarn, std::move(task));
  } catch (...) {
    // It did not start: it is the caller's to terminate. The erase above
    // left the room for it.
    TThreadListLock<TNkYarn> hold(ActiveYarns());
    unstarted_.push_back(yarn);
    throw;
  }
}

void TNkSchedulerOfThreadPool::GiveBackYarn(TNkYarn* yarn) {
  TThreadListLock<TNkYarn> hold(ActiveYarns());
  TNkSchedulerOfThread::GiveBackYarn(yarn);
  auto unstarted = std::find(unstarted_.begin(), unstarted_.end(), yarn);
  if (unstarted != unstarted_.end()) {
    // Freed before it ran, by TerminateYarn, which decides about the thread.
    unstarted_.erase(unstarted);
    return;
  }
  // The worker's own clean-up, after its task has been freed. A thread that
  // is terminated (stopped, or being destroyed) is left to end.
  TNkThreadWithTask* thread = ThreadOf(yarn);
  if (!thread->Terminated() && !TryPark(thread)) {
    thread->Terminate();  // its body ends now and frees the thread
  }
}

void TNkSchedulerOfThreadPool::TerminateYarn(TNkYarn* yarn) {
  TThreadListLock<TNkYarn> hold(ActiveYarns());
  TNkThreadWithTask* thread = ThreadOf(yarn);
  if (std::find(unstarted_.begin(), unstarted_.end(), yarn) == unstarted_.end()) {
    thread->Terminate();  // running: it ends after its current step
    return;
  }
  thread->SetTask(nullptr);  // a task given by a start that failed
  thread->SetYarn(nullptr);  // the yarn leaves both lists (GiveBackYarn)
  if (!TryPark(thread)) {
    // Never started, or parked and not run since: its body, if any, ends
    // without this lock.
    delete thread;
  }
}

void TNkSchedulerOfThreadPool::StopAllYarns() {
  {
    TThreadListLock<TNkYarn> hold(ActiveYarns());
    stopping_ = true;
  }
  try {
    TNkSchedulerOfThread::StopAllYarns();
  } catch (...) {
    FreeParkedThreads();
    throw;
  }
  FreeParkedThreads();
}

bool TNkSchedulerOfThreadPool::TryPark(TNkThreadWithTask* thread) {
  if (stopping_ || static_cast<int>(parked_.size()) >= pool_size_) {
    return false;
  }
  parked_.push_back(thread);  // within the reserved room
  return true;
}

void TNkSchedulerOfThreadPool::FreeParkedThreads() noexcept {
  TThreadListLock<TNkYarn> hold(ActiveYarns());
  // A parked thread is stopped with nothing to run; its body, if it has not
  // suspended yet, ends without this lock.
  for (TNkThreadWithTask* thread : parked_) {
    delete thread;
  }
  parked_.clear();
  stopping_ = false;
}

/*
 * Runs each TThread's Execute on a pthread that the first Start creates with a kStackSize stack.
 * Shared state sits under mutex_: Start creates or resumes the thread, Suspend parks the own
 * thread on resumed_, and Run stores the thread id, applies the priority, calls Execute unless
 * terminated, then sets finished_ and signals ended_ for WaitFor and TerminateAndWaitForBody. The
 * destructor waits for the body, then joins or detaches the pthread outside the lock.
 */
#include "Thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "Exception.h"

namespace {

thread_local long cached_thread_id = 0;  // 0: not asked yet

}  // namespace

long CurrentThreadId() {
  if (cached_thread_id == 0) {
    // A forked child's only thread is the one that forked: it asks again.
    static const int forget_in_child = pthread_atfork(nullptr, nullptr, [] { cached_thread_id = 0; });
    (void)forget_in_child;
    // gettid ids are positive, so 0 stays free as the "not asked" mark and OnOwnThread is false
    // before Run stores an id.
    cached_thread_id = static_cast<long>(gettid());
  }
  return cached_thread_id;
}

TThread::TThread(bool /*create_suspended*/) {}

TThread::~TThread() {
  try {
    TerminateAndWaitForBody();
  } catch (...) {
    // A destructor never throws; an overridden Terminate that fails does not
    // keep the body from being waited for below.
  }
  // The handle is copied under the lock and joined outside it, because Run takes mutex_ on its way
  // out. Exchanging joinable_ to false makes the thread joined or detached exactly once.
  pthread_t thread;
  bool joinable;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    thread = thread_;
    joinable = std::exchange(joinable_, false);
  }
  if (joinable) {
    if (pthread_equal(thread, pthread_self())) {
      pthread_detach(thread);
    } else {
      pthread_join(thread, nullptr);
    }
  }
}

void TThread::Start() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (started_) {
    ResumeLocked();
    return;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStackSize);
  const int error = pthread_create(&thread_, &attributes, &TThread::RunThread, this);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    char buffer[256];
    throw EThread(std::string("Thread creation error: ") + strerror_r(error, buffer, sizeof buffer));
  }
  joinable_ = true;
  started_ = true;
}

void TThread::Suspend() {
  if (!OnOwnThread()) {
    throw EThread("Suspend is only allowed on the thread itself");
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // A Start that came before this Suspend was stored as resume_pending_; it is used up here and
  // the thread goes on without waiting.
  if (resume_pending_) {
    resume_pending_ = false;
    return;
  }
  self_suspended_ = true;
  resumed_.wait(lock, [this] { return !self_suspended_; });
}

void TThread::Terminate() { terminated_.store(true, std::memory_order_release); }

bool TThread::Suspended() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return !started_ || self_suspended_;
}

void TThread::WaitFor() {
  if (FreeOnTerminate()) {
    throw EThread("Cannot call WaitFor on a thread that frees itself on termination");
  }
  if (OnOwnThread()) {
    throw EThread("A thread cannot wait for itself");
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (started_) {
    ended_.wait(lock, [this] { return Finished(); });
  }
}

void TThread::SetPriority(TThreadPriority priority) {
  std::lock_guard<std::mutex> hold(mutex_);
  priority_ = priority;
  // Before Run stores an id there is no thread to apply to; Run applies priority_ itself when it
  // starts.
  if (thread_id_ != 0 && !Finished()) {
    ApplyPriorityLocked();
  }
}

void TThread::TerminateAndWaitForBody() {
  Terminate();
  std::unique_lock<std::mutex> lock(mutex_);
  if (!started_ || Finished() || OnOwnThread()) {
    return;
  }
  // Cleared under the same lock that Run reads it under, so Run cannot delete the object this
  // caller is destroying.
  free_on_terminate_ = false;
  ResumeLocked();
  ended_.wait(lock, [this] { return Finished(); });
}

void* TThread::RunThread(void* self) {
  static_cast<TThread*>(self)->Run();
  return nullptr;
}

void TThread::Run() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    thread_id_ = CurrentThreadId();
    ApplyPriorityLocked();
  }
  if (!Terminated()) {
    try {
      Execute();
    } catch (...) {
      // Nothing may leave the thread's edge (it would end the process).
    }
  }
  bool free_self;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    free_self = FreeOnTerminate();
    finished_ = true;
    if (free_self && joinable_) {
      pthread_detach(thread_);
      joinable_ = false;
    }
    ended_.notify_all();
  }
  // The delete comes after the lock is released, because the destructor locks mutex_ again and
  // then destroys it.
  if (free_self) {
    delete this;  // the destructor sees it runs on this thread and waits for nothing
  }
}

void TThread::ResumeLocked() {
  if (self_suspended_) {
    self_suspended_ = false;
    resumed_.notify_all();
  } else if (!Finished()) {
    resume_pending_ = true;
  }
}

void TThread::ApplyPriorityLocked() {
  // Indexed by enumerator order: tpNormal, value 3, gives nice 0, and tpIdle gives 19.
  static constexpr int kNice[] = {19, 10, 5, 0, -5, -10, -20};
  // Refusals (EACCES, EPERM) are ignored: the thread keeps its nice value.
  setpriority(PRIO_PROCESS, static_cast<id_t>(thread_id_.load()), kNice[priority_.load()]);
}

bool TThread::OnOwnThread() const { return thread_id_.load() == CurrentThreadId(); }

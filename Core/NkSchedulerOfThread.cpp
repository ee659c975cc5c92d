/*
 * Binds yarns to threads: CreateThread makes a suspended thread under the MaxThreads check,
 * CreateYarn attaches a yarn that the thread then owns, and StartYarn hands the task over before
 * starting it. Freeing a yarn removes it from ActiveYarns, which is how a deleted thread leaves
 * the list.
 */
#include "NkSchedulerOfThread.h"

#include "NkException.h"
#include "NkGlobal.h"
#include "NkResourceStrings.h"

TNkYarnOfThread::TNkYarnOfThread(TNkScheduler* scheduler, TNkThreadWithTask* thread)
    : owner_scheduler_(scheduler), worker_thread_(thread) {}

TNkYarnOfThread::~TNkYarnOfThread() {
  if (owner_scheduler_ != nullptr) {
    owner_scheduler_->GiveBackYarn(this);
  }
}

TNkSchedulerOfThread::TNkSchedulerOfThread(TComponent* owner)
    : TNkScheduler(owner),
      thread_class_([](std::unique_ptr<TNkTask> task, const std::string& name) {
        return std::make_unique<TNkThreadWithTask>(std::move(task), name);
      }) {}

TNkSchedulerOfThread::~TNkSchedulerOfThread() { StopAllYarnsForDestruction(); }

void TNkSchedulerOfThread::StopAllYarnsForDestruction() noexcept {
  try {
    StopAllYarns();
  } catch (...) {
    // Called from destructors, which never throw.
  }
}

TNkThreadWithTask* TNkSchedulerOfThread::ThreadOf(TNkYarn* yarn) {
  auto* thread_yarn = dynamic_cast<TNkYarnOfThread*>(yarn);
  NK_ASSERT(thread_yarn != nullptr);
  return thread_yarn->WorkerThread();
}

void TNkSchedulerOfThread::StartYarn(TNkYarn* yarn, std::unique_ptr<TNkTask> task) {
  TNkThreadWithTask* thread = ThreadOf(yarn);
  // The thread stays suspended until Start, so the task is in place before it can run.
  thread->SetTask(std::move(task));
  thread->Start();
}

void TNkSchedulerOfThread::TerminateYarn(TNkYarn* yarn) {
  TNkThreadWithTask* thread = ThreadOf(yarn);
  if (thread->Suspended()) {
    // Deleting the thread frees the yarn it owns, whose destructor calls GiveBackYarn, so the yarn
    // leaves ActiveYarns during this call.
    delete thread;
  } else {
    thread->Stop();
  }
}

std::unique_ptr<TNkThreadWithTask> TNkSchedulerOfThread::CreateThread() {
  // With MaxThreads 4 this raises once 5 yarns are listed.
  if (max_threads_ != 0 &&
      !TNkThreadSafeList<TNkYarn>::HasFewerThan(&ActiveYarns(), max_threads_ + 1)) {
    ENkSchedulerMaxThreadsExceeded::Throw(NkText::kSchedulerMaxThreadsExceeded);
  }
  std::unique_ptr<TNkThreadWithTask> thread =
      thread_class_(nullptr, FormatEnglish("%s User", {Name()}));
  if (thread_priority_ != tpNormal) {
    thread->SetPriority(thread_priority_);
  }
  return thread;
}

TNkYarnOfThread* TNkSchedulerOfThread::CreateYarn(TNkThreadWithTask* thread) {
  ENkException::ThrowIfNull(thread, NkText::kThreadSchedulerThreadRequired);
  auto yarn = std::make_unique<TNkYarnOfThread>(this, thread);
  // The pointer is taken before the yarn moves into the thread.
  TNkYarnOfThread* result = yarn.get();
  thread->SetYarn(std::move(yarn));
  return result;
}

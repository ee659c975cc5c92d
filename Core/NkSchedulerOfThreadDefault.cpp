#include "NkSchedulerOfThreadDefault.h"

TNkSchedulerOfThreadDefault::TNkSchedulerOfThreadDefault(TComponent* owner)
    : TNkSchedulerOfThread(owner) {}

TNkSchedulerOfThreadDefault::~TNkSchedulerOfThreadDefault() { StopAllYarnsForDestruction(); }

TNkYarn* TNkSchedulerOfThreadDefault::AcquireYarn() {
  TThreadListLock<TNkYarn> hold(ActiveYarns());
  std::unique_ptr<TNkThreadWithTask> thread = CreateThread();
  TNkYarnOfThread* yarn = CreateYarn(thread.get());
  hold.Items().push_back(yarn);
  // From here the thread belongs to its yarn: TerminateYarn frees it while
  // it has not started, and it frees itself once it has.
  thread.release();
  return yarn;
}

std::unique_ptr<TNkThreadWithTask> TNkSchedulerOfThreadDefault::CreateThread() {
  std::unique_ptr<TNkThreadWithTask> thread = TNkSchedulerOfThread::CreateThread();
  thread->SetFreeOnTerminate(true);
  return thread;
}

/*
 * Drives TNkSchedulerOfThreadDefault, which hands out yarns, each backed by its own worker thread.
 * Every thread and task counts itself in a shared Tally, whose fields are atomic because workers
 * update them from their own threads. The tests check the MaxThreads limit and that StopAllYarns
 * ends running and never-started yarns without needless sleeping. They check that a task is freed
 * while its yarn is still listed, and that its thread frees itself. A last group checks that
 * destroying the scheduler copes with workers ending at the same moment.
 */
#include "NkScheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NkException.h"
#include "NkResourceStrings.h"
#include "NkSchedulerOfThread.h"
#include "NkSchedulerOfThreadDefault.h"
#include "NkTestSupport.h"

namespace {

using namespace std::chrono_literals;

// Counts what happens to the threads and tasks of one test.
struct Tally {
  // Rises in CountedThread's constructor and falls only after TerminateAndWaitForBody, so zero
  // means every body has ended and every thread object is gone.
  std::atomic<int> threads_alive{0};
  std::atomic<int> tasks_begun{0};
  std::atomic<int> tasks_ended{0};
  std::atomic<int> tasks_freed{0};
  // Counts tasks destroyed after their yarn had left ActiveYarns; the tests expect zero.
  std::atomic<int> tasks_freed_after_their_yarn{0};
  std::atomic<bool> release{false};  // lets looping tasks answer false
};

class CountedThread : public TNkThreadWithTask {
 public:
  CountedThread(Tally* tally, std::unique_ptr<TNkTask> task, const std::string& name)
      : TNkThreadWithTask(std::move(task), name), tally_(tally) {
    ++tally_->threads_alive;
  }
  ~CountedThread() override {
    // Waiting for the body before the count drops keeps threads_alive above zero while any body
    // still runs.
    TerminateAndWaitForBody();
    --tally_->threads_alive;
  }

 private:
  Tally* tally_;
};

// A connection-like task: steps until released (or answers false at once).
class WorkTask : public TNkTask {
 public:
  WorkTask(Tally* tally, TNkScheduler* scheduler, TNkYarn* yarn, bool loop_until_released)
      : TNkTask(yarn), tally_(tally), scheduler_(scheduler), loop_(loop_until_released) {}
  ~WorkTask() override {
    // The list lock keeps the list still during the search; Yarn() is only compared as a pointer,
    // never dereferenced.
    TThreadListLock<TNkYarn> hold(scheduler_->ActiveYarns());
    const std::vector<TNkYarn*>& yarns = hold.Items();
    if (std::find(yarns.begin(), yarns.end(), Yarn()) == yarns.end()) {
      ++tally_->tasks_freed_after_their_yarn;
    }
    ++tally_->tasks_freed;
  }

 protected:
  void BeforeRunHook() override { ++tally_->tasks_begun; }
  bool RunOnce() override {
    // A non-looping or released task ends after its first step; each other step sleeps 1 ms so
    // looping tasks do not spin.
    if (!loop_ || tally_->release) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
    return true;
  }
  void AfterRunHook() override { ++tally_->tasks_ended; }

 private:
  Tally* tally_;
  TNkScheduler* scheduler_;
  bool loop_;
};

// The scheduler every server uses, with threads that count themselves.
class CountedScheduler {
 public:
  explicit CountedScheduler(Tally* tally)
      : tally_(tally), scheduler_(std::make_unique<TNkSchedulerOfThreadDefault>()) {
    scheduler_->SetName("Srv1Scheduler");
    // Every thread the scheduler makes from now on is a CountedThread; the name set above prefixes
    // thread names, giving "Srv1Scheduler User".
    scheduler_->SetThreadClass([tally](std::unique_ptr<TNkTask> task, const std::string& name) {
      return std::make_unique<CountedThread>(tally, std::move(task), name);
    });
  }

  TNkSchedulerOfThreadDefault* operator->() { return scheduler_.get(); }
  TNkSchedulerOfThreadDefault& operator*() { return *scheduler_; }

  void Start(TNkYarn* yarn, bool loop_until_released) {
    scheduler_->StartYarn(
        yarn, std::make_unique<WorkTask>(tally_, scheduler_.get(), yarn, loop_until_released));
  }

 private:
  Tally* tally_;
  std::unique_ptr<TNkSchedulerOfThreadDefault> scheduler_;
};

// Measures the wall time of action on the steady clock, truncated to whole milliseconds.
std::chrono::milliseconds TimeOf(const std::function<void()>& action) {
  const auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

TEST(NkSchedulerTest, MaxThreadsLimitsTheYarnsHandedOut) {
  struct Case {
    int max_threads;
    int granted;  // yarns handed out before the first refusal (or in all)
    bool refuses;
  };
  // MaxThreads 0 sets no limit (all 50 granted); a limit of N grants N + 1 yarns before refusing,
  // so 1 gives 2 and 3 gives 4.
  for (const Case& c : {Case{0, 50, false}, Case{1, 2, true}, Case{3, 4, true}}) {
    SCOPED_TRACE(c.max_threads);
    Tally tally;
    {
      CountedScheduler scheduler(&tally);
      scheduler->SetMaxThreads(c.max_threads);
      for (int i = 0; i < c.granted; ++i) {
        EXPECT_NE(scheduler->AcquireYarn(), nullptr);
      }
      EXPECT_EQ(scheduler->ActiveYarns().Count(), c.granted);
      if (c.refuses) {
        try {
          scheduler->AcquireYarn();
          ADD_FAILURE() << "a yarn beyond MaxThreads was handed out";
        } catch (const ENkSchedulerMaxThreadsExceeded& e) {
          EXPECT_EQ(e.Message(), NkText::kSchedulerMaxThreadsExceeded);
        }
        // A refused acquire leaves no extra yarn in the list.
        EXPECT_EQ(scheduler->ActiveYarns().Count(), c.granted);
      }
      // Each acquired yarn already has its thread, even though none was started.
      EXPECT_EQ(tally.threads_alive, c.granted);
    }
    EXPECT_EQ(tally.threads_alive, 0);
  }
}

TEST(NkSchedulerTest, StopAllYarnsOnAnEmptyListReturnsAtOnce) {
  TNkSchedulerOfThreadDefault scheduler;
  // The 250 ms bound fails a stop that sleeps while waiting on nothing.
  EXPECT_LT(TimeOf([&] { scheduler.StopAllYarns(); }), 250ms) << "slept on an empty list";
}

TEST(NkSchedulerTest, NeverStartedYarnsAreFreedInTheFirstSweep) {
  Tally tally;
  CountedScheduler scheduler(&tally);
  for (int i = 0; i < 3; ++i) {
    scheduler->AcquireYarn();
  }
  ASSERT_EQ(tally.threads_alive, 3);
  // Yarns acquired but never started end in the first sweep, so no pause follows it.
  EXPECT_LT(TimeOf([&] { scheduler->StopAllYarns(); }), 250ms) << "slept after an emptying sweep";
  EXPECT_EQ(scheduler->ActiveYarns().Count(), 0);
  EXPECT_EQ(tally.threads_alive, 0);
}

TEST(NkSchedulerTest, YarnIsGivenBackWhenItsTaskEndsAndTheThreadFreesItself) {
  Tally tally;
  CountedScheduler scheduler(&tally);
  TNkYarn* yarn = scheduler->AcquireYarn();
  auto* thread = dynamic_cast<TNkYarnOfThread*>(yarn)->WorkerThread();
  EXPECT_EQ(thread->ThreadName(), "Srv1Scheduler User");
  // The thread frees itself, so the test waits on the tally and never deletes it.
  EXPECT_TRUE(thread->FreeOnTerminate());
  EXPECT_EQ(thread->Yarn(), yarn);
  EXPECT_EQ(dynamic_cast<TNkYarnOfThread*>(yarn)->OwnerScheduler(), &*scheduler);

  scheduler.Start(yarn, /*loop_until_released=*/false);
  ASSERT_TRUE(nktest::WaitUntil([&] { return tally.threads_alive == 0; }))
      << "the worker never freed itself";
  EXPECT_EQ(scheduler->ActiveYarns().Count(), 0);
  EXPECT_EQ(tally.tasks_begun, 1);
  EXPECT_EQ(tally.tasks_ended, 1);
  EXPECT_EQ(tally.tasks_freed, 1);
  EXPECT_EQ(tally.tasks_freed_after_their_yarn, 0);
}

TEST(NkSchedulerTest, StopAllYarnsEndsRunningAndWaitingYarns) {
  Tally tally;
  CountedScheduler scheduler(&tally);
  std::vector<TNkYarn*> yarns;
  for (int i = 0; i < 4; ++i) {
    yarns.push_back(scheduler->AcquireYarn());
  }
  for (int i = 0; i < 3; ++i) {
    // The fourth yarn is never started, so the stop must end a waiting yarn as well as three
    // running ones.
    scheduler.Start(yarns[i], /*loop_until_released=*/true);
  }
  // Waiting until three tasks have begun puts each inside its run loop before the stop.
  ASSERT_TRUE(nktest::WaitUntil([&] { return tally.tasks_begun == 3; })) << "workers never began";

  // Tasks are ended and freed by the time this returns, so counts are checked at once; threads may
  // still be freeing themselves, hence the wait below.
  scheduler->StopAllYarns();
  EXPECT_EQ(scheduler->ActiveYarns().Count(), 0);
  EXPECT_EQ(tally.tasks_ended, 3);
  EXPECT_EQ(tally.tasks_freed, 3);
  EXPECT_EQ(tally.tasks_freed_after_their_yarn, 0);
  ASSERT_TRUE(nktest::WaitUntil([&] { return tally.threads_alive == 0; }))
      << "a stopped worker never freed itself";
}

TEST(NkSchedulerTest, DestroyingTheSchedulerWaitsForWorkersThatEndMeanwhile) {
  // Workers end on their own while the scheduler goes away: the sweeps and
  // the self-freeing threads meet only in the yarn list (TSan checks this).
  Tally tally;
  {
    CountedScheduler scheduler(&tally);
    for (int i = 0; i < 40; ++i) {
      // Even-numbered tasks loop until release and odd ones end after one step, so workers are
      // both running and finishing as destruction begins.
      scheduler.Start(scheduler->AcquireYarn(), /*loop_until_released=*/i % 2 == 0);
    }
    scheduler->AcquireYarn();  // one spare, as a listener keeps
    // Set just before the scheduler is destroyed, so looping workers end on their own during its
    // sweeps.
    tally.release = true;
  }
  // A worker stopped before its body began ends without beginning its task.
  EXPECT_EQ(tally.tasks_ended, tally.tasks_begun);
  // All 40 tasks are freed, begun or not; the spare yarn never had a task.
  EXPECT_EQ(tally.tasks_freed, 40);
  EXPECT_EQ(tally.tasks_freed_after_their_yarn, 0);
  ASSERT_TRUE(nktest::WaitUntil([&] { return tally.threads_alive == 0; }))
      << "a worker never freed itself";
}

TEST(NkSchedulerTest, ThreadPriorityIsGivenToNewThreads) {
  Tally tally;
  CountedScheduler scheduler(&tally);
  // Set before acquiring, so the new yarn's thread takes it.
  scheduler->SetThreadPriority(tpLowest);
  TNkYarn* yarn = scheduler->AcquireYarn();
  EXPECT_EQ(dynamic_cast<TNkYarnOfThread*>(yarn)->WorkerThread()->Priority(), tpLowest);
}

TEST(NkSchedulerTest, YarnNeedsAThread) {
  TNkSchedulerOfThreadDefault scheduler;
  try {
    // A yarn without a thread is refused with a plain ENkException, not a subclass.
    scheduler.CreateYarn(nullptr);
    ADD_FAILURE() << "a yarn without a thread was made";
  } catch (const ENkException& e) {
    EXPECT_EQ(e.ClassName(), "ENkException");
    EXPECT_EQ(e.Message(), NkText::kThreadSchedulerThreadRequired);
  }
}

}  // namespace

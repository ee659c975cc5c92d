/*
 * Tests TNkThread through ProbeThread, whose hooks log to a mutex-guarded CallLog that both the
 * worker thread and the test use. A run logs ThreadStarting, RunStarting, the steps, RunEnding,
 * then CleanUpRun, which frees the yarn and then owned attached data, and finally ThreadEnding.
 * Failures in RunStarting or a step change which parts run. The tests cover stop styles, repeated
 * Start and Stop, destruction of started and never-started threads, self-freeing threads and
 * naming. TNkThreadWithTask is driven by a ScriptedTask. TNkThreadSafeInteger and
 * TNkThreadSafeList are checked last.
 */
#include "NkThread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "NkException.h"
#include "NkResourceStrings.h"
#include "NkTestSupport.h"

namespace {

using namespace std::chrono_literals;

// A record of hook calls shared between a test and the thread it watches.
class CallLog {
 public:
  // Hooks add entries from the worker thread while the test reads them, so every access holds the
  // mutex. Entries answers a copy.
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> hold(mutex_);
    entries_.push_back(entry);
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> hold(mutex_);
    return entries_;
  }
  int CountOf(const std::string& entry) {
    std::lock_guard<std::mutex> hold(mutex_);
    int count = 0;
    for (const std::string& each : entries_) {
      count += each == entry ? 1 : 0;
    }
    return count;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Logs its destruction; used as a yarn, a payload or a list item.
class LoggedObject : public TNkYarn {
 public:
  // Logs "<name> freed" from its destructor, so the log must outlive it.
  LoggedObject(CallLog* log, std::string name) : log_(log), name_(std::move(name)) {}
  ~LoggedObject() override { log_->Add(name_ + " freed"); }

 private:
  CallLog* log_;
  std::string name_;
};

// A thread whose step does what the test asks and whose hooks log their calls.
class ProbeThread : public TNkThread {
 public:
  // kCount sleeps 1 ms a step. kRaise and kRaiseAbsorbed throw ENkReplyError. kStopAfterTwo calls
  // Stop on its second step.
  enum Step { kCount, kRaise, kRaiseAbsorbed, kStopAfterTwo };

  ProbeThread(CallLog* log, Step step, bool create_suspended = true)
      : TNkThread(create_suspended), log_(log), step_(step) {}
  // The body is ended here in the derived destructor, because the hooks use log_ and step_, and
  // those are destroyed before the base destructor runs.
  ~ProbeThread() override {
    TerminateAndWaitForBody();
    if (destroyed != nullptr) {
      *destroyed = true;
    }
  }

  // Set as the last act of destruction, so a test can see that a self-freeing thread is gone
  // without touching it.
  std::atomic<bool>* destroyed = nullptr;  // set when the object is gone
  std::atomic<int> steps{0};
  std::atomic<bool> raise_in_run_starting{false};
  std::string os_thread_name;  // written by ThreadStarting, read after the thread ended

 protected:
  void ThreadStarting() override {
    // The OS name is read on the worker thread itself. The kernel keeps at most 15 characters, so
    // 32 bytes suffice.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    os_thread_name = name;
    log_->Add("ThreadStarting");
  }
  void ThreadEnding() override { log_->Add("ThreadEnding"); }
  void RunStarting() override {
    log_->Add("RunStarting");
    if (raise_in_run_starting) {
      throw std::runtime_error("before run failed");
    }
  }
  void RunEnding() override { log_->Add("RunEnding"); }
  void CleanUpRun() override {
    log_->Add("CleanUpRun");
    TNkThread::CleanUpRun();
  }
  bool AbsorbRunException(const std::exception& AException) override {
    log_->Add(std::string("Absorb ") + AException.what());
    // Only kRaiseAbsorbed absorbs, and only while fewer than 3 steps ran. Steps 1 and 2 are
    // absorbed; at step 3, steps is 3, the exception is not absorbed, and it ends the thread.
    return step_ == kRaiseAbsorbed && steps < 3;
  }
  void RunStep() override {
    int count = ++steps;
    switch (step_) {
      case kCount:
        std::this_thread::sleep_for(1ms);
        break;
      case kRaise:
      case kRaiseAbsorbed:
        ENkReplyError::Throw("step " + std::to_string(count) + " failed");
      case kStopAfterTwo:
        // Stop is called from the worker thread itself, after which the loop takes no further
        // step.
        if (count == 2) {
          Stop();
        }
        break;
    }
  }

 private:
  CallLog* log_;
  Step step_;
};

TEST(NkThreadTest, RaisingStepEndsLoopAfterOneStepAndKeepsTheException) {
  CallLog log;
  ProbeThread thread(&log, ProbeThread::kRaise);
  std::string reported;
  thread.OnThreadException = [&](TNkThread* AThread, const std::exception& AException) {
    EXPECT_EQ(AThread, &thread);
    reported = AException.what();
  };
  // Attached data is owned by default; the log shows it is freed in CleanUpRun, after the yarn.
  thread.SetAttachedData(new LoggedObject(&log, "data"));
  thread.SetYarn(std::make_unique<LoggedObject>(&log, "yarn"));
  thread.Start();
  thread.WaitFor();

  EXPECT_EQ(thread.steps, 1);
  // The class is reported by its type name, and the same text is passed to OnThreadException.
  EXPECT_EQ(thread.FatalExceptionClass(), "ENkReplyError");
  EXPECT_EQ(thread.FatalExceptionText(), "step 1 failed");
  EXPECT_EQ(reported, "step 1 failed");
  EXPECT_TRUE(thread.IsStopped());
  EXPECT_EQ(thread.Yarn(), nullptr);
  EXPECT_EQ(thread.AttachedData(), nullptr);
  const std::vector<std::string> expected = {
      "ThreadStarting", "RunStarting", "Absorb step 1 failed", "RunEnding",
      "CleanUpRun",     "yarn freed",  "data freed",           "ThreadEnding"};
  EXPECT_EQ(log.Entries(), expected);
}

TEST(NkThreadTest, AbsorbedStepExceptionKeepsTheLoopGoing) {
  CallLog log;
  ProbeThread thread(&log, ProbeThread::kRaiseAbsorbed);
  thread.Start();
  thread.WaitFor();
  // Steps 1 and 2 are absorbed; the third ends the thread.
  EXPECT_EQ(thread.steps, 3);
  EXPECT_EQ(thread.FatalExceptionText(), "step 3 failed");
  EXPECT_EQ(log.CountOf("RunStarting"), 1);
}

// A throw in RunStarting skips the steps and RunEnding, while CleanUpRun and ThreadEnding still
// run. The class name is logged unqualified.
TEST(NkThreadTest, RaisingRunStartingSkipsStepsAndRunEndingButCleansUp) {
  CallLog log;
  ProbeThread thread(&log, ProbeThread::kCount);
  thread.raise_in_run_starting = true;
  thread.Start();
  thread.WaitFor();
  EXPECT_EQ(thread.steps, 0);
  EXPECT_EQ(thread.FatalExceptionClass(), "runtime_error");
  EXPECT_EQ(thread.FatalExceptionText(), "before run failed");
  const std::vector<std::string> expected = {"ThreadStarting", "RunStarting", "CleanUpRun",
                                             "ThreadEnding"};
  EXPECT_EQ(log.Entries(), expected);
}

TEST(NkThreadTest, StopAndStartDoNothingTheSecondTime) {
  CallLog log;
  ProbeThread thread(&log, ProbeThread::kCount);
  int stopped_reports = 0;
  thread.OnThreadStopped = [&](TNkThread*) { ++stopped_reports; };

  // A never-started thread counts as stopped: Stop leaves it startable.
  thread.Stop();
  EXPECT_TRUE(thread.IsStopped());
  EXPECT_FALSE(thread.Terminated());

  thread.Start();
  ASSERT_TRUE(nktest::WaitUntil([&] { return thread.steps >= 2; })) << "the loop never ran";
  EXPECT_FALSE(thread.IsStopped());
  thread.Start();  // running: changes nothing
  EXPECT_FALSE(thread.IsStopped());

  thread.Stop();
  EXPECT_TRUE(thread.IsStopped());
  EXPECT_TRUE(thread.Terminated());
  thread.Stop();
  thread.Start();  // terminated: stays stopped, only resumed to end
  thread.WaitFor();
  EXPECT_TRUE(thread.IsStopped());
  EXPECT_EQ(log.CountOf("RunStarting"), 1);
  EXPECT_EQ(log.CountOf("RunEnding"), 1);
  // In the default stop style OnThreadStopped is never raised; the suspend style below raises it
  // once.
  EXPECT_EQ(stopped_reports, 0);
  EXPECT_EQ(thread.FatalExceptionText(), "");
}

TEST(NkThreadTest, StepThatStopsItsThreadEndsTheBody) {
  CallLog log;
  ProbeThread thread(&log, ProbeThread::kStopAfterTwo);
  thread.Start();
  thread.WaitFor();
  EXPECT_EQ(thread.steps, 2);
  EXPECT_EQ(log.CountOf("CleanUpRun"), 1);
}

// With ssSuspend, Stop ends the run through CleanUpRun and then suspends the same OS thread
// instead of terminating it. The next Start begins a second run, so RunStarting is logged twice
// but ThreadStarting only once.
TEST(NkThreadTest, SuspendStyleWaitsForTheNextStart) {
  CallLog log;
  ProbeThread thread(&log, ProbeThread::kCount);
  std::atomic<int> stopped_reports{0};
  thread.OnThreadStopped = [&](TNkThread*) { ++stopped_reports; };
  thread.SetStopStyle(ssSuspend);
  thread.Start();
  ASSERT_TRUE(nktest::WaitUntil([&] { return thread.steps >= 1; })) << "first run never stepped";

  thread.Stop();
  ASSERT_TRUE(nktest::WaitUntil([&] { return log.CountOf("CleanUpRun") == 1; }))
      << "first run never ended";
  ASSERT_TRUE(nktest::WaitUntil([&] { return thread.Suspended(); })) << "never suspended";
  EXPECT_FALSE(thread.Terminated());
  EXPECT_EQ(stopped_reports, 1);

  const int steps_before = thread.steps;
  thread.Start();
  ASSERT_TRUE(nktest::WaitUntil([&] { return thread.steps > steps_before; }))
      << "second run never stepped";
  EXPECT_EQ(log.CountOf("RunStarting"), 2);
  thread.TerminateAndWaitFor();
  EXPECT_EQ(log.CountOf("ThreadStarting"), 1);
  EXPECT_EQ(log.CountOf("ThreadEnding"), 1);
}

// Destroying a thread that never ran calls no hooks but still frees the yarn and then the data.
TEST(NkThreadTest, DestroyingANeverStartedThreadRunsNothingAndFreesWhatItOwns) {
  CallLog log;
  {
    ProbeThread thread(&log, ProbeThread::kCount);
    thread.SetAttachedData(new LoggedObject(&log, "data"));
    thread.SetYarn(std::make_unique<LoggedObject>(&log, "yarn"));
  }
  const std::vector<std::string> expected = {"yarn freed", "data freed"};
  EXPECT_EQ(log.Entries(), expected);
}

// With SetOwnsData(false), the data survives both CleanUpRun and destruction; it is declared
// before the thread, so it outlives it.
TEST(NkThreadTest, DataThatIsNotOwnedIsLeftAlone) {
  CallLog log;
  LoggedObject data(&log, "data");
  {
    ProbeThread thread(&log, ProbeThread::kStopAfterTwo);
    thread.SetOwnsData(false);
    thread.SetAttachedData(&data);
    thread.Start();
    thread.WaitFor();
    EXPECT_EQ(thread.AttachedData(), &data);
  }
  EXPECT_EQ(log.CountOf("data freed"), 0);
}

TEST(NkThreadTest, DestroyingARunningThreadStopsAndWaitsForIt) {
  CallLog log;
  auto thread = std::make_unique<ProbeThread>(&log, ProbeThread::kCount);
  thread->Start();
  ASSERT_TRUE(nktest::WaitUntil([&] { return thread->steps >= 1; })) << "never stepped";
  // The destructor stops the running loop and waits, so by the time reset returns the run and
  // thread have ended.
  thread.reset();
  EXPECT_EQ(log.CountOf("RunEnding"), 1);
  EXPECT_EQ(log.CountOf("ThreadEnding"), 1);
}

TEST(NkThreadTest, SelfFreeingThreadDeletesItselfAfterItsBody) {
  CallLog log;
  std::atomic<bool> destroyed{false};
  auto* thread = new ProbeThread(&log, ProbeThread::kStopAfterTwo);
  thread->destroyed = &destroyed;
  thread->SetFreeOnTerminate(true);
  thread->SetYarn(std::make_unique<LoggedObject>(&log, "yarn"));
  try {
    // A self-freeing thread refuses TerminateAndWaitFor with an exception, since the wait would
    // outlive the object.
    thread->TerminateAndWaitFor();
    ADD_FAILURE() << "TerminateAndWaitFor accepted a self-freeing thread";
  } catch (const ENkThreadTerminateAndWaitFor& e) {
    EXPECT_EQ(e.Message(), NkText::kThreadTerminateAndWaitFor);
  }
  // The refused call must not have touched the thread: it still runs normally.
  thread->Start();
  // After Start, the thread deletes itself after two steps. Only the flag can be read, because the
  // pointer is dangling by then.
  ASSERT_TRUE(nktest::WaitUntil([&] { return destroyed.load(); })) << "the thread never freed itself";
  EXPECT_EQ(log.CountOf("ThreadEnding"), 1);
  EXPECT_EQ(log.CountOf("yarn freed"), 1);
}

TEST(NkThreadTest, TerminateAndWaitForEndsANeverStartedThreadWithoutAStep) {
  CallLog log;
  ProbeThread thread(&log, ProbeThread::kCount);
  // TerminateAndWaitFor on a thread that never started ends it without RunStarting or any step,
  // and Finished becomes true.
  thread.TerminateAndWaitFor();
  EXPECT_EQ(thread.steps, 0);
  EXPECT_EQ(log.CountOf("RunStarting"), 0);
  EXPECT_TRUE(thread.Finished());
}

TEST(NkThreadTest, ThreadGetsTheDefaultNameWhenItHasNone) {
  CallLog log;
  ProbeThread thread(&log, ProbeThread::kStopAfterTwo);
  thread.Start();
  thread.WaitFor();
  EXPECT_EQ(thread.ThreadName(), "NkThread (unknown)");
  // The OS name is the first 15 characters of the default name.
  EXPECT_EQ(thread.os_thread_name, "NkThread (unkno");  // Linux keeps 15 bytes
}

TEST(NkThreadTest, ThreadCreatedRunningIsStartedByItsMostDerivedClass) {
  CallLog log;
  ProbeThread thread(&log, ProbeThread::kStopAfterTwo, /*create_suspended=*/false);
  // Even when created running, the thread reports stopped until Start, so no hook runs before
  // ProbeThread is fully built.
  EXPECT_TRUE(thread.IsStopped());  // constructed, not yet started
  thread.Start();
  thread.WaitFor();
  EXPECT_EQ(thread.steps, 2);
}

// A task whose steps answer from a script and whose hooks log their calls.
class ScriptedTask : public TNkTask {
 public:
  // RunOnce answers true steps_answering_true times and then false. For example, with 2 the
  // answers are true, true, false, giving three calls.
  ScriptedTask(CallLog* log, TNkYarn* yarn, int steps_answering_true)
      : TNkTask(yarn), log_(log), steps_answering_true_(steps_answering_true) {}
  ~ScriptedTask() override { log_->Add("task freed"); }

 protected:
  void BeforeRunHook() override {
    // Logs "too early" if BeforeRunDone is not yet set when the hook runs.
    log_->Add(BeforeRunDone() ? "BeforeRunHook" : "BeforeRunHook too early");
  }
  bool RunOnce() override {
    log_->Add("RunOnce");
    return steps_answering_true_-- > 0;
  }
  void AfterRunHook() override { log_->Add("AfterRunHook"); }

 private:
  CallLog* log_;
  int steps_answering_true_;
};

TEST(NkThreadWithTaskTest, TaskAnsweringFalseEndsTheThreadAndGoesBeforeItsYarn) {
  struct Case {
    int steps_answering_true;
    int expected_steps;
  };
  // Each case gives the number of true answers and the number of RunOnce calls expected: {0,1} and
  // {2,3}, one more than the true answers.
  for (const Case& c : {Case{0, 1}, Case{2, 3}}) {
    SCOPED_TRACE(c.steps_answering_true);
    CallLog log;
    auto yarn = std::make_unique<LoggedObject>(&log, "yarn");
    auto task = std::make_unique<ScriptedTask>(&log, yarn.get(), c.steps_answering_true);
    TNkThreadWithTask thread(std::move(task));
    // The yarn is handed over after the task, yet the task is freed first, although it refers to
    // the yarn.
    thread.SetYarn(std::move(yarn));
    EXPECT_TRUE(thread.IsStopped()) << "always created suspended";
    thread.Start();
    thread.WaitFor();

    std::vector<std::string> expected = {"BeforeRunHook"};
    expected.insert(expected.end(), c.expected_steps, "RunOnce");
    expected.insert(expected.end(), {"AfterRunHook", "task freed", "yarn freed"});
    EXPECT_EQ(log.Entries(), expected);
    EXPECT_EQ(thread.Task(), nullptr);
    EXPECT_EQ(thread.FatalExceptionText(), "");
  }
}

// Without a task, the run has nothing to do and stops at once.
TEST(NkThreadWithTaskTest, ThreadWithoutTaskStopsAtOnce) {
  TNkThreadWithTask thread;
  thread.Start();
  thread.WaitFor();
  EXPECT_TRUE(thread.IsStopped());
}

TEST(NkThreadWithTaskTest, DestroyingANeverStartedThreadFreesItsTask) {
  CallLog log;
  {
    TNkThreadWithTask thread(std::make_unique<ScriptedTask>(&log, nullptr, 5));
  }
  const std::vector<std::string> expected = {"task freed"};
  EXPECT_EQ(log.Entries(), expected);
}

TEST(NkThreadSafeIntegerTest, ChangesAnswerThePreviousValueAndAddUpAcrossThreads) {
  TNkThreadSafeInteger value;
  // Each change answers the value before it: 0 to 1 answers 0, 1 to 2 answers 1, and 2 to 1
  // answers 2.
  EXPECT_EQ(value.AddOne(), 0);
  EXPECT_EQ(value.AddOne(), 1);
  EXPECT_EQ(value.SubtractOne(), 2);
  EXPECT_EQ(value.Value(), 1);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        value.AddOne();
      }
    });
  }
  for (std::thread& each : threads) {
    each.join();
  }
  // Four threads add 1000 each to the starting 1, so no increment may be lost: 1 + 4000 = 4001.
  EXPECT_EQ(value.Value(), 4001);
}

TEST(NkThreadSafeListTest, HasFewerThan) {
  CallLog log;
  TNkThreadSafeList<LoggedObject> list;
  list.SetOwnsItems(true);
  for (int i = 0; i < 3; ++i) {
    list.Add(new LoggedObject(&log, "item"));
  }
  struct Case {
    TNkThreadSafeList<LoggedObject>* list;
    int count;
    bool expected;
  };
  // An absent list counts as having fewer than any count, even 0. A list of 3 has fewer than 4 but
  // not fewer than 3 or 2.
  for (const Case& c : {Case{nullptr, 3, true}, Case{nullptr, 0, true}, Case{&list, 3, false},
                        Case{&list, 4, true}, Case{&list, 2, false}}) {
    SCOPED_TRACE(testing::Message() << (c.list ? "list of 3" : "absent list") << ", " << c.count);
    EXPECT_EQ(TNkThreadSafeList<LoggedObject>::HasFewerThan(c.list, c.count), c.expected);
  }
}

// Frees a partner item of the same list when it is freed itself.
class PartnerItem : public TObject {
 public:
  PartnerItem(CallLog* log, TNkThreadSafeList<TObject>* list, TObject* partner)
      : log_(log), list_(list), partner_(partner) {}
  // Removes its partner from the list and deletes it, so FreeAllItems must cope with an item
  // vanishing while it frees others.
  ~PartnerItem() override {
    log_->Add("item freed");
    if (partner_ != nullptr) {
      list_->Remove(partner_);
      delete partner_;
    }
  }

 private:
  CallLog* log_;
  TNkThreadSafeList<TObject>* list_;
  TObject* partner_;
};

TEST(NkThreadSafeListTest, OwnedItemsAreFreedOnceEvenWhenAnItemRemovesAnother) {
  CallLog log;
  {
    TNkThreadSafeList<TObject> list;
    list.SetOwnsItems(true);
    auto* first = new PartnerItem(&log, &list, nullptr);
    list.Add(first);
    // The second item frees the first. The list must not free the first again, so the count stays
    // at 3, not 4.
    list.Add(new PartnerItem(&log, &list, first));
    list.Add(new PartnerItem(&log, &list, nullptr));
    list.FreeAllItems();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(log.CountOf("item freed"), 3);
    // An item added after FreeAllItems is freed by the list's destructor, bringing the total to 4.
    list.Add(new PartnerItem(&log, &list, nullptr));
  }
  EXPECT_EQ(log.CountOf("item freed"), 4);
}

TEST(NkThreadSafeListTest, ItemsThatAreNotOwnedSurviveTheList) {
  CallLog log;
  LoggedObject item(&log, "item");
  {
    TNkThreadSafeList<LoggedObject> list;
    // Items are not owned by default, so the list leaves the stack object alone.
    list.Add(&item);
  }
  EXPECT_EQ(log.CountOf("item freed"), 0);
}

}  // namespace

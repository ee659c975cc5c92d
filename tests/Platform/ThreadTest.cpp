#include "Thread.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "Exception.h"
#include "NkTestSupport.h"

namespace {

using namespace std::chrono_literals;

// A thread whose body is a function of the test. It waits for its body in
// its own destructor, since the body uses `body_`, a member of this class.
class TTestThread : public TThread {
 public:
  TTestThread(bool create_suspended, std::function<void(TTestThread&)> body,
              std::atomic<int>* destroyed_on = nullptr)
      : TThread(create_suspended), body_(std::move(body)), destroyed_on_(destroyed_on) {
    if (!create_suspended) {
      Start();
    }
  }
  ~TTestThread() override {
    TerminateAndWaitForBody();
    if (destroyed_on_ != nullptr) {
      destroyed_on_->store(static_cast<int>(gettid()));
    }
  }
  using TThread::Suspend;

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(TTestThread&)> body_;
  std::atomic<int>* destroyed_on_;
};

int OwnNice() {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

TEST(ThreadTest, NeverStartedThreadHasNoThreadAndRunsNothing) {
  bool ran = false;
  {
    TTestThread thread(true, [&](TTestThread&) { ran = true; });
    EXPECT_TRUE(thread.Suspended());
    EXPECT_EQ(thread.ThreadId(), 0);
    EXPECT_FALSE(thread.Finished());
    thread.WaitFor();  // returns at once
    thread.SetPriority(tpLowest);
    EXPECT_EQ(thread.Priority(), tpLowest);
  }
  EXPECT_FALSE(ran);
}

TEST(ThreadTest, StartRunsTheBodyOnce) {
  std::atomic<int> runs{0};
  std::atomic<long> body_tid{0};
  TTestThread thread(true, [&](TTestThread&) {
    runs.fetch_add(1);
    body_tid = gettid();
  });
  thread.Start();
  thread.WaitFor();
  EXPECT_TRUE(thread.Finished());
  EXPECT_FALSE(thread.Suspended());
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(thread.ThreadId(), body_tid.load());
  EXPECT_NE(body_tid.load(), static_cast<long>(gettid()));
  thread.Start();  // a finished thread does not run again
  thread.WaitFor();
  EXPECT_EQ(runs.load(), 1);
}

TEST(ThreadTest, CreatedRunningStartsFromTheDerivedConstructor) {
  std::atomic<bool> ran{false};
  TTestThread thread(false, [&](TTestThread&) { ran = true; });
  thread.WaitFor();
  EXPECT_TRUE(ran.load());
}

TEST(ThreadTest, TerminatedBeforeStartSkipsTheBody) {
  bool ran = false;
  TTestThread thread(true, [&](TTestThread&) { ran = true; });
  thread.Terminate();
  thread.Start();
  thread.WaitFor();
  EXPECT_TRUE(thread.Finished());
  EXPECT_FALSE(ran);
}

TEST(ThreadTest, DestructionTerminatesAndWaitsForARunningBody) {
  std::atomic<bool> running{false};
  std::atomic<bool> body_done{false};
  auto thread = std::make_unique<TTestThread>(true, [&](TTestThread& self) {
    running = true;
    while (!self.Terminated()) {
      std::this_thread::sleep_for(1ms);
    }
    body_done = true;
  });
  thread->Start();
  ASSERT_TRUE(nktest::WaitUntil([&] { return running.load(); })) << "the body never ran";
  thread.reset();
  EXPECT_TRUE(body_done.load());
}

TEST(ThreadTest, DestructionResumesASuspendedBody) {
  std::atomic<int> wakeups{0};
  auto thread = std::make_unique<TTestThread>(true, [&](TTestThread& self) {
    while (!self.Terminated()) {
      self.Suspend();
      wakeups.fetch_add(1);
    }
  });
  thread->Start();
  ASSERT_TRUE(nktest::WaitUntil([&] { return thread->Suspended(); })) << "the body never suspended";
  thread.reset();
  EXPECT_EQ(wakeups.load(), 1);
}

TEST(ThreadTest, SuspendAndResume) {
  std::atomic<int> step{0};
  TTestThread thread(true, [&](TTestThread& self) {
    step = 1;
    self.Suspend();
    step = 2;
  });
  thread.Start();
  ASSERT_TRUE(nktest::WaitUntil([&] { return thread.Suspended(); })) << "the body never suspended";
  EXPECT_EQ(step.load(), 1);
  thread.Start();
  thread.WaitFor();
  EXPECT_EQ(step.load(), 2);
}

TEST(ThreadTest, StartBeforeSuspendIsRemembered) {
  std::atomic<bool> resume_sent{false};
  std::atomic<bool> passed{false};
  TTestThread thread(true, [&](TTestThread& self) {
    nktest::WaitUntil([&] { return resume_sent.load(); });
    self.Suspend();  // the earlier Start lets this return at once
    passed = true;
  });
  thread.Start();
  thread.Start();  // arrives while the body runs, before its Suspend
  resume_sent = true;
  ASSERT_TRUE(nktest::WaitUntil([&] { return passed.load(); })) << "the early Start was lost";
}

// Each Start meets one Suspend, whichever comes first (run under TSan too).
TEST(ThreadTest, SuspendStartRace) {
  constexpr int kRounds = 2000;
  std::atomic<int> suspends_done{0};
  TTestThread thread(true, [&](TTestThread& self) {
    for (int i = 0; i < kRounds; ++i) {
      self.Suspend();
      suspends_done.fetch_add(1);
    }
  });
  thread.Start();
  for (int i = 0; i < kRounds; ++i) {
    // Spin instead of polling, so this Start races the body's next Suspend.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (suspends_done.load() != i) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "round " << i << " hangs";
      std::this_thread::yield();
    }
    thread.Start();
  }
  thread.WaitFor();
  EXPECT_EQ(suspends_done.load(), kRounds);
}

TEST(ThreadTest, FreeOnTerminateDeletesOnItsOwnThread) {
  std::atomic<int> destroyed_on{0};
  std::atomic<long> body_tid{0};
  auto* thread = new TTestThread(true, [&](TTestThread&) { body_tid = gettid(); }, &destroyed_on);
  thread->SetFreeOnTerminate(true);
  EXPECT_THROW(thread->WaitFor(), EThread);
  thread->Start();
  ASSERT_TRUE(nktest::WaitUntil([&] { return destroyed_on.load() != 0; }))
      << "the thread never freed itself";
  EXPECT_EQ(destroyed_on.load(), body_tid.load());
}

TEST(ThreadTest, FreeOnTerminateThreadDestroyedBeforeItsEnd) {
  // The owner deletes it while the body still runs: the body must then not
  // free the object a second time.
  std::atomic<bool> running{false};
  auto* thread = new TTestThread(true, [&](TTestThread& self) {
    running = true;
    while (!self.Terminated()) {
      std::this_thread::sleep_for(1ms);
    }
  });
  thread->SetFreeOnTerminate(true);
  thread->Start();
  ASSERT_TRUE(nktest::WaitUntil([&] { return running.load(); }));
  delete thread;
}

TEST(ThreadTest, MisuseRaisesEThread) {
  std::atomic<int> raised{0};
  TTestThread thread(true, [&](TTestThread& self) {
    try {
      self.WaitFor();
    } catch (const EThread&) {
      raised.fetch_add(1);
    }
  });
  EXPECT_THROW(thread.Suspend(), EThread);  // not the thread itself
  thread.Start();
  thread.WaitFor();
  EXPECT_EQ(raised.load(), 1);
}

TEST(ThreadTest, ExceptionsStayInsideTheThread) {
  TTestThread thread(true, [](TTestThread&) { throw EConvertError("lost"); });
  thread.Start();
  thread.WaitFor();
  EXPECT_TRUE(thread.Finished());
}

TEST(ThreadTest, PriorityBecomesTheNiceValue) {
  std::atomic<int> nice_at_start{-100};
  std::atomic<int> nice_of_child{-100};
  std::atomic<bool> lowered{false};
  std::atomic<int> nice_after_change{-100};
  TTestThread thread(true, [&](TTestThread& self) {
    nice_at_start = OwnNice();
    // A thread started from here gets its own priority, not this one's.
    TTestThread child(true, [&](TTestThread&) { nice_of_child = OwnNice(); });
    child.Start();
    child.WaitFor();
    nktest::WaitUntil([&] { return lowered.load() || self.Terminated(); });
    nice_after_change = OwnNice();
  });
  thread.SetPriority(tpLowest);
  thread.Start();
  ASSERT_TRUE(nktest::WaitUntil([&] { return nice_of_child.load() != -100; }));
  thread.SetPriority(tpIdle);
  lowered = true;
  thread.WaitFor();
  EXPECT_EQ(nice_at_start.load(), 10);
  EXPECT_EQ(nice_after_change.load(), 19);
  EXPECT_EQ(thread.Priority(), tpIdle);
  if (geteuid() == 0) {
    EXPECT_EQ(nice_of_child.load(), 0);  // raising back needs the privilege
  }
}

// Runs in a child process without the right to raise priorities: asks for
// the highest one and exits with 0 when the refusal went unnoticed.
[[noreturn]] void RaisePriorityWithoutTheRight() {
  const rlimit no_raise{0, 0};
  setrlimit(RLIMIT_NICE, &no_raise);
  if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) {
    _exit(3);
  }
  const int own_nice = OwnNice();  // the test may itself run under nice
  std::atomic<int> nice{-100};
  bool reported = false;
  {
    TTestThread thread(true, [&](TTestThread&) { nice = OwnNice(); });
    thread.SetPriority(tpTimeCritical);
    thread.Start();
    thread.WaitFor();
    reported = thread.Priority() == tpTimeCritical;
  }  // joined here: the child leaves no thread behind
  _exit(nice.load() == own_nice && reported ? 0 : 1);
}

TEST(ThreadTest, RefusedPriorityIsIgnored) {
  // A plain fork: a death test's child shares the parent's memory until it
  // execs, which AddressSanitizer's fake stacks do not survive.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RaisePriorityWithoutTheRight();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace

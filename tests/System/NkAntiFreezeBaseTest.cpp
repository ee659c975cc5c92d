/*
 * Tests the anti-freeze base, which allows one run-time instance per process, registered in a
 * static slot that Registered() reads. Construction either registers or throws, and destruction
 * clears the slot. An instance whose owner is designing neither registers nor clears. The static
 * yield hook is checked never to reach ProcessApplication, which a subclass counts here.
 */
#include "NkAntiFreezeBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "NkException.h"

namespace {

class CountingAntiFreeze : public TNkAntiFreezeBase {
 public:
  using TNkAntiFreezeBase::TNkAntiFreezeBase;
  // Counts calls so the tests can see whether the yield hook ever reaches the application.
  void ProcessApplication() override { ++calls; }
  int calls = 0;
};

TEST(NkAntiFreezeBaseTest, Defaults) {
  CountingAntiFreeze anti_freeze;
  EXPECT_TRUE(anti_freeze.Active());
  EXPECT_TRUE(anti_freeze.ApplicationHasPriority());
  EXPECT_EQ(anti_freeze.IdleTimeOut(), 250);
  EXPECT_TRUE(anti_freeze.OnlyWhenIdle());
}

TEST(NkAntiFreezeBaseTest, OnlyOnePerProcess) {
  auto first = std::make_unique<CountingAntiFreeze>();
  EXPECT_EQ(TNkAntiFreezeBase::Registered(), first.get());
  // A refused construction throws from the constructor and must leave the first instance
  // registered.
  try {
    CountingAntiFreeze second;
    FAIL() << "a second anti-freeze was created";
  } catch (const ENkException& caught) {
    EXPECT_EQ(caught.Message(), "Only one TNkAntiFreeze can exist per application.");
  }
  EXPECT_EQ(TNkAntiFreezeBase::Registered(), first.get());
  // Destroying the registered instance empties the slot, so a new one can register afterwards.
  first.reset();
  EXPECT_EQ(TNkAntiFreezeBase::Registered(), nullptr);
  CountingAntiFreeze again;
  EXPECT_EQ(TNkAntiFreezeBase::Registered(), &again);
}

TEST(NkAntiFreezeBaseTest, DesignTimeInstanceLeavesTheRegistrationAlone) {
  TComponent form(nullptr);
  form.SetDesigning(true);
  {
    TComponent probe(&form);
    if (!(probe.ComponentState() & csDesigning)) {
      GTEST_SKIP() << "owned components do not take the design-time state of their owner";
    }
  }
  CountingAntiFreeze run_time;
  // Created while run_time is registered, yet it does not throw, and destroying it leaves run_time
  // in place.
  auto design_time = std::make_unique<CountingAntiFreeze>(&form);
  EXPECT_EQ(TNkAntiFreezeBase::Registered(), &run_time);
  design_time.reset();
  EXPECT_EQ(TNkAntiFreezeBase::Registered(), &run_time);
}

TEST(NkAntiFreezeBaseTest, TheHookNeverApplies) {
  CountingAntiFreeze anti_freeze;
  // Even with idle-only off, and for every combination of arguments, the hook calls nothing.
  anti_freeze.SetOnlyWhenIdle(false);
  EXPECT_FALSE(TNkAntiFreezeBase::IsApplicable());
  for (bool idle : {false, true}) {
    for (bool overriding : {false, true}) {
      TNkAntiFreezeBase::YieldToApplication(idle, overriding);
    }
  }
  TNkAntiFreezeBase::YieldToApplication();
  EXPECT_EQ(anti_freeze.calls, 0);
}

TEST(NkAntiFreezeBaseTest, ConcurrentCreationRegistersExactlyOne) {
  constexpr int kThreads = 8;
  std::atomic<int> created{0};
  std::atomic<int> refused{0};
  std::vector<std::unique_ptr<CountingAntiFreeze>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // All threads race to construct; the registration must let exactly one through and refuse the
    // rest with ENkException.
    threads.emplace_back([&, i] {
      try {
        kept[i] = std::make_unique<CountingAntiFreeze>();
        ++created;
      } catch (const ENkException&) {
        ++refused;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refused, kThreads - 1);
  // Clearing the vector destroys the single winner, which empties the slot.
  kept.clear();
  EXPECT_EQ(TNkAntiFreezeBase::Registered(), nullptr);
}

}  // namespace

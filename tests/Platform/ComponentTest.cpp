#include "Component.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Exception.h"

namespace {

uintptr_t Address(const TComponent* component) { return reinterpret_cast<uintptr_t>(component); }

// A component that records what it is told in a log shared by the test.
class TProbe : public TComponent {
 public:
  TProbe(TComponent* owner, std::string name, std::vector<std::string>* log)
      : TComponent(owner), log_(log) {
    SetName(std::move(name));
  }
  ~TProbe() override {
    if (log_ != nullptr) {
      log_->push_back("~" + Name());
    }
  }

  // The addresses of the components this one was told about (kept as
  // numbers: the components may be gone when the test compares them).
  std::vector<uintptr_t> removed;
  std::vector<uintptr_t> inserted;
  std::function<void(TComponent*, TOperation)> on_notification;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    (operation == opInsert ? inserted : removed).push_back(Address(component));
    if (log_ != nullptr) {
      log_->push_back(Name() + (operation == opInsert ? " +" : " -"));
    }
    if (on_notification) {
      on_notification(component, operation);
    }
  }

 private:
  std::vector<std::string>* log_;
};

TEST(ComponentTest, OwnerDeletesItsComponentsLastFirst) {
  std::vector<std::string> log;
  auto* owner = new TProbe(nullptr, "owner", &log);
  auto* first = new TProbe(owner, "first", &log);
  auto* second = new TProbe(owner, "second", &log);
  EXPECT_EQ(owner->inserted, (std::vector<uintptr_t>{Address(first), Address(second)}));
  ASSERT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(owner->Components(0), first);
  EXPECT_EQ(owner->Components(1), second);
  EXPECT_EQ(second->Owner(), owner);

  log.clear();
  delete owner;
  // The owner's own part goes first, then its components, last first; the
  // owner is not told about components it deletes itself.
  EXPECT_EQ(log, (std::vector<std::string>{"~owner", "~second", "~first"}));
}

TEST(ComponentTest, ComponentDeletedFirstLeavesItsOwner) {
  TProbe owner(nullptr, "owner", nullptr);
  auto* first = new TProbe(&owner, "first", nullptr);
  auto* second = new TProbe(&owner, "second", nullptr);
  const uintptr_t first_address = Address(first);
  delete first;
  EXPECT_EQ(owner.removed, (std::vector<uintptr_t>{first_address}));
  ASSERT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components(0), second);
  // `second` is deleted once, by the owner at the end of the scope (ASan).
}

TEST(ComponentTest, ComponentsIndexOutsideRaisesListError) {
  TComponent owner(nullptr);
  new TComponent(&owner);
  for (int index : {-1, 1, 7}) {
    try {
      owner.Components(index);
      FAIL() << "no exception for " << index;
    } catch (const EListError& error) {
      EXPECT_EQ(error.Message(), "List index out of bounds (" + std::to_string(index) + ")");
    }
  }
}

TEST(ComponentTest, FreeNotificationWorksInBothDirections) {
  for (bool watcher_dies_first : {false, true}) {
    SCOPED_TRACE(watcher_dies_first ? "watcher dies first" : "watched dies first");
    auto* watcher = new TProbe(nullptr, "watcher", nullptr);
    auto* watched = new TProbe(nullptr, "watched", nullptr);
    watcher->FreeNotification(watched);
    watcher->FreeNotification(watched);  // one entry only
    if (watcher_dies_first) {
      std::swap(watcher, watched);
    }
    const uintptr_t gone = Address(watched);
    delete watched;
    EXPECT_EQ(watcher->removed, (std::vector<uintptr_t>{gone}));
    // The survivor holds no entry for the dead one: its destruction tells
    // nobody (ASan would see a call through a dangling pointer).
    delete watcher;
  }
}

TEST(ComponentTest, RemoveFreeNotificationUndoesBothDirections) {
  TProbe a(nullptr, "a", nullptr);
  {
    TProbe b(nullptr, "b", nullptr);
    a.FreeNotification(&b);
    b.RemoveFreeNotification(&a);
  }
  EXPECT_TRUE(a.removed.empty());
  a.FreeNotification(nullptr);
  a.RemoveFreeNotification(nullptr);
}

TEST(ComponentTest, HandlerMayFreeAnotherSubscriber) {
  auto* dying = new TProbe(nullptr, "dying", nullptr);
  auto* second = new TProbe(nullptr, "second", nullptr);
  TProbe* freed_by_handler = new TProbe(nullptr, "third", nullptr);
  dying->FreeNotification(freed_by_handler);
  dying->FreeNotification(second);
  // `second` is told first (last registered) and frees `third`, which is
  // also waiting for its notice: it must not be called after that.
  second->on_notification = [&](TComponent*, TOperation) {
    delete freed_by_handler;
    freed_by_handler = nullptr;
  };
  delete dying;
  EXPECT_EQ(freed_by_handler, nullptr);
  EXPECT_EQ(second->removed.size(), 1u);
  delete second;
}

TEST(ComponentTest, DestructionSurvivesAFailingHandler) {
  TProbe watcher(nullptr, "watcher", nullptr);
  watcher.on_notification = [](TComponent*, TOperation) { throw EConvertError("handler"); };
  auto* watched = new TComponent(nullptr);
  watcher.FreeNotification(watched);
  EXPECT_NO_THROW(delete watched);
  EXPECT_EQ(watcher.removed.size(), 1u);
}

TEST(ComponentTest, InsertRefusedByOwnerLeavesNoEntry) {
  TProbe owner(nullptr, "owner", nullptr);
  owner.on_notification = [](TComponent*, TOperation operation) {
    if (operation == opInsert) {
      throw EConvertError("refused");
    }
  };
  EXPECT_THROW(new TComponent(&owner), EConvertError);
  EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST(ComponentTest, StateFlags) {
  TComponent component(nullptr);
  EXPECT_EQ(component.ComponentState(), 0u);
  component.BeginLoading();
  component.SetDesigning(true);
  EXPECT_EQ(component.ComponentState(), csLoading | csDesigning);
  component.Loaded();
  EXPECT_EQ(component.ComponentState(), static_cast<unsigned>(csDesigning));
  component.SetDesigning(false);
  EXPECT_EQ(component.ComponentState(), 0u);
}

TEST(ComponentTest, DestroyingIsSetWhileSubscribersAreTold) {
  TProbe watcher(nullptr, "watcher", nullptr);
  unsigned seen = 0;
  watcher.on_notification = [&](TComponent* component, TOperation) {
    seen = component->ComponentState();
  };
  auto* watched = new TComponent(nullptr);
  watcher.FreeNotification(watched);
  delete watched;
  EXPECT_EQ(seen & csDestroying, static_cast<unsigned>(csDestroying));
}

// Counts its removal notices; they arrive on the destroying threads.
class TCounter : public TComponent {
 public:
  TCounter() : TComponent(nullptr) {}
  std::atomic<int> removals{0};

 protected:
  void Notification(TComponent*, TOperation operation) override {
    if (operation == opRemove) {
      removals.fetch_add(1);
    }
  }
};

// Unrelated components created, registered and destroyed on many threads at
// once, all watching one shared component (run under TSan).
TEST(ComponentTest, ConcurrentCreationAndDestruction) {
  TCounter shared;
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < kRounds; ++i) {
        TComponent owner(nullptr);
        auto* child = new TComponent(&owner);
        child->FreeNotification(&shared);
        if (i % 2 == 0) {
          delete child;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // Every child was destroyed while `shared` lived: shared heard of each.
  EXPECT_EQ(shared.removals.load(), kThreads * kRounds);
}

}  // namespace

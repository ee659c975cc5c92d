/*
 * Checks TThreadList, a lock-guarded list of pointers: Add appends even duplicates, Remove drops
 * the first match and ignores absent or null pointers, and TThreadListLock holds the lock while
 * Items exposes the entries.
 */
#include "ThreadList.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(ThreadListTest, AddRemoveAndLock) {
  TThreadList<int> list;
  int a = 1;
  int b = 2;
  list.Add(&a);
  list.Add(&b);
  list.Add(&a);
  list.Remove(&a);  // the first entry only
  list.Remove(nullptr);
  EXPECT_EQ(list.Count(), 2);
  {
    TThreadListLock<int> locked(list);
    // Removing the first &a leaves b then the third entry, the second &a.
    EXPECT_EQ(locked.Items(), (std::vector<int*>{&b, &a}));
    list.Add(&b);  // re-entrant for the holder
    EXPECT_EQ(locked.Items().size(), 3u);
  }
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

// Threads adding and removing while another walks the locked list (TSan).
TEST(ThreadListTest, ConcurrentUse) {
  TThreadList<int> list;
  std::vector<int> values(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        list.Add(&values[static_cast<size_t>(t)]);
        {
          TThreadListLock<int> locked(list);
          int own = 0;
          for (int* item : locked.Items()) {
            own += item == &values[static_cast<size_t>(t)] ? 1 : 0;
          }
          // Each thread adds and removes only its own pointer, so it finds it exactly once.
          EXPECT_EQ(own, 1);
        }
        list.Remove(&values[static_cast<size_t>(t)]);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace

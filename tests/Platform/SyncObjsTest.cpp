/*
 * Exercises TCriticalSection and TMultiReadExclusiveWriteSynchronizer from several threads:
 * re-entry by the holder, readers sharing the lock, a writer waiting for readers and holding off
 * new ones, nested reads, misuse assertions and a stress run. A test that checks something must
 * not happen waits a bounded kStaysBlocked with nktest::WaitUntil and expects the wait to time
 * out. Sleeps reads a thread's scheduler state from /proc, so a test can take its next step only
 * once a thread really blocks. Flags shared with worker threads are atomics, except the plain ints
 * that the lock itself guards.
 */
#include "SyncObjs.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Exception.h"
#include "NkTestSupport.h"

namespace {

using namespace std::chrono_literals;

// How long a test looks for something that must NOT happen (a thread
// getting past a lock it should wait at).
constexpr auto kStaysBlocked = 100ms;

// True once thread `tid` of this process sleeps (state S in /proc), which
// for the threads below means: waiting at the lock.
bool Sleeps(pid_t tid) {
  // Once the thread has exited the file does not open, the line stays empty and the function
  // returns false.
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The name in parentheses may itself hold ')' or blanks, so the last ')' is used; the state
  // letter follows ") ". Example: in "1234 (name) S" the ')' is at 10 and 'S' at 12.
  const size_t end_of_name = line.rfind(')');
  return end_of_name != std::string::npos && line.size() > end_of_name + 2 &&
         line[end_of_name + 2] == 'S';
}

// A fresh thread makes the holder's own ownership irrelevant; a successful try is left at once so
// the section is not kept held, and join makes the write to `entered` visible before it is read.
bool TryEnterFromOtherThread(TCriticalSection& section) {
  bool entered = false;
  std::thread([&] {
    entered = section.TryEnter();
    if (entered) {
      section.Leave();
    }
  }).join();
  return entered;
}

// Enter, Enter and TryEnter give the holder three entries; after two Leaves another thread still
// fails, and only the third Leave frees it.
TEST(CriticalSectionTest, HolderMayEnterAgain) {
  TCriticalSection section;
  section.Enter();
  section.Enter();
  EXPECT_TRUE(section.TryEnter());
  EXPECT_FALSE(TryEnterFromOtherThread(section));
  section.Leave();
  section.Leave();
  EXPECT_FALSE(TryEnterFromOtherThread(section));
  section.Leave();
  EXPECT_TRUE(TryEnterFromOtherThread(section));
  // std::lock_guard compiling here shows the class has lock() and unlock() members, so standard
  // RAII helpers work with it.
  std::lock_guard<TCriticalSection> hold(section);
}

TEST(MultiReadExclusiveWriteTest, ReadersShareAndAWriterWaitsForThem) {
  TMultiReadExclusiveWriteSynchronizer lock;
  constexpr int kReaders = 3;
  std::atomic<int> reading{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      lock.BeginRead();
      reading.fetch_add(1);
      nktest::WaitUntil([&] { return release.load(); });
      reading.fetch_sub(1);
      lock.EndRead();
    });
  }
  // Each reader parks on `release` while inside, so a count of three means all three held the read
  // lock at once.
  ASSERT_TRUE(nktest::WaitUntil([&] { return reading.load() == kReaders; }))
      << "the readers did not all get in at once";

  std::atomic<bool> writing{false};
  int readers_seen_by_writer = -1;
  std::thread writer([&] {
    lock.BeginWrite();
    readers_seen_by_writer = reading.load();
    writing = true;
    lock.EndWrite();
  });
  EXPECT_FALSE(nktest::WaitUntil([&] { return writing.load(); }, kStaysBlocked))
      << "the writer got in while readers read";
  release = true;
  for (auto& reader : readers) {
    reader.join();
  }
  writer.join();
  // Readers decrement before EndRead, so a count of 0 seen inside BeginWrite means the writer got
  // in only after every reader had left.
  EXPECT_EQ(readers_seen_by_writer, 0);
}

TEST(MultiReadExclusiveWriteTest, WaitingWriterHoldsOffNewReadersButNotNestedReads) {
  TMultiReadExclusiveWriteSynchronizer lock;
  lock.BeginRead();
  std::atomic<bool> wrote{false};
  std::atomic<pid_t> writer_tid{0};
  std::thread writer([&] {
    // Published before BeginWrite so Sleeps can look the thread up; 0 means not yet known.
    writer_tid = gettid();
    lock.BeginWrite();
    wrote = true;
    lock.EndWrite();
  });
  // Start the second reader only once the writer waits (it is then behind it).
  ASSERT_TRUE(nktest::WaitUntil([&] { return writer_tid.load() != 0 && Sleeps(writer_tid); }))
      << "the writer never waited";
  EXPECT_FALSE(wrote.load());
  std::atomic<bool> late_reader_in{false};
  std::thread late_reader([&] {
    lock.BeginRead();
    late_reader_in = true;
    // If this reader had got past the waiting writer, `wrote` would still be false here.
    EXPECT_TRUE(wrote.load()) << "a new reader overtook the waiting writer";
    lock.EndRead();
  });
  EXPECT_FALSE(nktest::WaitUntil([&] { return late_reader_in.load(); }, kStaysBlocked));
  // A nested read must not queue behind the waiting writer, or this thread would wait on its own
  // outer read forever.
  lock.BeginRead();  // nested read of the thread that already reads: no wait
  lock.EndRead();
  // This releases the outer read, letting the writer in first and the late reader after it.
  lock.EndRead();
  writer.join();
  late_reader.join();
  EXPECT_TRUE(late_reader_in.load());
}

// Two BeginWrite calls need two EndWrite calls before any other thread may read, and a read inside
// the write does not wait.
TEST(MultiReadExclusiveWriteTest, WriterMayReenterAndRead) {
  TMultiReadExclusiveWriteSynchronizer lock;
  lock.BeginWrite();
  lock.BeginWrite();
  lock.BeginRead();
  lock.EndRead();
  lock.EndWrite();
  std::atomic<bool> other_in{false};
  std::thread other([&] {
    lock.BeginRead();
    other_in = true;
    lock.EndRead();
  });
  EXPECT_FALSE(nktest::WaitUntil([&] { return other_in.load(); }, kStaysBlocked))
      << "another thread read while the writer still held the lock once";
  lock.EndWrite();
  other.join();
  EXPECT_TRUE(other_in.load());
}

TEST(MultiReadExclusiveWriteTest, MisuseRaisesAssertion) {
  TMultiReadExclusiveWriteSynchronizer lock;
  // Ending a lock that was never begun raises instead of upsetting the counts.
  EXPECT_THROW(lock.EndRead(), EAssertionFailed);
  EXPECT_THROW(lock.EndWrite(), EAssertionFailed);
  lock.BeginRead();
  EXPECT_THROW(lock.BeginWrite(), EAssertionFailed);  // instead of a deadlock
  lock.EndRead();
  lock.BeginWrite();
  lock.EndWrite();
}

// Readers check that a writer's two-step change is never seen half done
// (and TSan checks that the lock orders the plain accesses).
TEST(MultiReadExclusiveWriteTest, ConcurrentReadersAndWriters) {
  TMultiReadExclusiveWriteSynchronizer lock;
  int first = 0;
  int second = 0;  // both guarded by `lock`
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Since 2000 is a multiple of 5, every t gives 400 writes per thread, so `first` ends at 4
        // * 400 = 1600.
        if ((i + t) % 5 == 0) {
          lock.BeginWrite();
          ++first;
          // Between the two increments the pair is half changed, so this nested read must not let
          // readers in.
          lock.BeginRead();
          ++second;
          lock.EndRead();
          lock.EndWrite();
        } else {
          lock.BeginRead();
          lock.BeginRead();
          // A mismatch would mean a reader saw a write half done.
          if (first != second) {
            torn.fetch_add(1);
          }
          lock.EndRead();
          lock.EndRead();
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(first, 4 * 400);
  EXPECT_EQ(second, first);
}

}  // namespace

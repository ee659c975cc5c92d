// Locks: a re-entrant critical section and a multi-reader, single-writer
// lock whose writer may re-enter. Both are shared between threads by design
// and owned by the object whose data they guard; neither is copyable.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Object.h"

// A re-entrant lock: the thread that holds it may enter it again.
class TCriticalSection : public TObject {
 public:
  TCriticalSection() = default;
  void Enter() { mutex_.lock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  void Leave() { mutex_.unlock(); }
  // BasicLockable, so std::lock_guard / std::unique_lock work with it.
  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex mutex_;
};

// Many readers or one writer. The writer may enter again (BeginWrite twice)
// and may also read (BeginRead while writing); a reader may read again
// (nested BeginRead) but must not ask to write (BeginWrite by a reader raises
// EAssertionFailed instead of waiting for itself for ever). Writers are
// preferred: once a writer waits, threads that do not already read wait too.
// Every Begin needs its End on the same thread; an End without its Begin
// raises EAssertionFailed.
class TMultiReadExclusiveWriteSynchronizer : public TObject {
 public:
  TMultiReadExclusiveWriteSynchronizer() = default;
  void BeginRead();
  void EndRead();
  void BeginWrite();
  void EndWrite();

 private:
  struct Reader {
    std::thread::id thread;
    int depth;
  };
  Reader* FindReader(std::thread::id thread);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Reader> readers_;   // guarded by mutex_; threads now reading, with their depth
  int waiting_writers_ = 0;       // guarded by mutex_
  int write_depth_ = 0;           // guarded by mutex_; reads by the writer count here too
  std::thread::id writer_;        // guarded by mutex_
};

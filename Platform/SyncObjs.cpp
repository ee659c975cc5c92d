/*
 * Tracks readers and the writer under one mutex. readers_ lists each thread now reading with its
 * nesting depth, writer_ and write_depth_ record the writing thread, and waiting_writers_ counts
 * threads blocked in BeginWrite. Every change that can release a waiter calls notify_all on the
 * single condition variable, and each waiting thread rechecks its own condition.
 */
#include "SyncObjs.h"

#include <algorithm>

#include "Exception.h"

TMultiReadExclusiveWriteSynchronizer::Reader* TMultiReadExclusiveWriteSynchronizer::FindReader(
    std::thread::id thread) {
  auto found = std::find_if(readers_.begin(), readers_.end(),
                            [thread](const Reader& reader) { return reader.thread == thread; });
  return found != readers_.end() ? &*found : nullptr;
}

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex_);
  // A read by the current writer only deepens write_depth_, so the matching EndRead unwinds it as
  // an EndWrite would.
  if (write_depth_ > 0 && writer_ == me) {
    ++write_depth_;
    return;
  }
  if (Reader* reader = FindReader(me)) {
    // A nested read never waits: a waiting writer waits for this thread anyway.
    ++reader->depth;
    return;
  }
  // New readers also wait while any writer is queued, which is what gives writers preference.
  changed_.wait(lock, [this] { return write_depth_ == 0 && waiting_writers_ == 0; });
  readers_.push_back(Reader{me, 1});
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard<std::mutex> hold(mutex_);
  if (write_depth_ > 0 && writer_ == me) {
    if (--write_depth_ == 0) {
      writer_ = std::thread::id();
      changed_.notify_all();
    }
    return;
  }
  Reader* reader = FindReader(me);
  NK_ASSERT(reader != nullptr);
  if (--reader->depth == 0) {
    // `reader` points into readers_, so its distance from data() is the element index.
    readers_.erase(readers_.begin() + (reader - readers_.data()));
    if (readers_.empty()) {
      changed_.notify_all();
    }
  }
}

void TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex_);
  if (write_depth_ > 0 && writer_ == me) {
    ++write_depth_;
    return;
  }
  // A reader asking to write would wait for itself for ever.
  NK_ASSERT(FindReader(me) == nullptr);
  ++waiting_writers_;
  // Waits until no thread reads and no thread writes.
  changed_.wait(lock, [this] { return readers_.empty() && write_depth_ == 0; });
  --waiting_writers_;
  writer_ = me;
  write_depth_ = 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard<std::mutex> hold(mutex_);
  NK_ASSERT(write_depth_ > 0 && writer_ == me);
  if (--write_depth_ == 0) {
    writer_ = std::thread::id();
    changed_.notify_all();
  }
}

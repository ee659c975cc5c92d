// A list of object pointers guarded by its own re-entrant lock, shared by
// the threads that add and remove entries. The list does not own its items.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

#include "Object.h"

template <class T>
class TThreadList : public TObject {
 public:
  TThreadList() = default;

  // Enters the lock and returns the entries; every LockList needs one UnlockList.
  // The lock is re-entrant: the holder may call Add/Remove/LockList again.
  std::vector<T*>& LockList() {
    mutex_.lock();
    return items_;
  }
  void UnlockList() { mutex_.unlock(); }

  // Appends `item` under the lock (duplicates are allowed).
  void Add(T* item) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    items_.push_back(item);
  }
  // Removes the first entry equal to `item`, if any, under the lock.
  void Remove(T* item) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    auto found = std::find(items_.begin(), items_.end(), item);
    if (found != items_.end()) {
      items_.erase(found);
    }
  }
  void Clear() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    items_.clear();
  }
  int Count() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return static_cast<int>(items_.size());
  }

 private:
  std::recursive_mutex mutex_;
  std::vector<T*> items_;  // guarded by mutex_
};

// Holds a TThreadList's lock for a scope and gives access to its entries.
template <class T>
class TThreadListLock {
 public:
  explicit TThreadListLock(TThreadList<T>& list) : list_(list), items_(list.LockList()) {}
  TThreadListLock(const TThreadListLock&) = delete;
  TThreadListLock& operator=(const TThreadListLock&) = delete;
  ~TThreadListLock() { list_.UnlockList(); }
  std::vector<T*>& Items() { return items_; }

 private:
  TThreadList<T>& list_;
  std::vector<T*>& items_;
};

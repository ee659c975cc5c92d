// The scheduler every server of the system uses: one new thread per yarn,
// created suspended before the connection arrives and freeing itself when
// its connection ends. Thread-safe like its base.
#pragma once

#include <memory>

#include "NkSchedulerOfThread.h"

class TNkSchedulerOfThreadDefault : public TNkSchedulerOfThread {
 public:
  explicit TNkSchedulerOfThreadDefault(TComponent* owner = nullptr);
  // Stops all yarns, waiting until every one has been given back.
  ~TNkSchedulerOfThreadDefault() override;

  // A new suspended thread with its yarn, listed in ActiveYarns. Raises
  // ENkSchedulerMaxThreadsExceeded beyond MaxThreads (checked and listed
  // under the list lock, so concurrent listeners respect the limit).
  TNkYarn* AcquireYarn() override;
  // The base thread, set to free itself when its body ends.
  std::unique_ptr<TNkThreadWithTask> CreateThread() override;
};

#include "NkScheduler.h"

#include <algorithm>
#include <vector>

#include "NkGlobal.h"

TNkScheduler::TNkScheduler(TComponent* owner) : TNkBaseComponent(owner) {}

TNkScheduler::~TNkScheduler() = default;

void TNkScheduler::GiveBackYarn(TNkYarn* yarn) { active_yarns_.Remove(yarn); }

void TNkScheduler::StopAllYarns() {
  for (;;) {
    {
      TThreadListLock<TNkYarn> hold(active_yarns_);
      std::vector<TNkYarn*>& yarns = hold.Items();
      if (yarns.empty()) {
        return;
      }
      // A yarn freed on the spot removes itself (the lock is re-entrant), so
      // the index is re-clamped after each call.
      for (size_t i = yarns.size(); i > 0; i = std::min(i, yarns.size())) {
        --i;
        TerminateYarn(yarns[i]);
      }
      if (yarns.empty()) {
        return;
      }
    }
    SleepMs(kStopAllYarnsPollMs);
  }
}

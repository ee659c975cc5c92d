/*
 * One process-wide pointer, guarded by a mutex, records the single run-time anti-freeze. The
 * constructor claims it, and the destructor releases it only when this instance holds it.
 * YieldToApplication reads the pointer under the same lock and calls ProcessApplication while
 * still holding it.
 */
#include "NkAntiFreezeBase.h"

#include <mutex>

#include "NkException.h"
#include "NkResourceStrings.h"

namespace {

std::mutex registration_lock;
TNkAntiFreezeBase* registered = nullptr;  // guarded by registration_lock

}  // namespace

TNkAntiFreezeBase::TNkAntiFreezeBase(TComponent* owner) : TNkBaseComponent(owner) {
  if (!IsDesigning()) {
    std::lock_guard<std::mutex> hold(registration_lock);
    ENkException::ThrowIfNotNull(registered, NkText::kOnlyOneAntiFreeze);
    registered = this;
  }
}

TNkAntiFreezeBase::~TNkAntiFreezeBase() {
  // Only the registered instance clears the registration: a design-time
  // instance going away must not unregister the run-time one.
  std::lock_guard<std::mutex> hold(registration_lock);
  if (registered == this) {
    registered = nullptr;
  }
}

TNkAntiFreezeBase* TNkAntiFreezeBase::Registered() {
  std::lock_guard<std::mutex> hold(registration_lock);
  return registered;
}

bool TNkAntiFreezeBase::IsApplicable() { return false; }

void TNkAntiFreezeBase::YieldToApplication(bool idle, bool overriding) {
  // IsApplicable is checked before the lock is taken, so while it answers false the lock is never
  // touched.
  if (!IsApplicable()) {
    return;
  }
  std::lock_guard<std::mutex> hold(registration_lock);
  if (registered != nullptr && (idle || !registered->OnlyWhenIdle() || overriding) &&
      registered->Active()) {
    registered->ProcessApplication();
  }
}

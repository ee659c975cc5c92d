// The hook by which blocking socket waits could let a user interface handle
// its pending work. At most one anti-freeze is registered per process (the
// one created at run time; creating a second raises). The socket waits call
// TNkAntiFreezeBase::YieldToApplication on this base class itself, whose
// IsApplicable answers false: in this library the hook never runs, and
// every wait runs in one go with its caller's time-out.
#pragma once

#include "NkComponent.h"

class TNkAntiFreezeBase : public TNkBaseComponent {
 public:
  // Registers this instance, unless it is created at design time. Raises
  // ENkException "Only one TNkAntiFreeze can exist per application." when
  // another one is registered (that one stays registered). Thread-safe.
  explicit TNkAntiFreezeBase(TComponent* owner = nullptr);
  // Clears the registration when this instance holds it. Thread-safe.
  ~TNkAntiFreezeBase() override;

  // The registered instance, or null.
  static TNkAntiFreezeBase* Registered();

  // Does the hook apply to the calling thread? The base answers false.
  static bool IsApplicable();
  // Lets the registered instance run ProcessApplication when the hook
  // applies, the instance is Active, and the caller is idle, or
  // OnlyWhenIdle is off, or `overriding` is set. Callable from any thread.
  static void YieldToApplication(bool idle = true, bool overriding = false);

  bool Active() const { return active_; }
  void SetActive(bool active) { active_ = active; }
  bool ApplicationHasPriority() const { return application_has_priority_; }
  void SetApplicationHasPriority(bool value) { application_has_priority_ = value; }
  int IdleTimeOut() const { return idle_time_out_; }  // milliseconds
  void SetIdleTimeOut(int milliseconds) { idle_time_out_ = milliseconds; }
  bool OnlyWhenIdle() const { return only_when_idle_; }
  void SetOnlyWhenIdle(bool value) { only_when_idle_ = value; }

  // Lets the application handle its pending work. Runs under the
  // registration lock: it must not create or destroy an anti-freeze.
  virtual void ProcessApplication() = 0;

 private:
  bool active_ = true;
  bool application_has_priority_ = true;
  int idle_time_out_ = 250;
  bool only_when_idle_ = true;
};

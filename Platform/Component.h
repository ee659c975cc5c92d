// Components: named objects that may own other components and that can ask
// to be told when a component they refer to is destroyed (free-notification).
//
// Ownership: a component created with an owner is deleted by that owner's
// destructor; deleting an owned component earlier removes it from its owner.
// References: a component that keeps a raw pointer to another component calls
// `other->FreeNotification(this)`; when `other` is destroyed first, this
// component's Notification(other, opRemove) runs and must forget the pointer.
// The registration is mutual, so whichever of the two dies first, the other
// holds no dangling entry. A component is used by one thread at a time; the
// ownership and notification lists are guarded by one process-wide lock so
// that unrelated components may be created and destroyed on any thread.
#pragma once

#include <string>
#include <vector>

#include "Persistent.h"

enum TOperation { opInsert, opRemove };

// Component state flags (a set, combined with |).
enum TComponentStateFlag : unsigned {
  csLoading = 1u << 0,     // being read from a form; setters only store values
  csDesigning = 1u << 1,   // edited at design time
  csDestroying = 1u << 2,  // its destructor is running
};

class TComponent : public TPersistent {
 public:
  // Creates the component; with an owner it becomes one of the owner's
  // components and is deleted by it.
  explicit TComponent(TComponent* owner);
  // Tells every component registered for free-notification (Notification
  // with opRemove; a failing handler is ignored), deletes the owned
  // components (last first, without telling this half-destroyed component),
  // and leaves the owner's list (the owner gets Notification opRemove).
  // Never throws.
  ~TComponent() override;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // The owned components in the order they were inserted.
  int ComponentCount() const;
  TComponent* Components(int index) const;  // EListError outside 0..count-1

  unsigned ComponentState() const { return state_; }

  // Asks that `other` be told (other->Notification(this, opRemove)) when this
  // component is destroyed, and this one when `other` is; registering twice
  // keeps one entry. A null `other` is ignored.
  void FreeNotification(TComponent* other);
  // Undoes FreeNotification in both directions.
  void RemoveFreeNotification(TComponent* other);

  // Marks the component as being loaded from a form (csLoading set) until
  // Loaded() runs.
  void BeginLoading();
  // Ends loading: clears csLoading. Descendants that deferred work while
  // loading override it and call the base first.
  virtual void Loaded();
  // Sets or clears csDesigning (design-time editing; tests use it).
  void SetDesigning(bool designing);

 protected:
  // Called when a component this one registered with (FreeNotification) or
  // one of its owned components is being destroyed (opRemove), and when a
  // component is inserted into its owned list (opInsert). The default does
  // nothing. Runs on the thread that destroys the other component, which
  // is already partly destroyed: compare the pointer, never call it.
  virtual void Notification(TComponent* component, TOperation operation);

 private:
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  TComponent* owner_;
  std::string name_;
  unsigned state_ = 0;
  std::vector<TComponent*> components_;     // owned; guarded by the process-wide lock
  std::vector<TComponent*> free_notifies_;  // guarded by the process-wide lock
};

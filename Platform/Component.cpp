#include "Component.h"

#include <algorithm>
#include <mutex>

#include "Exception.h"

namespace {

// Guards every component's owned list, free-notification list and owner
// link. One lock for all components: a registration touches two components
// at once, and one lock cannot be taken in two orders. Constant-initialised
// and trivially destructible, so components destroyed during static
// destruction can still take it.
constinit std::mutex component_lock;

void EraseFirst(std::vector<TComponent*>& list, const TComponent* component) {
  auto found = std::find(list.begin(), list.end(), component);
  if (found != list.end()) {
    list.erase(found);
  }
}

}  // namespace

TComponent::TComponent(TComponent* owner) : owner_(nullptr) {
  if (owner != nullptr) {
    owner->InsertComponent(this);
  }
}

TComponent::~TComponent() {
  state_ |= csDestroying;

  // Free-notification: one subscriber at a time, so a handler that frees
  // another subscriber of ours (which removes itself from our list under the
  // lock) is never called after it is gone.
  for (;;) {
    TComponent* subscriber;
    {
      std::lock_guard<std::mutex> hold(component_lock);
      if (free_notifies_.empty()) {
        break;
      }
      subscriber = free_notifies_.back();
      free_notifies_.pop_back();
      EraseFirst(subscriber->free_notifies_, this);
    }
    try {
      subscriber->Notification(this, opRemove);
    } catch (...) {
      // A destructor never throws; a failing handler only loses its own notice.
    }
  }

  // Owned components, last first. Each is detached before it is deleted, so
  // its destructor does not come back to this half-destroyed owner.
  for (;;) {
    TComponent* child;
    {
      std::lock_guard<std::mutex> hold(component_lock);
      if (components_.empty()) {
        break;
      }
      child = components_.back();
      components_.pop_back();
      child->owner_ = nullptr;
    }
    delete child;
  }

  if (owner_ != nullptr) {
    try {
      owner_->RemoveComponent(this);
    } catch (...) {
      // See above: the owner's handler may fail, the destruction goes on.
    }
  }
}

int TComponent::ComponentCount() const {
  std::lock_guard<std::mutex> hold(component_lock);
  return static_cast<int>(components_.size());
}

TComponent* TComponent::Components(int index) const {
  std::lock_guard<std::mutex> hold(component_lock);
  if (index < 0 || index >= static_cast<int>(components_.size())) {
    EListError::ThrowIndex(index);
  }
  return components_[static_cast<size_t>(index)];
}

void TComponent::FreeNotification(TComponent* other) {
  if (other == nullptr || other == this) {
    return;
  }
  std::lock_guard<std::mutex> hold(component_lock);
  if (std::find(free_notifies_.begin(), free_notifies_.end(), other) == free_notifies_.end()) {
    free_notifies_.push_back(other);
  }
  if (std::find(other->free_notifies_.begin(), other->free_notifies_.end(), this) ==
      other->free_notifies_.end()) {
    other->free_notifies_.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* other) {
  if (other == nullptr) {
    return;
  }
  std::lock_guard<std::mutex> hold(component_lock);
  EraseFirst(free_notifies_, other);
  EraseFirst(other->free_notifies_, this);
}

void TComponent::BeginLoading() { state_ |= csLoading; }

void TComponent::Loaded() { state_ &= ~static_cast<unsigned>(csLoading); }

void TComponent::SetDesigning(bool designing) {
  if (designing) {
    state_ |= csDesigning;
  } else {
    state_ &= ~static_cast<unsigned>(csDesigning);
  }
}

void TComponent::Notification(TComponent* /*component*/, TOperation /*operation*/) {}

void TComponent::InsertComponent(TComponent* component) {
  {
    std::lock_guard<std::mutex> hold(component_lock);
    components_.push_back(component);
    component->owner_ = this;
  }
  try {
    Notification(component, opInsert);
  } catch (...) {
    // The component's construction fails with the handler's exception; it
    // must not stay listed, since its destructor will never run.
    std::lock_guard<std::mutex> hold(component_lock);
    EraseFirst(components_, component);
    component->owner_ = nullptr;
    throw;
  }
}

void TComponent::RemoveComponent(TComponent* component) {
  {
    std::lock_guard<std::mutex> hold(component_lock);
    EraseFirst(components_, component);
    component->owner_ = nullptr;
  }
  Notification(component, opRemove);
}

/*
 * Base server I/O handler that accepts nothing: Accept and NewClientHandler both answer null. It
 * only keeps a non-owned scheduler pointer and forgets it when that component is removed.
 */
#include "NkServerIOHandler.h"

#include "NkIOHandler.h"
#include "NkScheduler.h"

TNkServerIOHandler::TNkServerIOHandler(TComponent* owner) : TNkComponent(owner) {}

TNkServerIOHandler::~TNkServerIOHandler() = default;

std::unique_ptr<TNkIOHandler> TNkServerIOHandler::Accept(TNkSocketHandle* /*binding*/,
                                                         TNkThread* /*listener_thread*/,
                                                         TNkYarn* /*yarn*/) {
  return nullptr;
}

std::unique_ptr<TNkIOHandler> TNkServerIOHandler::NewClientHandler() { return nullptr; }

void TNkServerIOHandler::SetScheduler(TNkScheduler* scheduler) {
  scheduler_ = scheduler;
  // Registers for the scheduler's removal notice so that Notification can clear the pointer before
  // it dangles.
  FreeNotification(scheduler_);
}

void TNkServerIOHandler::Notification(TComponent* component, TOperation operation) {
  TNkComponent::Notification(component, operation);
  if (operation == opRemove && component != nullptr && component == scheduler_) {
    scheduler_ = nullptr;
  }
}

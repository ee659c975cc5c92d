/*
 * ReportStatus formats a status's English text and passes it to OnStatus. StartWork, AdvanceWork
 * and FinishWork keep a nesting level for each mode, so only the outermost begin and end fire
 * events; when a relay component is set, they forward every call to it instead. Notification
 * clears the relay when that component is removed.
 */
#include "NkComponent.h"

#include <algorithm>
#include <climits>

#include "NkResourceStrings.h"
#include "NkStack.h"

namespace {

int ClampToInt(int64_t value) {
  // OnWorkBegin and OnWork take an int, so a 64-bit size or count outside the int range is
  // reported as INT_MAX or INT_MIN instead of wrapping.
  return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

}  // namespace

TNkStackUsage::TNkStackUsage() { TNkStack::AddStackUser(); }

TNkStackUsage::~TNkStackUsage() { TNkStack::ReleaseStackUser(); }

TNkComponent::~TNkComponent() = default;

const char* TNkComponent::StatusText(TNkStatus status) {
  switch (status) {
    case hsResolving:
      return NkText::kStatusResolving;
    case hsConnecting:
      return NkText::kStatusConnecting;
    case hsConnected:
      return NkText::kStatusConnected;
    case hsDisconnecting:
      return NkText::kStatusDisconnecting;
    case hsDisconnected:
      return NkText::kStatusDisconnected;
    case hsStatusText:
    case ftpTransfer:
    case ftpReady:
    case ftpAborted:
      break;
  }
  // Statuses without a text of their own, the FTP ones included, fall back to the generic status
  // text.
  return NkText::kStatusText;
}

void TNkComponent::ReportStatus(TNkStatus status) {
  if (OnStatus) {
    OnStatus(this, status, FormatEnglish(StatusText(status), {""}));
  }
}

void TNkComponent::ReportStatus(TNkStatus status, std::initializer_list<TNkFormatArg> args) {
  if (OnStatus) {
    OnStatus(this, status, FormatEnglish(StatusText(status), args));
  }
}

void TNkComponent::StartWork(TWorkMode mode, int64_t size) {
  if (work_relay_ != nullptr) {
    work_relay_->StartWork(mode, size);
    return;
  }
  TNkWorkRecord& work = work_[mode];
  ++work.level;
  if (work.level == 1) {
    work.max = size;
    work.count = 0;
    if (OnWorkBegin) {
      OnWorkBegin(this, mode, ClampToInt(size));
    }
  }
}

void TNkComponent::AdvanceWork(TWorkMode mode, int64_t count) {
  if (work_relay_ != nullptr) {
    work_relay_->AdvanceWork(mode, count);
    return;
  }
  TNkWorkRecord& work = work_[mode];
  // Progress reported outside any StartWork is ignored.
  if (work.level > 0) {
    work.count += count;
    if (OnWork) {
      OnWork(this, mode, ClampToInt(work.count));
    }
  }
}

void TNkComponent::FinishWork(TWorkMode mode) {
  if (work_relay_ != nullptr) {
    work_relay_->FinishWork(mode);
    return;
  }
  TNkWorkRecord& work = work_[mode];
  // OnWorkEnd fires only as the outermost level closes. The level is lowered even when no handler
  // is set.
  if (work.level == 1 && OnWorkEnd) {
    OnWorkEnd(this, mode);
  }
  --work.level;
}

void TNkComponent::SetWorkRelay(TNkComponent* relay) {
  // The registration is left in place when the relay changes: it is mutual
  // and may also serve another reference between the two components.
  work_relay_ = relay;
  FreeNotification(relay);
}

void TNkComponent::Notification(TComponent* component, TOperation operation) {
  TNkBaseComponent::Notification(component, operation);
  if (operation == opRemove && component == work_relay_) {
    work_relay_ = nullptr;
  }
}

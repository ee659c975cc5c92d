// The base chain of the library's components: TNkInitializerComponent (the
// load and design-time queries), TNkBaseComponent (components without
// sockets) and TNkComponent (status and work-progress events, the work
// relay, and one usage of the socket stack for its whole life). A component
// is driven by one thread at a time; its events run on that thread.
//
// Set-up: the design gives every component one set-up step that each
// constructor runs after the owner-aware base construction, inherited step
// first. A C++ constructor cannot dispatch to an override, so there is no
// virtual PrepareInstance: each class sets its defaults and creates the
// objects it owns in its own constructor body, which runs after every base
// constructor has done its part (so the inherited step comes first by
// construction). A class with a long set-up moves it into a private
// PrepareInstance() that only its own constructor calls.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "Component.h"
#include "NkGlobal.h"

// A plain notification without arguments.
using TNotifyEvent = std::function<void(TObject* ASender)>;

enum TWorkMode { wmRead, wmWrite };

enum TNkStatus {
  hsResolving,
  hsConnecting,
  hsConnected,
  hsDisconnecting,
  hsDisconnected,
  hsStatusText,
  ftpTransfer,
  ftpReady,
  ftpAborted,
};

using TNkStatusEvent =
    std::function<void(TObject* ASender, TNkStatus AStatus, const std::string& AStatusText)>;
// The work events carry 32-bit counts while the work records hold 64-bit
// ones: a count beyond 2147483647 is delivered as 2147483647 (and one below
// the 32-bit minimum as that minimum).
using TWorkBeginEvent =
    std::function<void(TObject* ASender, TWorkMode AWorkMode, int AWorkCountMax)>;
// AWorkCount is the running total of the outermost unit, not the increment.
using TWorkEvent = std::function<void(TObject* ASender, TWorkMode AWorkMode, int AWorkCount)>;
using TWorkEndEvent = std::function<void(TObject* ASender, TWorkMode AWorkMode)>;

// One usage of the socket stack held for the object's lifetime: the
// constructor calls TNkStack::AddStackUser (and raises what it raises), the
// destructor ReleaseStackUser. Classes that count as stack users hold one
// as their first base or member, so the stack outlives the rest of them.
class TNkStackUsage {
 public:
  TNkStackUsage();
  TNkStackUsage(const TNkStackUsage&) = delete;
  TNkStackUsage& operator=(const TNkStackUsage&) = delete;
  ~TNkStackUsage();
};

class TNkInitializerComponent : public TComponent {
 public:
  explicit TNkInitializerComponent(TComponent* owner = nullptr) : TComponent(owner) {}

  // True while the component is being loaded from a form (csLoading).
  bool IsBeingLoaded() const { return (ComponentState() & csLoading) != 0; }
  // True while the component is edited at design time (csDesigning).
  bool IsDesigning() const { return (ComponentState() & csDesigning) != 0; }
};

// Base of the components that need no sockets.
class TNkBaseComponent : public TNkInitializerComponent {
 public:
  explicit TNkBaseComponent(TComponent* owner = nullptr) : TNkInitializerComponent(owner) {}
};

// The state of one mode's work: the running count and the announced size of
// the outermost unit, and how many units are open (0 when idle).
struct TNkWorkRecord {
  int64_t count = 0;
  int64_t max = 0;
  int level = 0;
};

// Base of the network components. Copying: none (TObject).
//
// The stack usage is the first base, so it is taken before the component
// exists and given back only after ~TComponent has run (which notifies
// referrers and deletes owned components): the socket stack outlives every
// part of the component. Construction raises what creating the stack raises.
class TNkComponent : private TNkStackUsage, public TNkBaseComponent {
 public:
  explicit TNkComponent(TComponent* owner = nullptr) : TNkBaseComponent(owner) {}
  ~TNkComponent() override;

  // The status text format of a status: "Resolving hostname %s.", "Connected.", ...
  static const char* StatusText(TNkStatus status);

  // Calls OnStatus with the status text formatted with `args` (FormatEnglish);
  // without arguments the text is formatted with one empty string, so a
  // "%s" never lacks its argument. Nothing is formatted when OnStatus is
  // not assigned. A handler's exception passes out unchanged.
  void ReportStatus(TNkStatus status);
  void ReportStatus(TNkStatus status, std::initializer_list<TNkFormatArg> args);

  // Work accounting, one record per mode. With a work relay set, each call
  // goes to the relay with the same arguments and this component's record
  // is left alone. Otherwise:
  // StartWork opens a unit; the outermost one sets the maximum to `size`,
  // resets the count and fires OnWorkBegin; nested ones only count.
  virtual void StartWork(TWorkMode mode, int64_t size = 0);
  // Adds `count` to the running count and fires OnWork with the new total,
  // only while a unit is open; outside one it changes and fires nothing.
  virtual void AdvanceWork(TWorkMode mode, int64_t count);
  // Closes a unit; closing the outermost one fires OnWorkEnd first.
  virtual void FinishWork(TWorkMode mode);

  const TNkWorkRecord& WorkRecord(TWorkMode mode) const { return work_[mode]; }

  // The component that receives this one's work notifications (its events
  // then fire with it as sender), or null. Not owned; watched through
  // free-notification, so a relay that is destroyed is forgotten.
  TNkComponent* WorkRelay() const { return work_relay_; }
  void SetWorkRelay(TNkComponent* relay);

  TNkStatusEvent OnStatus;
  TWorkEvent OnWork;
  TWorkBeginEvent OnWorkBegin;
  TWorkEndEvent OnWorkEnd;

 protected:
  // Forgets a destroyed work relay. Descendants that override it call this first.
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TNkWorkRecord work_[2];
  TNkComponent* work_relay_ = nullptr;
};

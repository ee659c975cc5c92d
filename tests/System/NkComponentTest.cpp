/*
 * Tests the component base that reports status texts and read/write work progress through event
 * handlers. Work is tracked per mode in a record of nesting level, count and max. Only the
 * outermost unit fires begin and end, and each advance inside a unit fires the running total. A
 * component may relay its work to another, which then holds the record and fires with itself as
 * sender. Each socket component counts as one user of a shared socket stack for its whole life.
 */
#include "NkComponent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Exception.h"
#include "NkException.h"
#include "NkStack.h"

namespace {

// Records every status and work event of a component as one line of text.
struct EventLog {
  std::vector<std::string> lines;

  // Every handler writes the sender's name first, so relayed events show which component fired
  // them; modes print as numbers, wmRead as 0 and wmWrite as 1.
  void Watch(TNkComponent& component) {
    component.OnStatus = [this](TObject* sender, TNkStatus status, const std::string& text) {
      lines.push_back(Who(sender) + " status " + std::to_string(status) + " " + text);
    };
    component.OnWorkBegin = [this](TObject* sender, TWorkMode mode, int max) {
      lines.push_back(Who(sender) + " begin " + std::to_string(mode) + " " + std::to_string(max));
    };
    component.OnWork = [this](TObject* sender, TWorkMode mode, int count) {
      lines.push_back(Who(sender) + " work " + std::to_string(mode) + " " + std::to_string(count));
    };
    component.OnWorkEnd = [this](TObject* sender, TWorkMode mode) {
      lines.push_back(Who(sender) + " end " + std::to_string(mode));
    };
  }

  // Assumes every sender is a TComponent, which holds for the components built here.
  static std::string Who(TObject* sender) {
    return static_cast<TComponent*>(sender)->Name();
  }
};

std::unique_ptr<TNkComponent> NamedComponent(const std::string& name) {
  auto component = std::make_unique<TNkComponent>();
  component->SetName(name);
  return component;
}

// Used for fresh components and for ones whose work went to a relay; a component that ran its own
// units keeps its final count.
void ExpectIdle(const TNkComponent& component) {
  for (TWorkMode mode : {wmRead, wmWrite}) {
    EXPECT_EQ(component.WorkRecord(mode).level, 0);
    EXPECT_EQ(component.WorkRecord(mode).count, 0);
    EXPECT_EQ(component.WorkRecord(mode).max, 0);
  }
}

TEST(NkComponentTest, StatusTexts) {
  struct Case {
    TNkStatus status;
    std::vector<std::string> args;  // none: the no-argument report
    std::string expected;
  };
  // The argument fills the status format, so hsResolving with none gives "Resolving hostname .";
  // hsStatusText and the ftp statuses give the argument itself.
  const Case cases[] = {
      {hsResolving, {"localhost"}, "Resolving hostname localhost."},
      {hsConnecting, {"127.0.0.1"}, "Connecting to 127.0.0.1."},
      {hsConnected, {}, "Connected."},
      {hsDisconnecting, {}, "Disconnecting."},
      {hsDisconnected, {}, "Disconnected."},
      {hsResolving, {}, "Resolving hostname ."},
      {hsStatusText, {"Redirected"}, "Redirected"},
      {hsStatusText, {}, ""},
      {ftpTransfer, {"t"}, "t"},
      {ftpReady, {"r"}, "r"},
      {ftpAborted, {"a"}, "a"},
  };
  auto component = NamedComponent("c");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    TObject* sender = nullptr;
    TNkStatus status = ftpAborted;
    std::string text = "unset";
    // The handler is replaced each round, and the starting values show whether it was called at
    // all.
    component->OnStatus = [&](TObject* s, TNkStatus st, const std::string& t) {
      sender = s;
      status = st;
      text = t;
    };
    if (c.args.empty()) {
      component->ReportStatus(c.status);
    } else {
      component->ReportStatus(c.status, {c.args[0]});
    }
    EXPECT_EQ(sender, component.get());
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(text, c.expected);
  }
}

TEST(NkComponentTest, StatusIsFormattedOnlyForAHandler) {
  auto component = NamedComponent("c");
  // An integer for "%s" cannot be formatted: without a handler nothing is.
  EXPECT_NO_THROW(component->ReportStatus(hsResolving, {5}));
  component->OnStatus = [](TObject*, TNkStatus, const std::string&) {};
  EXPECT_THROW(component->ReportStatus(hsResolving, {5}), EConvertError);
}

TEST(NkComponentTest, HandlerExceptionReachesTheReporter) {
  auto component = NamedComponent("c");
  component->OnStatus = [](TObject*, TNkStatus, const std::string& text) {
    throw ENkException(text);
  };
  component->OnWorkBegin = [](TObject*, TWorkMode, int) { throw ENkReadTimeout("begin"); };
  // Exceptions thrown by handlers are not caught inside the component; they reach the caller of
  // ReportStatus or StartWork.
  EXPECT_THROW(component->ReportStatus(hsConnected), ENkException);
  EXPECT_THROW(component->StartWork(wmRead, 1), ENkReadTimeout);
}

TEST(NkComponentTest, NestedUnitsReportTheOutermostAndTheRunningTotal) {
  auto component = NamedComponent("c");
  EventLog log;
  log.Watch(*component);

  component->StartWork(wmRead, 100);
  component->AdvanceWork(wmRead, 10);
  component->StartWork(wmRead, 50);  // nested: counts only the level
  EXPECT_EQ(component->WorkRecord(wmRead).level, 2);
  EXPECT_EQ(component->WorkRecord(wmRead).max, 100);
  // Inner advances add to the same count, so 10 then 5 shows 15 in the event.
  component->AdvanceWork(wmRead, 5);
  component->AdvanceWork(wmWrite, 7);  // the other mode has no open unit
  // Closing the inner unit fires no end; the level drops back to 1 and the unit stays open for the
  // next advance.
  component->FinishWork(wmRead);
  component->AdvanceWork(wmRead, 1);
  // With no maximum given, the begin event shows 0.
  component->StartWork(wmWrite);
  component->AdvanceWork(wmWrite, 3);
  component->FinishWork(wmRead);
  component->FinishWork(wmWrite);

  const std::vector<std::string> expected = {
      "c begin 0 100", "c work 0 10", "c work 0 15", "c work 0 16", "c begin 1 0",
      "c work 1 3",    "c end 0",     "c end 1",
  };
  EXPECT_EQ(log.lines, expected);
  EXPECT_EQ(component->WorkRecord(wmRead).level, 0);
  // The record keeps its count after the outermost unit closes; only a new outermost start resets
  // it.
  EXPECT_EQ(component->WorkRecord(wmRead).count, 16);
  EXPECT_EQ(component->WorkRecord(wmWrite).count, 3);
}

TEST(NkComponentTest, AdvanceOutsideAUnitDoesNothing) {
  auto component = NamedComponent("c");
  EventLog log;
  log.Watch(*component);
  // Without an open unit an advance neither fires nor counts.
  component->AdvanceWork(wmRead, 10);
  component->AdvanceWork(wmWrite, 10);
  EXPECT_TRUE(log.lines.empty());
  ExpectIdle(*component);
  // A new outermost unit starts counting from zero.
  component->StartWork(wmRead, 4);
  component->AdvanceWork(wmRead, 4);
  component->FinishWork(wmRead);
  // The unit is closed, so this advance fires nothing.
  component->AdvanceWork(wmRead, 1);
  const std::vector<std::string> expected = {"c begin 0 4", "c work 0 4", "c end 0"};
  EXPECT_EQ(log.lines, expected);
}

TEST(NkComponentTest, CountsBeyond32BitsAreClampedForTheEvents) {
  auto component = NamedComponent("c");
  EventLog log;
  log.Watch(*component);
  // The record stores 64-bit values while the handlers take int, so values above 2147483647 are
  // clamped. The begin event shows the int maximum for 5,000,000,000, and the running total of
  // 4,000,000,000 is clamped the same way.
  component->StartWork(wmWrite, 5'000'000'000);
  component->AdvanceWork(wmWrite, 2'000'000'000);
  component->AdvanceWork(wmWrite, 2'000'000'000);
  EXPECT_EQ(component->WorkRecord(wmWrite).max, 5'000'000'000);
  EXPECT_EQ(component->WorkRecord(wmWrite).count, 4'000'000'000);
  const std::vector<std::string> expected = {"c begin 1 2147483647", "c work 1 2000000000",
                                             "c work 1 2147483647"};
  EXPECT_EQ(log.lines, expected);
}

TEST(NkComponentTest, RelayReceivesTheWorkAndFiresWithItselfAsSender) {
  auto handler = NamedComponent("handler");
  auto connection = NamedComponent("connection");
  auto outer = NamedComponent("outer");
  EventLog log;
  log.Watch(*handler);
  log.Watch(*connection);
  log.Watch(*outer);
  handler->SetWorkRelay(connection.get());
  EXPECT_EQ(handler->WorkRelay(), connection.get());

  // The handler's own record stays idle; the connection opens the unit, fires begin as sender and
  // holds the nesting level.
  handler->StartWork(wmRead, 8);
  handler->StartWork(wmRead);
  handler->AdvanceWork(wmRead, 8);
  handler->FinishWork(wmRead);
  // The inner unit has closed, but the outer one is still open on the connection.
  EXPECT_EQ(connection->WorkRecord(wmRead).level, 1);
  handler->FinishWork(wmRead);
  ExpectIdle(*handler);

  // A relay that relays itself passes the work on.
  connection->SetWorkRelay(outer.get());
  // The work passes along the chain to outer; the middle component fires nothing itself.
  handler->StartWork(wmWrite, 2);
  handler->FinishWork(wmWrite);
  // Status reports are not relayed.
  handler->ReportStatus(hsConnected);

  const std::vector<std::string> expected = {
      "connection begin 0 8", "connection work 0 8", "connection end 0",
      "outer begin 1 2",      "outer end 1",         "handler status 2 Connected.",
  };
  EXPECT_EQ(log.lines, expected);
  ExpectIdle(*handler);
}

TEST(NkComponentTest, DestroyedRelayIsForgotten) {
  auto handler = NamedComponent("handler");
  auto connection = NamedComponent("connection");
  EventLog log;
  log.Watch(*handler);
  handler->SetWorkRelay(connection.get());
  // Destroying the relay resets the handler's pointer, so its work goes back to its own events.
  connection.reset();
  EXPECT_EQ(handler->WorkRelay(), nullptr);
  handler->StartWork(wmRead, 1);
  handler->FinishWork(wmRead);
  const std::vector<std::string> expected = {"handler begin 0 1", "handler end 0"};
  EXPECT_EQ(log.lines, expected);

  // The relay outliving the component: nothing is left registered on it.
  auto relay = NamedComponent("relay");
  handler->SetWorkRelay(relay.get());
  handler.reset();
  relay.reset();
}

TEST(NkComponentTest, LoadAndDesignQueries) {
  TNkBaseComponent component;
  EXPECT_FALSE(component.IsBeingLoaded());
  EXPECT_FALSE(component.IsDesigning());
  // BeginLoading sets the loading state until Loaded clears it.
  component.BeginLoading();
  EXPECT_TRUE(component.IsBeingLoaded());
  component.Loaded();
  EXPECT_FALSE(component.IsBeingLoaded());
  component.SetDesigning(true);
  EXPECT_TRUE(component.IsDesigning());
}

// Notes whether the socket stack exists when it is destroyed.
class StackProbe : public TComponent {
 public:
  // Holds a reference to the caller's flag, which must outlive the probe.
  StackProbe(TComponent* owner, bool& stack_seen) : TComponent(owner), stack_seen_(stack_seen) {}
  ~StackProbe() override { stack_seen_ = GlobalStack() != nullptr; }

 private:
  bool& stack_seen_;
};

TEST(NkComponentTest, EachComponentIsOneStackUserForItsWholeLife) {
  // The stack is a process-wide global, so this test needs no earlier component still alive.
  ASSERT_EQ(TNkStack::StackUsageCount(), 0);
  ASSERT_EQ(GlobalStack(), nullptr);
  auto first = std::make_unique<TNkComponent>();
  TNkStack* stack = GlobalStack();
  ASSERT_NE(stack, nullptr);
  auto second = std::make_unique<TNkComponent>();
  EXPECT_EQ(TNkStack::StackUsageCount(), 2);
  EXPECT_EQ(GlobalStack(), stack);
  first.reset();
  EXPECT_EQ(TNkStack::StackUsageCount(), 1);
  EXPECT_EQ(GlobalStack(), stack);

  // The stack outlives the base destruction, where owned components go.
  bool stack_seen = false;
  // The probe is owned by second and freed with it; its destructor runs during the base
  // destruction, while the stack still exists.
  new StackProbe(second.get(), stack_seen);
  second.reset();
  EXPECT_TRUE(stack_seen);
  EXPECT_EQ(TNkStack::StackUsageCount(), 0);
  EXPECT_EQ(GlobalStack(), nullptr);

  // Components without sockets are no users.
  TNkBaseComponent plain;
  EXPECT_EQ(TNkStack::StackUsageCount(), 0);
}

}  // namespace

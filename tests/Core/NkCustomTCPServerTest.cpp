#include "NkCustomTCPServer.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "NkConnectionIntercept.h"
#include "NkException.h"
#include "NkGlobal.h"
#include "NkPeers.h"
#include "NkResourceStrings.h"
#include "NkSchedulerOfThreadDefault.h"
#include "NkServerIOHandlerStack.h"
#include "NkServerIntercept.h"
#include "NkServerTestClient.h"
#include "NkStack.h"
#include "NkTestSupport.h"

namespace {

using namespace std::chrono_literals;
using nktest::ServerClient;
using nktest::WaitUntil;

// The buffer is zero-filled, so the result is an empty string if the name cannot be read.
std::string CurrentThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// What the server's events saw, filled from its threads.
struct EventLog {
  // Guards only the three fields marked below. The counters are atomics, so `WaitUntil` polls can
  // read them without the lock.
  std::mutex lock;
  std::atomic<int> connects{0};
  std::atomic<int> disconnects{0};
  std::atomic<int> contexts_freed{0};
  // Overwritten on each connect, so it holds the id of the thread behind the latest connection.
  std::thread::id connect_thread;     // guarded by lock
  std::thread::id disconnect_thread;  // guarded by lock
  std::vector<std::string> names;     // guarded by lock
};

// Contexts that count their destruction.
class CountedContext : public TNkContext {
 public:
  // Passes the connection, list and yarn on to `TNkContext` and keeps the log for the destructor.
  CountedContext(std::unique_ptr<TNkTCPConnection> connection, TNkContextList* contexts,
                 TNkYarn* yarn, EventLog* log)
      : TNkContext(std::move(connection), contexts, yarn), log_(log) {}
  // Counting destruction lets a test wait until a context is actually gone, not just disconnected.
  ~CountedContext() override { ++log_->contexts_freed; }

 private:
  EventLog* log_;
};

// Deactivates in its destructor, so the server stops on every exit from a test, including an early
// return from a failed ASSERT. It has to be declared after the objects the server uses, so that it
// is destroyed before them.
struct DeactivateAtEnd {
  TNkCustomTCPServer& server;
  ~DeactivateAtEnd() { server.SetActive(false); }
};

// A server on 127.0.0.1 that echoes lines and logs its events.
class TCPServerTest : public ::testing::Test {
 protected:
  TCPServerTest() {
    nktest::BindToLoopback(server_);
    server_.OnServe = nktest::EchoLine;
    server_.OnConnect = [this](TNkContext*) {
      std::lock_guard<std::mutex> hold(log_.lock);
      log_.connect_thread = std::this_thread::get_id();
      ++log_.connects;
    };
    server_.OnDisconnect = [this](TNkContext*) {
      std::lock_guard<std::mutex> hold(log_.lock);
      log_.disconnect_thread = std::this_thread::get_id();
      ++log_.disconnects;
    };
    // Makes every context a `CountedContext`, so that `contexts_freed` rises as each one is
    // destroyed.
    server_.SetContextType([this](std::unique_ptr<TNkTCPConnection> connection,
                                  TNkContextList* contexts, TNkYarn* yarn) {
      return std::make_unique<CountedContext>(std::move(connection), contexts, yarn, &log_);
    });
  }

  bool NoLiveContexts() { return server_.LiveContexts().Count() == 0; }

  // After a failed activation: inactive, no listener, no socket, and the
  // first binding's port free again.
  void ExpectNothingListening() {
    EXPECT_FALSE(server_.Active());
    EXPECT_EQ(nullptr, server_.Listeners());
    EXPECT_EQ(nullptr, server_.Scheduler());
    // Covers every binding, including ones added by the test, not just the first.
    for (int i = 0; i < server_.Bindings().Count(); ++i) {
      EXPECT_FALSE(server_.Bindings().BindingAt(i)->IsAllocated()) << "binding " << i;
    }
    // If the old listener still held the port, this bind would fail and leave an fd of -1.
    nktest::PlainSocket rebound(false, 16, nktest::ListeningPort(server_));
    EXPECT_NE(-1, rebound.Fd());
  }

  // Declared before `server_`, so it is destroyed after it, and contexts freed during the server's
  // destruction still write to a live log.
  EventLog log_;
  TNkCustomTCPServer server_;
};

TEST_F(TCPServerTest, ServesAConnectionThroughItsEventsOnOneWorkerThread) {
  std::atomic<int> remote_port{0};
  // `previous` is captured by value, so the fixture's handler still records the thread and the
  // count.
  server_.OnConnect = [&, previous = server_.OnConnect](TNkContext* AContext) {
    remote_port = AContext->PeerBinding()->RemotePort();
    previous(AContext);
  };
  server_.SetActive(true);
  ASSERT_TRUE(server_.Active());
  ASSERT_GT(nktest::ListeningPort(server_), 0);

  ServerClient client(nktest::ListeningPort(server_));
  ASSERT_TRUE(client.IsConnected());
  EXPECT_EQ("hello", client.Ask("hello"));
  EXPECT_EQ("again", client.Ask("again"));
  EXPECT_EQ(client.LocalPort(), remote_port.load());
  EXPECT_EQ(1, server_.LiveContexts().Count());

  client.Close();  // in the middle of the worker's read
  // Without this wait, the counter and thread checks below would race the worker that is still
  // ending.
  ASSERT_TRUE(WaitUntil([&] { return log_.contexts_freed == 1; })) << "worker never ended";
  EXPECT_EQ(1, log_.connects);
  EXPECT_EQ(1, log_.disconnects);
  EXPECT_TRUE(NoLiveContexts());
  std::lock_guard<std::mutex> hold(log_.lock);
  // The same non-test thread for both events shows that one worker served the whole connection.
  EXPECT_EQ(log_.connect_thread, log_.disconnect_thread);
  EXPECT_NE(std::this_thread::get_id(), log_.connect_thread);
}

TEST_F(TCPServerTest, ThreadsCarryTheServerName) {
  server_.SetName("Web");
  server_.OnBeforeListenerRun = [this](TNkThread*) {
    std::lock_guard<std::mutex> hold(log_.lock);
    log_.names.push_back("listener: " + CurrentThreadName());
  };
  server_.OnConnect = [this](TNkContext*) {
    std::lock_guard<std::mutex> hold(log_.lock);
    log_.names.push_back("worker: " + CurrentThreadName());
  };
  server_.SetActive(true);
  // The implicit scheduler is named after the server: "Web" gives "WebScheduler", whose worker
  // threads are named "WebScheduler User".
  EXPECT_EQ("WebScheduler", server_.Scheduler()->Name());
  ServerClient client(nktest::ListeningPort(server_));
  EXPECT_EQ("x", client.Ask("x"));

  std::lock_guard<std::mutex> hold(log_.lock);
  // Linux keeps 15 bytes of a thread name: "WebScheduler User" is cut.
  EXPECT_EQ((std::vector<std::string>{"listener: Web Listener #1", "worker: WebScheduler Us"}),
            log_.names);
}

TEST_F(TCPServerTest, ActivatingTwiceStartsTheListenersOnce) {
  std::atomic<int> listener_runs{0};
  server_.OnBeforeListenerRun = [&](TNkThread*) { ++listener_runs; };
  server_.SetActive(true);
  TNkListenerThread* listener = nullptr;
  {
    // The lock keeps the listener list from changing while its items are read.
    TThreadListLock<TNkListenerThread> hold(*server_.Listeners());
    ASSERT_EQ(1u, hold.Items().size());
    listener = hold.Items()[0];
  }
  TNkScheduler* scheduler = server_.Scheduler();
  // A second activation must keep the same scheduler and the same single listener instead of
  // starting new ones.
  server_.SetActive(true);
  EXPECT_EQ(scheduler, server_.Scheduler());
  {
    TThreadListLock<TNkListenerThread> hold(*server_.Listeners());
    EXPECT_EQ(std::vector<TNkListenerThread*>{listener}, hold.Items());
  }
  // The listener runs `OnBeforeListenerRun` on its own thread, so the test waits for it.
  ASSERT_TRUE(WaitUntil([&] { return listener_runs == 1; }));

  server_.SetActive(false);
  // Deactivating twice must be harmless, and the run count must stay at one.
  server_.SetActive(false);
  EXPECT_FALSE(server_.Active());
  EXPECT_EQ(nullptr, server_.Listeners());
  EXPECT_EQ(1, listener_runs);
}

TEST_F(TCPServerTest, DeactivationClosesAnIdleConnectionAndWaitsForItsWorker) {
  server_.SetActive(true);
  ServerClient client(nktest::ListeningPort(server_));
  ASSERT_EQ("ready", client.Ask("ready"));  // the worker now waits for the next line

  server_.SetActive(false);
  // Everything happened before SetActive returned.
  EXPECT_EQ(1, log_.disconnects);
  EXPECT_EQ(1, log_.contexts_freed);
  EXPECT_TRUE(NoLiveContexts());
  EXPECT_EQ(nullptr, server_.Scheduler()) << "the implicit scheduler outlived the deactivation";
  // The implicit I/O handler stays after deactivation, while the implicit scheduler is dropped.
  EXPECT_TRUE(server_.IOHandlerImplicit());
  {
    std::lock_guard<std::mutex> hold(log_.lock);
    EXPECT_EQ(log_.connect_thread, log_.disconnect_thread);
    EXPECT_NE(std::this_thread::get_id(), log_.disconnect_thread);
  }
  EXPECT_TRUE(client.SeesEnd());
}

TEST_F(TCPServerTest, MaxConnectionsRefusesTheConnectionBeyondIt) {
  server_.SetMaxConnections(1);
  server_.SetActive(true);
  const int port = nktest::ListeningPort(server_);
  auto first = std::make_unique<ServerClient>(port);
  ASSERT_EQ("one", first->Ask("one"));

  // Beyond the limit of 1, this connection is closed unserved: its line gets no echo, it sees the
  // end, and `OnConnect` does not run.
  ServerClient refused(port);
  refused.Send("two\r\n");
  EXPECT_TRUE(refused.SeesEnd()) << "a connection beyond the limit was answered";
  EXPECT_EQ(1, log_.connects);

  // Freeing the first client frees the only slot once its worker ends, so the next connection is
  // served.
  first.reset();
  ASSERT_TRUE(WaitUntil([&] { return NoLiveContexts(); })) << "the first worker never ended";
  ServerClient next(port);
  EXPECT_EQ("three", next.Ask("three"));
  EXPECT_EQ(2, log_.connects);
}

TEST_F(TCPServerTest, ChangingTheSchedulerWhileActiveRaises) {
  TNkSchedulerOfThreadDefault other;
  server_.SetActive(true);
  TNkScheduler* implicit = server_.Scheduler();
  ASSERT_NE(nullptr, implicit);
  EXPECT_TRUE(server_.SchedulerImplicit());
  try {
    server_.SetScheduler(&other);
    FAIL() << "no exception";
  } catch (const ENkException& e) {
    EXPECT_STREQ(NkText::kCannotChangeSchedulerWhileActive, e.what());
  }
  // A refused change leaves the implicit scheduler in both the server and its I/O handler.
  EXPECT_EQ(implicit, server_.Scheduler());
  EXPECT_EQ(implicit, server_.IOHandler()->Scheduler());

  // Deactivation clears the implicit scheduler from the server and the handler, and the next
  // activation makes a fresh one that serves again.
  server_.SetActive(false);
  EXPECT_EQ(nullptr, server_.Scheduler());
  EXPECT_EQ(nullptr, server_.IOHandler()->Scheduler());
  server_.SetActive(true);
  EXPECT_NE(nullptr, server_.Scheduler());
  EXPECT_TRUE(server_.SchedulerImplicit());
  ServerClient client(nktest::ListeningPort(server_));
  EXPECT_EQ("served", client.Ask("served"));
}

TEST_F(TCPServerTest, AnAssignedSchedulerIsUsedAndKept) {
  TNkSchedulerOfThreadDefault scheduler;
  scheduler.SetName("Mine");
  server_.SetScheduler(&scheduler);
  server_.OnConnect = [this](TNkContext*) {
    std::lock_guard<std::mutex> hold(log_.lock);
    log_.names.push_back(CurrentThreadName());
  };
  server_.SetActive(true);
  {
    // The client is destroyed inside this block, so its connection ends before deactivation.
    ServerClient client(nktest::ListeningPort(server_));
    EXPECT_EQ("a", client.Ask("a"));
  }
  server_.SetActive(false);
  // An assigned scheduler survives deactivation, stays non-implicit, and has returned all its
  // yarns.
  EXPECT_EQ(&scheduler, server_.Scheduler());
  EXPECT_FALSE(server_.SchedulerImplicit());
  EXPECT_EQ(0, scheduler.ActiveYarns().Count());
  std::lock_guard<std::mutex> hold(log_.lock);
  // The worker's name is the assigned scheduler's name plus " User".
  EXPECT_EQ(std::vector<std::string>{"Mine User"}, log_.names);
}

TEST_F(TCPServerTest, ADestroyedAssignedPartIsForgotten) {
  auto scheduler = std::make_unique<TNkSchedulerOfThreadDefault>();
  auto handler = std::make_unique<TNkServerIOHandlerStack>();
  server_.SetScheduler(scheduler.get());
  server_.SetIOHandler(handler.get());
  // Assigning the handler passes it the server's scheduler.
  EXPECT_EQ(scheduler.get(), handler->Scheduler());
  // Destroying the assigned scheduler clears it from both the server and the handler it was handed
  // to.
  scheduler.reset();
  EXPECT_EQ(nullptr, server_.Scheduler());
  EXPECT_EQ(nullptr, handler->Scheduler());
  handler.reset();
  EXPECT_EQ(nullptr, server_.IOHandler());
  // With both assigned parts gone, activation creates implicit ones again.
  server_.SetActive(true);  // makes its own again
  EXPECT_TRUE(server_.IOHandlerImplicit());
  EXPECT_TRUE(server_.SchedulerImplicit());
}

TEST_F(TCPServerTest, ATakenPortRaisesFromActiveAndLeavesNothingListening) {
  nktest::PlainSocket taken;
  ASSERT_NE(-1, taken.Fd());
  // A second binding on a port already taken makes activation fail. The checks that follow prove
  // that no listener ran and that every binding was released.
  TNkSocketHandle* second = server_.Bindings().AddBinding();
  second->SetIP("127.0.0.1");
  second->SetPort(taken.Port());
  std::atomic<int> listener_runs{0};
  server_.OnBeforeListenerRun = [&](TNkThread*) { ++listener_runs; };

  try {
    server_.SetActive(true);
    FAIL() << "no exception";
  } catch (const ENkCouldNotBindSocket& e) {
    EXPECT_STREQ(NkText::kCouldNotBindSocket, e.what());
  }
  EXPECT_EQ(0, listener_runs);
  ExpectNothingListening();
}

TEST_F(TCPServerTest, AFailingAfterBindHandlerAlsoLeavesNothingListening) {
  // The handler's own exception comes out of `SetActive` unchanged, and the bind must still be
  // undone.
  server_.OnAfterBind = [](TObject*) { throw std::runtime_error("refused"); };
  EXPECT_THROW(server_.SetActive(true), std::runtime_error);
  ExpectNothingListening();
}

TEST(TCPServerBindingsTest, EmptyBindingsListenOnIPv4AndIPv6) {
  TNkCustomTCPServer server;
  server.OnServe = nktest::EchoLine;
  server.SetActive(true);

  // Without bindings, activation adds one IPv4 binding and, when the stack has IPv6, one IPv6
  // binding after it.
  const bool ipv6 = GlobalStack()->HasIPv6Protocol();
  TNkSocketHandles& bindings = server.Bindings();
  ASSERT_EQ(ipv6 ? 2 : 1, bindings.Count());
  EXPECT_EQ(Nk_IPv4, bindings.BindingAt(0)->IPVersion());
  ServerClient v4(bindings.BindingAt(0)->Port());
  EXPECT_EQ("four", v4.Ask("four"));
  if (ipv6) {
    EXPECT_EQ(Nk_IPv6, bindings.BindingAt(1)->IPVersion());
    // The IPv6 binding can exist without a usable IPv6 loopback, so the IPv6 client is only tried
    // when one is present.
    if (nktest::HasIPv6Loopback()) {
      ServerClient v6(bindings.BindingAt(1)->Port(), true);
      EXPECT_EQ("six", v6.Ask("six"));
    }
  }
  server.SetActive(false);
}

// The stack's IPv6 sockets take IPv6 only, so both fit on one port.
TEST(TCPServerBindingsTest, TheIPv4AndIPv6BindingsShareTheDefaultPort) {
  TNkCustomTCPServer server;  // a stack user: GlobalStack exists from here
  if (!GlobalStack()->HasIPv6Protocol()) {
    GTEST_SKIP() << "no IPv6 on this machine";
  }
  // The test picks a free port itself, so both bindings can be checked for that exact number.
  const int port = nktest::FreeLoopbackPort();
  ASSERT_NE(0, port);
  server.SetDefaultPort(port);
  server.SetActive(true);
  ASSERT_EQ(2, server.Bindings().Count());
  EXPECT_EQ(port, server.Bindings().BindingAt(0)->Port());
  EXPECT_EQ(port, server.Bindings().BindingAt(1)->Port());
  server.SetActive(false);
}

// ---- Intercepts ------------------------------------------------------------------------

// Upper-cases what a connection receives; counts its life.
class ShoutingIntercept : public TNkConnectionIntercept {
 public:
  // Counts itself alive when built and dead when destroyed, so tests can see each connection's
  // intercept being freed.
  explicit ShoutingIntercept(std::atomic<int>* alive) : alive_(alive) {
    ++*alive_;
    OnReceive = [](TNkConnectionIntercept*, TBytes& ABuffer) {
      // Replaces the received bytes with their upper-case form, so "quiet" reaches the echo
      // handler as "QUIET".
      const std::string loud = AsciiUpper(std::string(ABuffer.begin(), ABuffer.end()));
      ABuffer.assign(loud.begin(), loud.end());
    };
  }
  ~ShoutingIntercept() override { --*alive_; }

 private:
  std::atomic<int>* alive_;
};

class ShoutingServerIntercept : public TNkServerIntercept {
 public:
  void Init() override {}
  // Called once per connection and returns a new intercept each time, which the caller owns
  // through the `unique_ptr`.
  std::unique_ptr<TNkConnectionIntercept> InterceptFor(TNkTCPConnection* AConnection) override {
    connection_seen = AConnection != nullptr;
    return std::make_unique<ShoutingIntercept>(&alive);
  }
  std::atomic<int> alive{0};
  std::atomic<bool> connection_seen{false};
};

TEST_F(TCPServerTest, EachConnectionGetsItsOwnInterceptFreedAtItsEnd) {
  ShoutingServerIntercept intercepts;
  std::atomic<bool> connected_in_on_connect{false};
  server_.SetIntercept(&intercepts);
  server_.OnConnect = [&](TNkContext* AContext) {
    // Reaches the connection's intercept through its I/O handler; by `OnConnect` it must already
    // be connected.
    TNkConnectionIntercept* intercept = AContext->PeerConnection()->IOHandler()->Intercept();
    connected_in_on_connect = intercept != nullptr && intercept->Connection() != nullptr;
  };
  server_.SetActive(true);
  {
    ServerClient first(nktest::ListeningPort(server_));
    ServerClient second(nktest::ListeningPort(server_));
    EXPECT_EQ("QUIET", first.Ask("quiet"));
    EXPECT_EQ("ALSO", second.Ask("also"));
    // Two open connections mean two live intercepts.
    EXPECT_EQ(2, intercepts.alive);
  }
  ASSERT_TRUE(WaitUntil([&] { return log_.contexts_freed == 2; }));
  // Both intercepts are freed once their contexts are.
  EXPECT_EQ(0, intercepts.alive);
  EXPECT_TRUE(intercepts.connection_seen);
  EXPECT_TRUE(connected_in_on_connect);

  // And with a connection still open at deactivation.
  ServerClient idle(nktest::ListeningPort(server_));
  EXPECT_EQ("IDLE", idle.Ask("idle"));
  // Deactivation must also free the intercept of a connection that is still open.
  server_.SetActive(false);
  EXPECT_EQ(0, intercepts.alive);
}

// ---- Listener failures -------------------------------------------------------------------

TEST_F(TCPServerTest, AListenerReportsAFailedStepPausesAndRecovers) {
  // MaxThreads 1 hands out two yarns (one spare) and refuses the third, so
  // with two connections open every step of the listener fails at once.
  TNkSchedulerOfThreadDefault scheduler;
  scheduler.SetMaxThreads(1);
  server_.SetScheduler(&scheduler);
  std::mutex lock;
  std::vector<std::string> reports;  // guarded by lock
  std::atomic<int> report_count{0};
  // Runs on the listener thread, so it takes the lock before appending. The suffix marks a report
  // from a thread owned by another server.
  server_.OnListenException = [&](TNkListenerThread* AThread, const std::exception& AException) {
    std::lock_guard<std::mutex> hold(lock);
    reports.push_back(NkTypeName(typeid(AException)) + ": " + AException.what() +
                      (AThread->OwnerServer() == &server_ ? "" : " (foreign thread)"));
    ++report_count;
  };
  // Stops the listener before what it uses goes, also after a failed assertion.
  DeactivateAtEnd deactivate{server_};
  server_.SetActive(true);
  const int port = nktest::ListeningPort(server_);
  auto first = std::make_unique<ServerClient>(port);
  ServerClient second(port);
  ASSERT_EQ("1", first->Ask("1"));
  ASSERT_EQ("2", second.Ask("2"));
  // With both yarns in use, the listener's next step must fail and be reported.
  ASSERT_TRUE(WaitUntil([&] { return report_count >= 1; })) << "the refused yarn was not reported";

  // Pauses of 5, 10, 20, ... ms: a second and a half holds few steps (a
  // listener retrying without pause would make thousands).
  const int before = report_count;
  std::this_thread::sleep_for(1500ms);
  const int during = report_count - before;
  // If the pauses keep doubling from 5 ms, 5+10+20+40+80+160+320+640 = 1275 ms allows about eight
  // failures in 1.5 s, and 12 leaves some slack.
  EXPECT_LE(during, 12) << "the listener does not pause between failures";
  {
    std::lock_guard<std::mutex> hold(lock);
    // The first report names the exception's type and message: the yarn was refused because the
    // thread limit was reached.
    EXPECT_EQ("ENkSchedulerMaxThreadsExceeded: " + std::string(NkText::kSchedulerMaxThreadsExceeded),
              reports.front());
  }

  // A third client waits in the backlog until a worker is free again.
  ServerClient third(port);
  // The third connection waits unserved. Freeing the first client returns a yarn, so a later
  // listener step can serve it.
  ASSERT_TRUE(third.Send("3\r\n"));
  first.reset();
  EXPECT_EQ("3", third.ReadLine()) << "the listener did not recover";
}

}  // namespace

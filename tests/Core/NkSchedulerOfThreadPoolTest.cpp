#include "NkSchedulerOfThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "NkContext.h"
#include "NkCustomTCPServer.h"
#include "NkException.h"
#include "NkIOHandler.h"
#include "NkServerTestClient.h"
#include "NkTCPConnection.h"
#include "NkTestSupport.h"

namespace {

using nktest::ServerClient;
using nktest::WaitUntil;

// Counts the pool's threads as they are made and freed.
struct ThreadTally {
  std::atomic<int> created{0};
  std::atomic<int> alive{0};
};

class CountedPooledThread : public TNkPooledThread {
 public:
  CountedPooledThread(ThreadTally* tally, std::unique_ptr<TNkTask> task, const std::string& name)
      : TNkPooledThread(std::move(task), name), tally_(tally) {
    ++tally_->created;
    ++tally_->alive;
  }
  ~CountedPooledThread() override {
    TerminateAndWaitForBody();
    --tally_->alive;
  }

 private:
  ThreadTally* tally_;
};

// A pool whose threads count themselves.
class CountedPool : public TNkSchedulerOfThreadPool {
 public:
  explicit CountedPool(ThreadTally* tally) {
    SetName("SrvScheduler");
    SetThreadClass([tally](std::unique_ptr<TNkTask> task, const std::string& name) {
      return std::make_unique<CountedPooledThread>(tally, std::move(task), name);
    });
  }
};

// A task that answers false at once.
class DoneTask : public TNkTask {
 public:
  explicit DoneTask(TNkYarn* yarn) : TNkTask(yarn) {}

 protected:
  bool RunOnce() override { return false; }
};

// An echo server on 127.0.0.1 run by a pool: "bye" is answered and ends
// the connection from the server's side; a client that leaves breaks the
// read off instead.
class PooledServerTest : public ::testing::Test {
 protected:
  PooledServerTest() : pool_(&tally_) {
    nktest::BindToLoopback(server_);
    server_.SetScheduler(&pool_);
    server_.OnServe = [](TNkContext* AContext) {
      TNkIOHandler* io = AContext->PeerConnection()->IOHandler();
      const std::string line = io->ReadLine();
      io->WriteLine(line);
      if (line == "bye") {
        AContext->PeerConnection()->Disconnect(true);
      }
    };
  }
  ~PooledServerTest() override { server_.SetActive(false); }

  int Port() { return nktest::ListeningPort(server_); }

  ThreadTally tally_;
  CountedPool pool_;  // outlives the server's activity
  TNkCustomTCPServer server_;
};

TEST_F(PooledServerTest, SequentialConnectionsAreServedByParkedThreads) {
  constexpr int kConnections = 200;
  pool_.SetPoolSize(4);
  server_.SetActive(true);
  for (const bool server_ends : {true, false}) {
    SCOPED_TRACE(server_ends ? "the server ends each connection" : "each client leaves");
    const int created_before = tally_.created;
    for (int i = 0; i < kConnections; ++i) {
      ServerClient client(Port());
      ASSERT_TRUE(client.IsConnected());
      ASSERT_EQ("hello", client.Ask("hello")) << "connection " << i;
      if (server_ends) {
        ASSERT_EQ("bye", client.Ask("bye"));
        ASSERT_TRUE(client.SeesEnd());
      }
      client.Close();
      // The worker has given its thread back once only the listener's
      // spare is active; a loaded machine may keep it from that for long.
      ASSERT_TRUE(WaitUntil([&] {
        return server_.LiveContexts().Count() == 0 && pool_.ActiveYarns().Count() == 1;
      })) << "connection " << i << " never ended";
    }
    // Each listener's spare is a parked thread from the second connection
    // on: a thread is made only for the first connections.
    EXPECT_LE(tally_.created - created_before, 2);
  }
  ASSERT_TRUE(WaitUntil([&] { return server_.LiveContexts().Count() == 0; }))
      << "a connection never ended";
}

TEST_F(PooledServerTest, ThreadsBeyondThePoolSizeFreeThemselves) {
  pool_.SetPoolSize(2);
  server_.SetActive(true);
  {
    std::vector<std::unique_ptr<ServerClient>> clients;
    for (int i = 0; i < 6; ++i) {
      clients.push_back(std::make_unique<ServerClient>(Port()));
      ASSERT_EQ("up", clients.back()->Ask("up"));
    }
    ASSERT_TRUE(WaitUntil([&] { return tally_.alive == 7; }))
        << "not six workers and the listener's spare: " << tally_.alive;
  }
  // Two are parked, four end, and the spare still waits for a connection.
  ASSERT_TRUE(WaitUntil([&] { return pool_.ParkedCount() == 2 && tally_.alive == 3; }))
      << "parked " << pool_.ParkedCount() << ", alive " << tally_.alive;
}

TEST_F(PooledServerTest, DeactivationEndsEveryThreadAndTheServerStartsAgain) {
  pool_.SetPoolSize(4);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    server_.SetActive(true);
    // The listener may take a parked thread as its spare at once; after two
    // ended connections one of their threads stays parked in any order.
    for (int i = 0; i < 2; ++i) {
      ServerClient finished(Port());
      ASSERT_EQ("bye", finished.Ask("bye"));
      ASSERT_TRUE(finished.SeesEnd());
    }
    ASSERT_TRUE(WaitUntil([&] { return pool_.ActiveYarns().Count() == 1 && pool_.ParkedCount() >= 1; }))
        << "active " << pool_.ActiveYarns().Count() << ", parked " << pool_.ParkedCount();
    ServerClient open(Port());
    ASSERT_EQ("still here", open.Ask("still here"));

    server_.SetActive(false);  // a parked thread, a serving one and the spare
    EXPECT_EQ(pool_.ActiveYarns().Count(), 0);
    EXPECT_EQ(pool_.ParkedCount(), 0);
    EXPECT_TRUE(open.SeesEnd());
    ASSERT_TRUE(WaitUntil([&] { return tally_.alive == 0; })) << "a worker outlived the stop";
  }
}

TEST(NkSchedulerOfThreadPoolTest, AYarnThatNeverRanGivesItsThreadBackToThePool) {
  ThreadTally tally;
  CountedPool pool(&tally);
  TNkYarn* yarn = pool.AcquireYarn();
  pool.TerminateYarn(yarn);
  EXPECT_EQ(pool.ActiveYarns().Count(), 0);
  EXPECT_EQ(pool.ParkedCount(), 1);

  // The parked thread serves the next yarn, and a task runs on it.
  yarn = pool.AcquireYarn();
  EXPECT_EQ(pool.ParkedCount(), 0);
  pool.StartYarn(yarn, std::make_unique<DoneTask>(yarn));
  ASSERT_TRUE(WaitUntil([&] { return pool.ParkedCount() == 1; })) << "the worker never parked";
  EXPECT_EQ(pool.ActiveYarns().Count(), 0);
  EXPECT_EQ(tally.created, 1);
}

TEST(NkSchedulerOfThreadPoolTest, PoolSizeDecidesWhatIsKept) {
  struct Case {
    int pool_size;
    int parked;  // of three threads whose tasks ended
  };
  for (const Case& c : {Case{0, 0}, Case{2, 2}, Case{5, 3}}) {
    SCOPED_TRACE(c.pool_size);
    ThreadTally tally;
    {
      CountedPool pool(&tally);
      pool.SetPoolSize(c.pool_size);
      std::vector<TNkYarn*> yarns;
      for (int i = 0; i < 3; ++i) {
        yarns.push_back(pool.AcquireYarn());
      }
      for (TNkYarn* yarn : yarns) {
        pool.StartYarn(yarn, std::make_unique<DoneTask>(yarn));
      }
      ASSERT_TRUE(WaitUntil([&] { return tally.alive == c.parked && pool.ParkedCount() == c.parked; }))
          << "alive " << tally.alive << ", parked " << pool.ParkedCount();
    }
    EXPECT_EQ(tally.alive, 0) << "destroying the pool left a thread";
  }
}

TEST(NkSchedulerOfThreadPoolTest, MaxThreadsCountsReusedThreadsToo) {
  ThreadTally tally;
  CountedPool pool(&tally);
  std::vector<TNkYarn*> yarns;
  for (int i = 0; i < 3; ++i) {
    yarns.push_back(pool.AcquireYarn());
  }
  for (TNkYarn* yarn : yarns) {
    pool.TerminateYarn(yarn);
  }
  ASSERT_EQ(pool.ParkedCount(), 3);
  pool.SetMaxThreads(1);
  pool.AcquireYarn();
  pool.AcquireYarn();  // MaxThreads + 1 yarns are allowed
  EXPECT_THROW(pool.AcquireYarn(), ENkSchedulerMaxThreadsExceeded);
  EXPECT_EQ(pool.ActiveYarns().Count(), 2);
  EXPECT_EQ(pool.ParkedCount(), 1) << "the refused acquire lost its parked thread";
  EXPECT_EQ(tally.created, 3);
  pool.StopAllYarns();
  EXPECT_EQ(tally.alive, 0);

  pool.TerminateYarn(pool.AcquireYarn());  // after a stop it parks again
  EXPECT_EQ(pool.ParkedCount(), 1);
}

}  // namespace

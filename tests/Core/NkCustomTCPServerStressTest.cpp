// Many connections at once: a burst of clients all served, and a
// deactivation with many idle connections that ends every worker promptly.
// The time bound is generous; the measured time is printed and recorded.
#include "NkCustomTCPServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NkServerTestClient.h"
#include "NkTestSupport.h"

namespace {

using namespace std::chrono_literals;
using nktest::ServerClient;

class TCPServerStressTest : public ::testing::Test {
 protected:
  TCPServerStressTest() {
    nktest::BindToLoopback(server_);
    server_.OnServe = nktest::EchoLine;
    server_.OnConnect = [this](TNkContext*) { ++connects_; };
    server_.OnDisconnect = [this](TNkContext*) { ++disconnects_; };
  }

  std::atomic<int> connects_{0};
  std::atomic<int> disconnects_{0};
  TNkCustomTCPServer server_;
};

TEST_F(TCPServerStressTest, TwoHundredClientsConnectingAtOnceAreAllServed) {
  constexpr int kThreads = 8;
  constexpr int kClientsPerThread = 25;
  constexpr int kClients = kThreads * kClientsPerThread;
  // With the default backlog of 15 the burst overflows the queue: TCP drops
  // the surplus connection requests and the clients repeat them after 1, 3,
  // 7 s, so this test takes seconds even though each accept takes well
  // under a millisecond (a backlog of 256 serves all in about 0.2 s).
  server_.SetActive(true);
  const int port = nktest::ListeningPort(server_);

  std::atomic<int> answered{0};
  std::latch start(kThreads + 1);
  std::latch all_answered(kThreads + 1);
  std::latch checked(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::unique_ptr<ServerClient>> clients;
      start.arrive_and_wait();
      for (int i = 0; i < kClientsPerThread; ++i) {
        clients.push_back(std::make_unique<ServerClient>(port));
      }
      for (int i = 0; i < kClientsPerThread; ++i) {
        clients[i]->Send("client " + std::to_string(t) + "." + std::to_string(i) + "\r\n");
      }
      for (int i = 0; i < kClientsPerThread; ++i) {
        if (clients[i]->ReadLine() == "client " + std::to_string(t) + "." + std::to_string(i)) {
          ++answered;
        }
      }
      all_answered.arrive_and_wait();
      checked.arrive_and_wait();  // every connection stays open until counted
    });
  }
  start.arrive_and_wait();
  all_answered.arrive_and_wait();
  EXPECT_EQ(kClients, answered.load());
  EXPECT_EQ(kClients, connects_.load());
  EXPECT_EQ(kClients, server_.LiveContexts().Count()) << "not all connections were alive at once";
  checked.arrive_and_wait();
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_TRUE(nktest::WaitUntil([&] { return server_.LiveContexts().Count() == 0; }, 60s));
  EXPECT_EQ(kClients, disconnects_.load());
  server_.SetActive(false);
}

TEST_F(TCPServerStressTest, DeactivationWithAHundredIdleConnectionsIsPrompt) {
  constexpr int kClients = 100;
  server_.SetActive(true);
  const int port = nktest::ListeningPort(server_);
  std::vector<std::unique_ptr<ServerClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<ServerClient>(port));
    ASSERT_EQ("idle", clients.back()->Ask("idle"));  // its worker now waits for the next line
  }
  ASSERT_EQ(kClients, server_.LiveContexts().Count());

  const auto began = std::chrono::steady_clock::now();
  server_.SetActive(false);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);

  std::printf("deactivation with %d idle connections: %lld ms\n", kClients,
              static_cast<long long>(took.count()));
  RecordProperty("deactivation_ms", std::to_string(took.count()));
  EXPECT_EQ(kClients, disconnects_.load());
  EXPECT_EQ(0, server_.LiveContexts().Count());
  // The target is 2 s; the bound leaves room for a loaded machine.
  EXPECT_LT(took, 10s);
  for (auto& client : clients) {
    EXPECT_TRUE(client->SeesEnd());
  }
}

}  // namespace

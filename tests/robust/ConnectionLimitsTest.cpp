// Many connections at once: more than the process may open, and a stop
// while hundreds are open.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "RobustTool.h"

namespace {

using namespace std::chrono_literals;
using nktest::RawConnection;
using nktest::ToolProcess;
using nktest::WaitUntil;

TEST(ConnectionLimitsTest, RunningOutOfDescriptorsNeitherSpinsNorStopsTheServer) {
  constexpr int kLimit = 256;
  ToolProcess tool;
  ASSERT_TRUE(tool.Start(0, kLimit)) << tool.Log();
  // Each connection is accepted in turn until the server nears its limit;
  // the rest wait in its queue or for their turn to retry.
  std::vector<RawConnection> held(400);
  for (RawConnection& connection : held) {
    const bool near_limit = tool.OpenDescriptors() >= kLimit - 6;
    EXPECT_TRUE(connection.Connect(tool.Port(), near_limit ? 0s : 5s));
  }
  ASSERT_TRUE(WaitUntil([&] { return tool.OpenDescriptors() >= kLimit - 6; }, 20s))
      << tool.OpenDescriptors() << " descriptors open";
  const int64_t cpu_before = tool.CpuMilliseconds();
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3s);  // the span over which the CPU time is measured
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  // A listener retrying accept without a pause would take the whole span.
  EXPECT_LT(tool.CpuMilliseconds() - cpu_before, spent.count() / 10)
      << "CPU milliseconds over " << spent.count() << " ms";

  held.clear();
  EXPECT_TRUE(WaitUntil([&] { return nktest::GetStatus(tool.Port(), "/", 2s) == 200; }, 20s))
      << "no answer once the connections closed\n" << tool.Log();
  EXPECT_EQ(tool.Stop(), 0) << tool.Log();
}

TEST(ConnectionLimitsTest, StopsQuicklyWithManyOpenConnectionsAndRestartsOnTheSamePort) {
  constexpr int kOpen = 500;
  ToolProcess tool;
  ASSERT_TRUE(tool.Start()) << tool.Log();
  std::vector<RawConnection> held(kOpen);
  for (RawConnection& connection : held) {
    ASSERT_TRUE(connection.Connect(tool.Port()));
  }
  // Every connection has its worker.
  ASSERT_TRUE(WaitUntil([&] { return tool.Threads() > kOpen; }, 30s))
      << tool.Threads() << " threads";

  const int port = tool.Port();
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(tool.Stop(), 0) << tool.Log();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s);

  // The old connections are still open on this side while the port is
  // taken again.
  ToolProcess again;
  const auto starting = std::chrono::steady_clock::now();
  ASSERT_TRUE(again.Start(port)) << again.Log();
  EXPECT_LT(std::chrono::steady_clock::now() - starting, 2s);
  EXPECT_EQ(nktest::GetStatus(port, "/", 5s), 200);
  EXPECT_EQ(again.Stop(), 0) << again.Log();
}

}  // namespace

// Sustained and oversized load: request bodies the tool does not need,
// and a soak of many requests at full speed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "RobustTool.h"

namespace {

using namespace std::chrono_literals;
using nktest::RawConnection;
using nktest::ToolProcess;
using nktest::WaitUntil;

constexpr int64_t kMiB = 1024;  // in KiB, as /proc gives memory

TEST(LoadTest, AHugeContentLengthWithoutItsBodyTakesNoMemory) {
  ToolProcess tool;
  ASSERT_TRUE(tool.Start()) << tool.Log();
  ASSERT_EQ(nktest::GetStatus(tool.Port(), "/", 5s), 200);
  const int64_t peak_before = tool.PeakRssKiB();
  std::vector<RawConnection> posts(4);
  for (RawConnection& post : posts) {
    ASSERT_TRUE(post.Connect(tool.Port()));
    ASSERT_TRUE(post.Send("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Content-Length: 2147483648\r\n\r\n" +
                          std::string(64 * 1024, 'b')));
  }
  // The answer to another client shows the server took the requests in.
  EXPECT_EQ(nktest::GetStatus(tool.Port(), "/", 5s), 200);
  posts.clear();
  EXPECT_EQ(nktest::GetStatus(tool.Port(), "/", 5s), 200);
  EXPECT_LT(tool.PeakRssKiB() - peak_before, 64 * kMiB);
  EXPECT_EQ(tool.Stop(), 0) << tool.Log();
}

TEST(LoadTest, AGigabyteStreamedWithoutLengthTakesNoMemory) {
  ToolProcess tool;
  ASSERT_TRUE(tool.Start()) << tool.Log();
  ASSERT_EQ(nktest::GetStatus(tool.Port(), "/", 5s), 200);
  const int64_t peak_before = tool.PeakRssKiB();
  RawConnection post;
  ASSERT_TRUE(post.Connect(tool.Port()));
  ASSERT_TRUE(post.Send("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::string block(1 << 20, 'b');
  for (int sent = 0; sent < 1024; ++sent) {
    ASSERT_TRUE(post.Send(block)) << "after " << sent << " MiB";
  }
  // The end of the stream ends a body without length; the server's side
  // of the connection closes with it, so no answer can follow.
  post.HalfClose();
  const auto ending = std::chrono::steady_clock::now();
  post.Receive(30s);
  EXPECT_LT(std::chrono::steady_clock::now() - ending, 30s) << "the connection never ended";
  EXPECT_LT(tool.PeakRssKiB() - peak_before, 64 * kMiB);
  EXPECT_EQ(nktest::GetStatus(tool.Port(), "/", 5s), 200);
  EXPECT_EQ(tool.Stop(), 0) << tool.Log();
}

// Up to 200000 requests from four clients, stopped after 40 s on a slow
// machine: memory stops growing after the first tenth, and every
// descriptor and thread of a connection is given back.
TEST(LoadTest, SoakKeepsMemoryDescriptorsAndThreadsLevel) {
  constexpr int kRequests = 200000;
  constexpr auto kLongest = 40s;
  ToolProcess tool;
  ASSERT_TRUE(tool.Start()) << tool.Log();
  ASSERT_EQ(nktest::GetStatus(tool.Port(), "/", 5s), 200);
  const int descriptors = tool.OpenDescriptors();
  const int threads = tool.Threads();

  std::atomic<int> done{0};
  std::atomic<int> failed{0};
  const auto deadline = std::chrono::steady_clock::now() + kLongest;
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&] {
      while (done < kRequests && std::chrono::steady_clock::now() < deadline) {
        if (nktest::GetStatus(tool.Port(), "/soak?n=1", 5s) != 200) {
          ++failed;
        }
        ++done;
      }
    });
  }
  // Warm-up: a tenth of what the run manages, judged by a tenth of its time.
  std::this_thread::sleep_for(kLongest / 10);
  const int64_t rss_warm = tool.RssKiB();
  for (std::thread& client : clients) {
    client.join();
  }
  const int64_t rss_end = tool.RssKiB();
  EXPECT_EQ(failed, 0) << "of " << done;
  std::printf("soak: %d requests, RSS %lld KiB after warm-up, %lld KiB at the end\n", done.load(),
              static_cast<long long>(rss_warm), static_cast<long long>(rss_end));
#if !defined(__SANITIZE_ADDRESS__)
  // (Under AddressSanitizer freed memory waits in quarantine; its leak check
  // at the stop takes the place of this one.)
  EXPECT_LT(rss_end - rss_warm, 8 * kMiB);
#endif
  EXPECT_TRUE(WaitUntil([&] { return tool.OpenDescriptors() <= descriptors; }, 10s))
      << tool.OpenDescriptors() << " descriptors, " << descriptors << " at the start";
  EXPECT_TRUE(WaitUntil([&] { return tool.Threads() <= threads; }, 10s))
      << tool.Threads() << " threads, " << threads << " at the start";
  EXPECT_EQ(tool.Stop(), 0) << tool.Log();
}

}  // namespace

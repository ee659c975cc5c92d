// Clients that reset or half-close their connection in the middle of a
// request, in the middle of the answer, or between requests: the server
// frees each connection's descriptor and thread, keeps answering others and
// stops cleanly (under AddressSanitizer a leak makes the stop fail).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "RobustTool.h"

namespace {

using namespace std::chrono_literals;
using nktest::RawConnection;
using nktest::ToolProcess;
using nktest::WaitUntil;

const std::string kHead = "GET /page?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n";
const std::string kRequest = kHead + "\r\n";

// A request whose answer is longer than the socket buffers: the page names
// the visitor's User-Agent, here one of about `size` bytes over folded lines.
std::string LongAnswerRequest(size_t size) {
  std::string request = kHead + "User-Agent: a";
  for (size_t folded = 0; folded < size; folded += 4000) {
    request += "\r\n " + std::string(4000, 'u');
  }
  return request + "\r\n\r\n";
}

struct BrokenCase {
  const char* name;
  std::function<void(RawConnection&)> act;
};

TEST(BrokenConnectionsTest, ResetsAndHalfClosesLeaveNothingBehind) {
  ToolProcess tool;
  ASSERT_TRUE(tool.Start()) << tool.Log();
  ASSERT_EQ(nktest::GetStatus(tool.Port(), "/", 5s), 200);
  const int descriptors = tool.OpenDescriptors();
  const int threads = tool.Threads();
  const std::string big = LongAnswerRequest(4 << 20);

  const BrokenCase kCases[] = {
      {"reset in the request line", [](RawConnection& c) { c.Send("GET /pa"); c.Reset(); }},
      {"reset in the header block", [](RawConnection& c) { c.Send(kHead); c.Reset(); }},
      {"reset in the body",
       [](RawConnection& c) {
         c.Send("POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\nhalf");
         c.Reset();
       }},
      {"half-close in the header block",
       [](RawConnection& c) {
         c.Send(kHead);
         c.HalfClose();
         c.Receive(10s);  // until the server closes its side
       }},
      {"half-close in the body",
       [](RawConnection& c) {
         c.Send("POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\nhalf");
         c.HalfClose();
         c.Receive(10s);
       }},
      {"reset in the answer",
       [&big](RawConnection& c) {
         c.Send(big);
         c.Receive(10s, 1000);
         c.Reset();
       }},
      {"half-close, then close in the answer",
       [&big](RawConnection& c) {
         c.Send(big);
         c.HalfClose();
         c.Receive(10s, 1000);
         c.Close();
       }},
      {"reset after a whole request", [](RawConnection& c) { c.Send(kRequest); c.Reset(); }},
      {"reset between requests",
       [](RawConnection& c) {
         c.Send(kRequest);
         c.Receive(10s);
         c.Reset();
       }},
      {"half-close between requests",
       [](RawConnection& c) {
         c.Send(kRequest);
         c.HalfClose();
         c.Receive(10s);
       }},
  };
  for (const BrokenCase& broken : kCases) {
    SCOPED_TRACE(broken.name);
    for (int round = 0; round < 10; ++round) {
      RawConnection connection;
      ASSERT_TRUE(connection.Connect(tool.Port()));
      broken.act(connection);
    }
    EXPECT_EQ(nktest::GetStatus(tool.Port(), "/", 5s), 200);
    EXPECT_TRUE(WaitUntil([&] { return tool.OpenDescriptors() <= descriptors; }, 10s))
        << tool.OpenDescriptors() << " descriptors, " << descriptors << " at the start";
    EXPECT_TRUE(WaitUntil([&] { return tool.Threads() <= threads; }, 10s))
        << tool.Threads() << " threads, " << threads << " at the start";
  }
  EXPECT_EQ(tool.Stop(), 0) << tool.Log();
}

}  // namespace

// The guards of the port check's server against visitors that never finish
// or send too much: the read time-out of its connections, the cap on live
// connections, and request bodies that are counted and dropped. Runs the
// controller's server on 127.0.0.1 with a fake echo service.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "ConfirmationPage.h"
#include "DiscardStream.h"
#include "NkHTTPServer.h"
#include "NkRawHTTPClient.h"
#include "NkTestSupport.h"
#include "PortCheckController.h"

namespace {

using namespace std::chrono_literals;
using nktest::RawHTTPClient;
using std::chrono::steady_clock;

class PortCheckGuardsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(echo_.Start()) << "fake echo service";
    controller_.SetBindAddress("127.0.0.1");
    controller_.SetEchoServiceURL(echo_.URL());
    controller_.SetPortText("0");
  }

  void Start() {
    controller_.btnBaslatClick();
    ASSERT_TRUE(controller_.NkHTTPServer1().Active());
    port_ = controller_.NkHTTPServer1().Bindings().BindingAt(0)->Port();
  }

  std::string Page(const std::string& user_agent = "t") {
    return ConfirmationPageText("0", "127.0.0.1", user_agent);
  }

  apptest::FakeEchoService echo_;
  TPortCheckController controller_;
  int port_ = 0;
};

TEST_F(PortCheckGuardsTest, SilentConnectionsAreClosedAfterTheReadTimeout) {
  EXPECT_EQ(kConnectionReadTimeout, controller_.ConnectionReadTimeout());
  constexpr auto kTimeout = 300ms;
  controller_.SetConnectionReadTimeout(static_cast<int>(kTimeout.count()));
  Start();

  // A silence in the header block ends the block (the page is sent for
  // what came); anywhere else the connection ends unanswered.
  const struct {
    const char* name;
    std::string sent;
    bool answered;
  } kSilences[] = {
      {"nothing sent", "", false},
      {"in the request line", "GET /pa", false},
      {"in the header block", "GET / HTTP/1.1\r\nUser-Agent: t\r\n", true},
      {"in the body", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", false},
  };
  for (const auto& silence : kSilences) {
    SCOPED_TRACE(silence.name);
    RawHTTPClient client(port_, 5s);
    ASSERT_TRUE(client.IsConnected());
    const auto started = steady_clock::now();
    ASSERT_TRUE(client.Send(silence.sent));
    const std::string answer = client.ReadAll();
    const auto waited = steady_clock::now() - started;
    EXPECT_GE(waited, kTimeout - 50ms);
    EXPECT_LT(waited, 3s) << "the server kept the silent connection";
    EXPECT_EQ(silence.answered ? Page() : "", nktest::BodyOf(answer));
  }

  // Pauses shorter than the time-out between the pieces of a request.
  RawHTTPClient paced(port_, 5s);
  for (const char* piece : {"GET / HTTP/1.1\r\n", "User-Agent: t\r\n", "\r\n"}) {
    ASSERT_TRUE(paced.Send(piece));
    std::this_thread::sleep_for(kTimeout / 3);  // the pace of the client, not a wait
  }
  EXPECT_EQ(Page(), nktest::BodyOf(paced.ReadAnswer()));
}

TEST_F(PortCheckGuardsTest, ConnectionsBeyondTheCapAreClosedUnanswered) {
  TNkHTTPServer& server = controller_.NkHTTPServer1();
  EXPECT_EQ(kMaxLiveConnections, server.MaxConnections());
  constexpr int kCap = 3;
  server.SetMaxConnections(kCap);
  Start();

  std::vector<std::unique_ptr<RawHTTPClient>> held;
  for (int i = 0; i < kCap; ++i) {
    held.push_back(std::make_unique<RawHTTPClient>(port_, 5s));
    ASSERT_TRUE(held.back()->IsConnected());
  }
  ASSERT_TRUE(nktest::WaitUntil([&] { return !server.LiveContexts().HasFewerThan(kCap); }, 5s))
      << "the held connections were never taken";
  RawHTTPClient refused(port_, 5s);
  ASSERT_TRUE(refused.Send("GET / HTTP/1.1\r\nUser-Agent: t\r\n\r\n"));
  EXPECT_EQ("", refused.ReadAll());
  EXPECT_TRUE(refused.SeesEnd()) << "the connection beyond the cap was kept open";

  held.pop_back();
  ASSERT_TRUE(nktest::WaitUntil([&] { return server.LiveContexts().HasFewerThan(kCap); }, 5s));
  EXPECT_EQ(Page(), nktest::BodyOf(apptest::Exchange(
                        port_, "GET / HTTP/1.1\r\nUser-Agent: t\r\n\r\n")));
}

TEST(DiscardStreamTest, CountsWhatIsWrittenAndHoldsNothing) {
  TDiscardStream stream;
  const std::string block(1000, 'x');
  stream.WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
  EXPECT_EQ(0, stream.Write(block.data(), 0));
  stream.SetSize(1 << 20);
  stream.SetPosition(500);
  EXPECT_EQ(1000, stream.Write(block.data(), 1000));
  EXPECT_EQ(2000, stream.BytesDiscarded());
  EXPECT_EQ(0, stream.Size());
  EXPECT_EQ(0, stream.Position());
  char read[16];
  EXPECT_EQ(0, stream.Read(read, sizeof read));
}

// A body, with or without length, reaches the handler as a count only, and
// the answer is the page as for a GET.
// A body, with or without length, reaches the handler as a count only.
// With a length the answer is the page as for a GET; a body without one
// ends with the stream, and the connection with it.
TEST_F(PortCheckGuardsTest, RequestBodiesAreCountedAndDropped) {
  TNkHTTPServer& server = controller_.NkHTTPServer1();
  struct Counts {
    std::mutex lock;
    std::vector<int64_t> bodies;  // guarded by lock; -1: the body was kept
  };
  // Shared with the handler, which may outlive a failed test body.
  auto counts = std::make_shared<Counts>();
  server.OnCommandGet = [counts, page = server.OnCommandGet](
                            TNkContext* AContext, TNkHTTPRequestInfo* ARequestInfo,
                            TNkHTTPResponseInfo* AResponseInfo) {
    const auto* discard = dynamic_cast<const TDiscardStream*>(ARequestInfo->PostStream());
    {
      std::lock_guard<std::mutex> guard(counts->lock);
      counts->bodies.push_back(discard != nullptr ? discard->BytesDiscarded() : -1);
    }
    page(AContext, ARequestInfo, AResponseInfo);
  };
  Start();

  constexpr int64_t kSize = 3 << 20;
  const std::string body(kSize, 'b');
  const std::string head = "POST /upload HTTP/1.1\r\nUser-Agent: t\r\n";
  const std::string with_length =
      apptest::Exchange(port_, head + "Content-Length: " + std::to_string(kSize) + "\r\n\r\n" + body);
  EXPECT_EQ(Page(), nktest::BodyOf(with_length));

  RawHTTPClient streamed(port_, 10s);
  ASSERT_TRUE(streamed.Send(head + "\r\n" + body));
  streamed.ShutdownWrite();  // the end of a body without length
  EXPECT_TRUE(nktest::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> guard(counts->lock);
        return counts->bodies.size() == 2;
      },
      10s))
      << "the streamed body never reached the handler";
  std::lock_guard<std::mutex> guard(counts->lock);
  EXPECT_EQ((std::vector<int64_t>{kSize, kSize}), counts->bodies);
}

}  // namespace

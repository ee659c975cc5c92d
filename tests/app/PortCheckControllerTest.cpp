// The controller against a real HTTP server on 127.0.0.1 and a fake echo
// service on loopback: Start with the port text rules, the links, Stop, the
// close request, the link click, a failed activation and a public lookup
// that fails or never answers. Runs under the C and the Turkish locale.
#include "PortCheckController.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AddressDiscovery.h"
#include "AppTestSupport.h"
#include "NkHTTPServer.h"
#include "NkPeers.h"
#include "NkTestSupport.h"

namespace {

using std::chrono::steady_clock;

class PortCheckControllerTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    locale_ = std::make_unique<nktest::ScopedLocale>(GetParam());
    // A missing locale skips the test. When PeersRequired says the environment must have it, the
    // test fails instead, and FAIL() returns before the skip.
    if (!locale_->Available()) {
      if (nktest::PeersRequired()) {
        FAIL() << GetParam() << " is not installed";
      }
      GTEST_SKIP() << GetParam() << " is not installed";
    }
    ASSERT_TRUE(echo_.Start()) << "fake echo service";
    controller_.SetBindAddress("127.0.0.1");
    // Pointing the controller at the fake echo service keeps the public lookup on loopback.
    // StartsIdle checks the default URL on a separate fresh controller for that reason.
    controller_.SetEchoServiceURL(echo_.URL());
    // Activation errors land here. Later asserts print the first or latest one as context when the
    // server did not start.
    controller_.OnShowMessage = [this](const std::string& AText) { messages_.push_back(AText); };
  }

  bool Serving() { return controller_.NkHTTPServer1().Active(); }
  // This is the port actually bound, read from the first binding, so it needs at least one
  // binding. With port text "0" it is the system's choice, while the links still show ":0" because
  // they are built from the text.
  int BoundPort() { return controller_.NkHTTPServer1().Bindings().BindingAt(0)->Port(); }
  void ExpectButtons(bool baslat, bool durdur) {
    EXPECT_EQ(baslat, controller_.btnBaslatEnabled());
    EXPECT_EQ(durdur, controller_.btnDurdurEnabled());
  }

  std::unique_ptr<nktest::ScopedLocale> locale_;
  apptest::FakeEchoService echo_;
  TPortCheckController controller_;
  std::vector<std::string> messages_;
};

TEST_P(PortCheckControllerTest, StartsIdle) {
  EXPECT_FALSE(Serving());
  EXPECT_EQ(0, controller_.NkHTTPServer1().Bindings().Count());
  // btnBaslat is enabled and btnDurdur disabled while idle; every start and stop below checks that
  // these swap.
  ExpectButtons(true, false);
  EXPECT_EQ("80", controller_.CurrentPortText());
  EXPECT_EQ("  ", controller_.lYerelText());
  EXPECT_EQ("  ", controller_.lInternetText());
  EXPECT_EQ("http://checkip.dyndns.org/", TPortCheckController().EchoServiceURL());

  // btnDurdurClick with no server running changes nothing.
  controller_.btnDurdurClick();  // Stop while idle does nothing
  ExpectButtons(true, false);
  // FormCloseQuery allows closing when nothing is serving.
  EXPECT_TRUE(controller_.FormCloseQuery());

  std::string opened = "(not opened)";
  // Clicking a link hands its current label text to OnOpenLink.
  controller_.OnOpenLink = [&](const std::string& ALink) { opened = ALink; };
  controller_.lYerelClick();
  EXPECT_EQ("  ", opened) << "the two blanks before the first Start";
}

TEST_P(PortCheckControllerTest, StartBuildsTheLinksLocalFirstThenStopKeepsThem) {
  // What the view sees at each change, and whether the echo service had
  // been asked by then.
  struct Seen {
    bool baslat, durdur;
    std::string yerel, internet;
    int echo_requests;
  };
  std::vector<Seen> seen;
  // A successful start notifies three times. The first already shows the buttons swapped, and the
  // second has the local link while the internet label is still blank and the echo service is not
  // yet asked.
  controller_.OnViewChanged = [&] {
    seen.push_back({controller_.btnBaslatEnabled(), controller_.btnDurdurEnabled(),
                    controller_.lYerelText(), controller_.lInternetText(), echo_.Requests()});
  };
  // Port text "0" lets the system pick a free port, so the test needs no fixed one.
  controller_.SetPortText("0");
  controller_.btnBaslatClick();
  ASSERT_TRUE(Serving()) << (messages_.empty() ? "" : messages_[0]);
  EXPECT_NE(0, BoundPort()) << "port 0 asks the system for a free one";
  ExpectButtons(false, true);
  EXPECT_EQ("http://127.0.0.1:0", controller_.lYerelText());
  EXPECT_EQ("http:// 203.0.113.7:0", controller_.lInternetText());
  EXPECT_EQ(1, echo_.Requests());
  ASSERT_EQ(3u, seen.size());
  EXPECT_FALSE(seen[0].baslat);
  EXPECT_TRUE(seen[0].durdur);
  EXPECT_EQ("http://127.0.0.1:0", seen[1].yerel);
  EXPECT_EQ("  ", seen[1].internet);
  EXPECT_EQ(0, seen[1].echo_requests) << "the local link is set before the public lookup";

  seen.clear();
  // Stop notifies once, swaps the buttons back, and leaves both links and the binding in place.
  controller_.btnDurdurClick();
  EXPECT_FALSE(Serving());
  ExpectButtons(true, false);
  EXPECT_EQ(1u, seen.size());
  EXPECT_EQ("http://127.0.0.1:0", controller_.lYerelText()) << "links are never cleared";
  EXPECT_EQ("http:// 203.0.113.7:0", controller_.lInternetText());
  EXPECT_EQ(1, controller_.NkHTTPServer1().Bindings().Count()) << "the binding is kept";
}

// Each notation must bind the same free port while the links copy the text after a colon. For
// example, with free port 40000 the texts are "40000", " 40000", "$9C40", "0x9C40" and "+40000".
TEST_P(PortCheckControllerTest, PortTextRules) {
  const int free_port = nktest::FreeLoopbackPort();
  ASSERT_NE(0, free_port);
  char hex[16];
  // "%X" of an int gives at most 8 digits, so 16 bytes hold it with the terminator.
  std::snprintf(hex, sizeof hex, "%X", free_port);
  const std::string decimal = std::to_string(free_port);
  struct Case {
    std::string text;
    std::string link_suffix;
  } cases[] = {
      {decimal, ":" + decimal},
      {" " + decimal, ": " + decimal},  // the blank is skipped for binding only
      {"$" + std::string(hex), ":$" + std::string(hex)},
      {"0x" + std::string(hex), ":0x" + std::string(hex)},
      {"+" + decimal, ":+" + decimal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("port text \"" + c.text + "\"");
    controller_.SetPortText(c.text);
    controller_.btnBaslatClick();
    ASSERT_TRUE(Serving()) << (messages_.empty() ? "" : messages_.back());
    EXPECT_EQ(free_port, BoundPort());
    EXPECT_EQ("http://127.0.0.1" + c.link_suffix, controller_.lYerelText());
    EXPECT_EQ("http:// 203.0.113.7" + c.link_suffix, controller_.lInternetText());
    // Stopping after each case releases the port so the next case can bind it again.
    controller_.btnDurdurClick();
  }
}

// Texts that do not read as a number bind port 80, and only "80" itself
// leaves the port out of the links. Needs 127.0.0.1:80 to be free and
// bindable (root); skipped otherwise.
TEST_P(PortCheckControllerTest, UnreadablePortTextsBindPort80) {
  // "80 " and "080" also bind 80, yet they keep their suffix, since the suffix is decided on the
  // text.
  struct Case {
    std::string text;
    std::string link_suffix;
  } cases[] = {
      {"80", ""}, {"abc", ":abc"}, {"", ":"}, {"80 ", ":80 "}, {"080", ":080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("port text \"" + c.text + "\"");
    controller_.SetPortText(c.text);
    controller_.btnBaslatClick();
    // When the first start cannot bind port 80, the whole test is skipped and the remaining cases
    // do not run.
    if (!Serving()) {
      GTEST_SKIP() << "127.0.0.1:80 cannot be bound here: " << messages_.back();
    }
    EXPECT_EQ(80, BoundPort());
    EXPECT_EQ("http://127.0.0.1" + c.link_suffix, controller_.lYerelText());
    EXPECT_EQ("http:// 203.0.113.7" + c.link_suffix, controller_.lInternetText());
    controller_.btnDurdurClick();
  }
}

TEST_P(PortCheckControllerTest, BusyPortShowsTheErrorAndKeepsTheLinks) {
  // A first successful start on port 0 sets the links to ":0" and makes one echo request. Both are
  // then checked to survive the failed start.
  controller_.SetPortText("0");
  controller_.btnBaslatClick();
  ASSERT_TRUE(Serving());
  controller_.btnDurdurClick();

  apptest::BusyLoopbackPort busy;
  ASSERT_TRUE(busy.Open());
  controller_.SetPortText(std::to_string(busy.Port()));
  controller_.btnBaslatClick();
  EXPECT_FALSE(Serving());
  ExpectButtons(true, false);
  // The only message is the activation error, in ActivationErrorText's layout with the exception
  // class and its message.
  ASSERT_EQ(1u, messages_.size());
  EXPECT_EQ(
      "Hata Kodu : ENkCouldNotBindSocket \r\nA\xE7\xFDklama :\"Could not bind socket. Address "
      "and port are already in use.\".",
      messages_[0]);
  EXPECT_EQ("http://127.0.0.1:0", controller_.lYerelText()) << "links keep their texts";
  EXPECT_EQ(1, echo_.Requests()) << "no lookup after a failed activation";
}

TEST_P(PortCheckControllerTest, OutOfRangePortIsAnActivationError) {
  // 70000 passes BindingPortOf unchanged because there is no range check there, so the failure
  // comes from activation. Only the prefix is checked, since the message text comes from the
  // server library.
  controller_.SetPortText("70000");
  controller_.btnBaslatClick();
  EXPECT_FALSE(Serving());
  ExpectButtons(true, false);
  ASSERT_EQ(1u, messages_.size());
  EXPECT_EQ(0u, messages_[0].find("Hata Kodu : ENk")) << messages_[0];
}

TEST_P(PortCheckControllerTest, CloseRequestStopsTheServer) {
  controller_.SetPortText("0");
  controller_.btnBaslatClick();
  ASSERT_TRUE(Serving());
  const int port = BoundPort();
  // Closing while serving stops the server and still allows the close. An empty exchange
  // afterwards shows that nothing answers on the old port.
  EXPECT_TRUE(controller_.FormCloseQuery());
  EXPECT_FALSE(Serving());
  EXPECT_EQ("", apptest::Exchange(port, "GET / HTTP/1.1\r\n\r\n", std::chrono::seconds(2)))
      << "nothing listens any more";
}

TEST_P(PortCheckControllerTest, DestroyingWhileServingStopsTheServer) {
  // A separate controller is used so it can be destroyed mid-test; the fixture's echo service
  // still serves it.
  auto controller = std::make_unique<TPortCheckController>();
  controller->SetBindAddress("127.0.0.1");
  controller->SetEchoServiceURL(echo_.URL());
  controller->SetPortText("0");
  controller->btnBaslatClick();
  ASSERT_TRUE(controller->NkHTTPServer1().Active());
  const int port = controller->NkHTTPServer1().Bindings().BindingAt(0)->Port();
  controller.reset();
  EXPECT_EQ("", apptest::Exchange(port, "GET / HTTP/1.1\r\n\r\n", std::chrono::seconds(2)));
}

// Every TEST_P above runs under both locales.
INSTANTIATE_TEST_SUITE_P(Locales, PortCheckControllerTest,
                         ::testing::Values("C", nktest::kTurkishLocale));

// ---- The public lookup on its own -----------------------------------------------------

// A loopback port whose connects hang: its listener's backlog is full and
// nobody accepts.
class HangingConnectPort {
 public:
  // Binds a loopback port the system chooses, listens with backlog 0 and never accepts. One filler
  // connection then takes the queue's place. If any step fails, port_ stays 0, which the test
  // asserts against.
  HangingConnectPort() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname fills in the chosen port, because sin_port was left 0 for bind.
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener_, 0) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
      filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
      ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
  }
  // Copies would close the same descriptors twice.
  HangingConnectPort(const HangingConnectPort&) = delete;
  HangingConnectPort& operator=(const HangingConnectPort&) = delete;
  ~HangingConnectPort() {
    ::close(filler_);
    ::close(listener_);
  }
  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

// Every failure gives the empty string: a body without a colon, a refused connect, an unreadable
// URL, or an https URL.
TEST(PublicAddressTextTest, AnswersAndFailures) {
  apptest::FakeEchoService echo;
  ASSERT_TRUE(echo.Start());
  EXPECT_EQ(" 203.0.113.7", PublicAddressText(echo.URL()));

  apptest::FakeEchoService odd("<p>no colon</p>");
  ASSERT_TRUE(odd.Start());
  EXPECT_EQ("", PublicAddressText(odd.URL()));

  // A port from FreeLoopbackPort has no listener here, so the connect is refused.
  const int closed_port = nktest::FreeLoopbackPort();
  EXPECT_EQ("", PublicAddressText("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
  EXPECT_EQ("", PublicAddressText("not a url"));
  EXPECT_EQ("", PublicAddressText("https://127.0.0.1:1/"));
}

// A service that accepts and never answers (the client reads the status
// line and the headers one time-out after the other), and one whose
// connects hang: each ends in the empty address once its time-out, or at
// the latest the whole lookup's limit, has passed.
TEST(PublicAddressTextTest, SilentServicesAreGivenUpOn) {
  // The silent service accepts the connection and then never writes.
  apptest::FakeEchoService silent("", /*silent=*/true);
  ASSERT_TRUE(silent.Start());
  HangingConnectPort hanging;
  ASSERT_NE(0, hanging.Port());
  const std::string urls[] = {silent.URL(),
                              "http://127.0.0.1:" + std::to_string(hanging.Port()) + "/"};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    const auto start = steady_clock::now();
    EXPECT_EQ("", PublicAddressText(url));
    const auto waited = steady_clock::now() - start;
    // The time-outs are in milliseconds. The lookup must wait about one connect time-out, with 500
    // ms of slack, before giving up.
    EXPECT_GE(waited, std::chrono::milliseconds(kEchoConnectTimeout - 500));
    // The margin is for a loaded machine under the sanitizers, where waking
    // after a time-out has been seen to take seconds.
    EXPECT_LT(waited, std::chrono::milliseconds(kEchoConnectTimeout + kEchoReadTimeout + 6000));
  }
  // The silent service saw exactly one request, so the lookup did not retry after its time-out.
  EXPECT_EQ(1, silent.Requests());
}

}  // namespace

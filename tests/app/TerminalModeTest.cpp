// The built portkontrol in terminal mode, as a user runs it over SSH: the
// two links, a visit line when curl fetches the page, SIGTERM and SIGINT,
// a busy port, the informational options. Runs under the C and the
// Turkish locale (given through the environment, as a shell would).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "NkPeers.h"
#include "NkTestSupport.h"

namespace {

using namespace std::chrono_literals;

class TerminalModeTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    nktest::ScopedLocale probe(GetParam());
    if (!probe.Available()) {
      if (nktest::PeersRequired()) {
        FAIL() << GetParam() << " is not installed";
      }
      GTEST_SKIP() << GetParam() << " is not installed";
    }
    ASSERT_TRUE(echo_.Start());
  }

  // Starts portkontrol with `arguments` (after --terminal --bind 127.0.0.1
  // --echo-url <fake>).
  bool Start(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {PORTKONTROL_BINARY, "--terminal", "--bind", "127.0.0.1",
                                     "--echo-url", echo_.URL()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return program_.Start(argv, {std::string("LC_ALL=") + GetParam()}, Out(), Err());
  }
  std::string Out() const { return dir_.File("stdout"); }
  std::string Err() const { return dir_.File("stderr"); }
  std::string Output() const { return nktest::ReadFile(Out()); }
  std::string Errors() const { return nktest::ReadFile(Err()); }

  nktest::TempDir dir_;
  apptest::FakeEchoService echo_;
  apptest::ChildProcess program_;
};

TEST_P(TerminalModeTest, PrintsLinksAndVisitsAndStopsOnSignals) {
  NK_REQUIRE_PROGRAM(curl, "curl");
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    const int port = nktest::FreeLoopbackPort();
    ASSERT_TRUE(Start({"--port", std::to_string(port)}));
    const std::string links = "Yerel Ağ : http://127.0.0.1:" + std::to_string(port) +
                              "\nİnternet : http:// 203.0.113.7:" + std::to_string(port) + "\n";
    ASSERT_TRUE(nktest::WaitUntil([&] { return Output() == links; }, 30s))
        << Output() << Errors();

    apptest::ChildProcess fetch;
    ASSERT_TRUE(fetch.Start({curl, "-s", "-A", "probe/1.0 \x1b[31m", "-o", dir_.File("page"),
                             "http://127.0.0.1:" + std::to_string(port) + "/a%20b"},
                            {}, dir_.File("curl.out"), dir_.File("curl.err")));
    ASSERT_EQ(0, fetch.WaitExit(30s)) << nktest::ReadFile(dir_.File("curl.err"));
    EXPECT_NE(std::string::npos, nktest::ReadFile(dir_.File("page")).find("Tebrikler."));
    ASSERT_TRUE(nktest::WaitUntil([&] { return Output().size() > links.size(); }, 10s));
    const std::string visit = Output().substr(links.size());
    EXPECT_NE(std::string::npos, visit.find(" 127.0.0.1 GET /a b \"probe/1.0 \\x1B[31m\"\n"))
        << visit;
    EXPECT_EQ(std::string::npos, visit.find('\x1b')) << "no escape byte reaches the terminal";

    program_.Signal(signal_number);
    EXPECT_EQ(0, program_.WaitExit(10s)) << Errors();
    EXPECT_EQ("", Errors());
    EXPECT_EQ("", apptest::Exchange(port, "GET / HTTP/1.1\r\n\r\n", 2s)) << "stopped listening";
  }
}

TEST_P(TerminalModeTest, BusyPortPrintsTheErrorAndExits1) {
  apptest::BusyLoopbackPort busy;
  ASSERT_TRUE(busy.Open());
  ASSERT_TRUE(Start({"--port", std::to_string(busy.Port())}));
  EXPECT_EQ(1, program_.WaitExit(30s));
  EXPECT_EQ(
      "Hata Kodu : ENkCouldNotBindSocket \r\nAçıklama :\"Could not bind socket. Address and port "
      "are already in use.\".\n",
      Errors());
  EXPECT_EQ("", Output());
  EXPECT_EQ(0, echo_.Requests());
}

TEST_P(TerminalModeTest, TheDefaultPortTextIs80) {
  // Port 80 is bound only where that is allowed and free; either way the
  // port text 80 is what was used.
  ASSERT_TRUE(Start({}));
  ASSERT_TRUE(nktest::WaitUntil(
      [&] { return Output().find("İnternet") != std::string::npos || !Errors().empty(); }, 30s));
  if (!Errors().empty()) {
    EXPECT_NE(std::string::npos, Errors().find("ENkCouldNotBindSocket")) << Errors();
    EXPECT_EQ(1, program_.WaitExit(10s));
    return;
  }
  EXPECT_EQ("Yerel Ağ : http://127.0.0.1\nİnternet : http:// 203.0.113.7\n", Output());
  program_.Signal(SIGTERM);
  EXPECT_EQ(0, program_.WaitExit(10s));
}

TEST_P(TerminalModeTest, InformationalOptions) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* in_stdout;
    const char* in_stderr;
  } cases[] = {
      {{"--help"}, 0, "Usage: portkontrol", ""},
      {{"--version"}, 0, "portkontrol 1.", ""},
      {{"--bogus"}, 2, "", "unknown option: --bogus"},
      {{"--port"}, 2, "", "--port needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    std::vector<std::string> argv = {PORTKONTROL_BINARY};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    ASSERT_TRUE(program_.Start(argv, {}, Out(), Err()));
    EXPECT_EQ(c.status, program_.WaitExit(30s));
    EXPECT_NE(std::string::npos, Output().find(c.in_stdout)) << Output();
    EXPECT_NE(std::string::npos, Errors().find(c.in_stderr)) << Errors();
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, TerminalModeTest,
                         ::testing::Values("C", nktest::kTurkishLocale));

}  // namespace

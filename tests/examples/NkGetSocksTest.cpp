// nkget's SOCKS options: the program, run as a separate process, fetches a
// page from nginx through microsocks, dante and OpenSSH's dynamic
// forwarding started on loopback, and fails as a person would want when
// the proxy refuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NkPeers.h"
#include "NkSocksPeers.h"

namespace {

using Outcome = nktest::TProgramRun;

// Runs nkget with `args` (no argument may hold a single quote).
Outcome Nkget(const std::vector<std::string>& args) {
  return nktest::RunProgram(NK_BINARY_DIR "/examples/nkget", args);
}

constexpr char kPage[] = "the page behind the proxy\n";

class NkGetSocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nginx.Start()) << nginx.Log();
    nktest::WriteFile(nginx.Root() + "/page.txt", kPage);
  }
  std::string Url(const std::string& host) const {
    return "http://" + host + ":" + std::to_string(nginx.Port()) + "/page.txt";
  }
  static std::string At(const nktest::LoopbackPeer& proxy) {
    return "127.0.0.1:" + std::to_string(proxy.Port());
  }

  nktest::NginxPeer nginx;
};

TEST_F(NkGetSocksTest, FetchesThroughEachVersion) {
  nktest::MicrosocksPeer open;
  ASSERT_TRUE(open.Start()) << open.Log();
  nktest::MicrosocksPeer guarded;
  ASSERT_TRUE(guarded.Start("joe", "secret")) << guarded.Log();
  nktest::DantePeer dante;
  ASSERT_TRUE(dante.Start()) << dante.Log();
  nktest::SshSocksPeer ssh;
  ASSERT_TRUE(ssh.Start()) << ssh.Log() << ssh.SshdLog();
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* host;
  };
  const Case cases[] = {
      {"socks5", {"--socks5", At(open)}, "127.0.0.1"},
      {"socks5 with password",
       {"--socks5", At(guarded), "--socks-user", "joe", "--socks-password", "secret"},
       "127.0.0.1"},
      {"socks4", {"--socks4", At(dante), "--socks-user", "joe"}, "127.0.0.1"},
      {"socks4a passes the name on", {"--socks4a", At(ssh)}, "localhost"},
      {"the last version given counts", {"--socks4", At(open), "--socks5", At(dante)}, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.options;
    args.push_back(Url(c.host));
    const Outcome run = Nkget(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kPage);
  }
}

TEST_F(NkGetSocksTest, RefusalsAndWrongValuesExitTwo) {
  nktest::MicrosocksPeer guarded;
  ASSERT_TRUE(guarded.Start("joe", "secret")) << guarded.Log();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err_start;
  };
  const Case cases[] = {
      {"wrong password",
       {"--socks5", At(guarded), "--socks-user", "joe", "--socks-password", "wrong"},
       "ENkSocksAuthError: Authentication error to socks server.\n"},
      {"no credentials offered", {"--socks5", At(guarded)},
       "ENkSocksAuthMethodError: Invalid socks authentication method.\n"},
      {"no port", {"--socks4a", "127.0.0.1"}, "nkget: --socks4a needs HOST:PORT, not \"127.0.0.1\""},
      {"no host", {"--socks5", ":1080"}, "nkget: --socks5 needs HOST:PORT, not \":1080\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back(Url("127.0.0.1"));
    const Outcome run = Nkget(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(c.err_start, 0), 0u) << run.err;
  }
}

}  // namespace

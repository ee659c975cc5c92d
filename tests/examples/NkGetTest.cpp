// The nkget program as a person uses it: run as a separate process against
// nginx, tinyproxy and scripted loopback peers, judged by what it writes to
// standard output and standard error and by its exit status.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "NkPeers.h"
#include "NkScriptedPeer.h"

namespace {

using Outcome = nktest::TProgramRun;

// Runs nkget with `args` (no argument may hold a single quote).
Outcome Nkget(const std::vector<std::string>& args) {
  return nktest::RunProgram(NK_BINARY_DIR "/examples/nkget", args);
}

constexpr char kPage[] = "the plain page\n";

class NkGetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NK_REQUIRE_PROGRAM(nginx_path, "nginx");
    ASSERT_TRUE(nginx.Start(
        "add_header X-Connection $connection always;\n"
        "gzip on; gzip_min_length 0; gzip_types text/plain;\n"
        "location = /rel { return 302 /plain.txt; }\n"
        "location /secret/ { auth_basic \"area\"; auth_basic_user_file " +
        nginx.Dir() + "/htpasswd; }\n"))
        << nginx.Log();
    nktest::WriteFile(nginx.Dir() + "/htpasswd", "u:{PLAIN}p\n");
    nktest::WriteFile(nginx.Root() + "/plain.txt", kPage);
    std::filesystem::create_directories(nginx.Root() + "/secret");
    nktest::WriteFile(nginx.Root() + "/secret/a.txt", "secret\n");
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(nginx.Port()) + path;
  }

  nktest::NginxPeer nginx;
};

TEST_F(NkGetTest, BodyGoesToStandardOutput) {
  const Outcome run = Nkget({Url("/plain.txt")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kPage);
  EXPECT_EQ(run.err, "");
}

TEST_F(NkGetTest, RefusedAnswerExitsOneWithStatusLineAndBody) {
  const Outcome run = Nkget({Url("/none")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("ENkHTTPProtocolException: HTTP/1.1 404 Not Found\n<html>", 0), 0u)
      << run.err;

  const Outcome ignored = Nkget({"--ignore", "500", "--ignore", "404", Url("/none")});
  EXPECT_EQ(ignored.status, 0) << ignored.err;
  EXPECT_EQ(ignored.out, "");
}

TEST_F(NkGetTest, RedirectsNeedFollow) {
  const Outcome refused = Nkget({Url("/rel")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("ENkHTTPProtocolException: HTTP/1.1 302 Moved Temporarily\n", 0),
            0u)
      << refused.err;
  const Outcome followed = Nkget({"--follow", Url("/rel")});
  EXPECT_EQ(followed.status, 0) << followed.err;
  EXPECT_EQ(followed.out, kPage);
  const Outcome limited = Nkget({"--follow", "--max-redirects", "1", Url("/rel")});
  EXPECT_EQ(limited.status, 0) << limited.err;
  EXPECT_EQ(limited.out, "") << "a redirect past the limit ends the request without a body";
}

TEST_F(NkGetTest, CredentialsWithAndWithoutInProcessAuth) {
  const Outcome in_process =
      Nkget({"--user", "u", "--password", "p", "--in-process-auth", Url("/secret/a.txt")});
  EXPECT_EQ(in_process.status, 0) << in_process.err;
  EXPECT_EQ(in_process.out, "secret\n");
  // Without it the 401 is the first answer and the repeat carries the credentials.
  const Outcome repeated =
      Nkget({"--user", "u", "--password", "p", "--repeat", "2", "--head", Url("/secret/a.txt")});
  EXPECT_EQ(repeated.status, 0) << repeated.err;
  EXPECT_NE(repeated.out.find("401 Authorization Required"), std::string::npos);
  EXPECT_EQ(repeated.out.substr(repeated.out.size() - 7), "secret\n");
  EXPECT_EQ(repeated.err.rfind("HTTP/1.1 401 Unauthorized\n", 0), 0u) << repeated.err;
}

TEST_F(NkGetTest, RepeatHeadCompressedAndOldVersion) {
  const Outcome run = Nkget({"--repeat", "3", "--head", "--compressed", Url("/plain.txt")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string(kPage) + kPage + kPage);
  size_t heads = 0;
  for (size_t pos = 0; (pos = run.err.find("HTTP/1.1 200 OK\n", pos)) != std::string::npos; ++pos) {
    ++heads;
  }
  EXPECT_EQ(heads, 3u) << run.err;
  EXPECT_NE(run.err.find("Content-Encoding: gzip\n"), std::string::npos) << run.err;
  // One connection for all three: nginx numbers each answer's connection.
  std::vector<std::string> connections;
  for (size_t pos = 0; (pos = run.err.find("X-Connection: ", pos)) != std::string::npos; ++pos) {
    connections.push_back(run.err.substr(pos, run.err.find('\n', pos) - pos));
  }
  ASSERT_EQ(connections.size(), 3u) << run.err;
  EXPECT_EQ(connections[1], connections[0]);
  EXPECT_EQ(connections[2], connections[0]);

  const Outcome old = Nkget({"--http1.0", "--head", Url("/plain.txt")});
  EXPECT_EQ(old.status, 0) << old.err;
  EXPECT_EQ(old.out, kPage);
  EXPECT_NE(old.err.find("Connection: keep-alive\n"), std::string::npos) << old.err;
}

TEST_F(NkGetTest, ThroughTinyproxyWithCredentials) {
  NK_REQUIRE_PROGRAM(tinyproxy_path, "tinyproxy");
  nktest::TinyproxyPeer proxy;
  ASSERT_TRUE(proxy.Start(nginx.Port(), "pu", "pp")) << proxy.Log();
  const std::string proxy_arg = "127.0.0.1:" + std::to_string(proxy.Port());
  const std::string https_url =
      "https://127.0.0.1:" + std::to_string(nginx.Port()) + "/plain.txt";

  const Outcome refused = Nkget({"--proxy", proxy_arg, https_url});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("ENkHTTPProtocolException: HTTP/1.0 407 ", 0), 0u) << refused.err;

  const Outcome tunnel =
      Nkget({"--proxy", proxy_arg, "--proxy-user", "pu", "--proxy-password", "pp", https_url});
  EXPECT_EQ(tunnel.status, 0) << tunnel.err;
  EXPECT_EQ(tunnel.out, kPage);

  const Outcome plain = Nkget({"--proxy", proxy_arg, "--proxy-user", "pu", "--proxy-password", "pp",
                           "--in-process-auth", Url("/plain.txt")});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, kPage);
}

TEST(NkGetFailureTest, OtherFailuresExitTwo) {
  // A port nobody listens on: bound, then closed.
  const int port = nktest::FreeLoopbackPort();
  const Outcome refused = Nkget({"http://127.0.0.1:" + std::to_string(port) + "/"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err.rfind("ENkSocketError: ", 0), 0u) << refused.err;

  const Outcome https = Nkget({"https://127.0.0.1:1/"});
  EXPECT_EQ(https.status, 2);
  EXPECT_EQ(https.err, "ENkIOHandlerPropInvalid: IOHandler value is not valid\n");

  const Outcome usage = Nkget({"--bogus", "http://127.0.0.1:1/"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err.rfind("nkget: unknown option --bogus\nusage: nkget [options] URL\n", 0), 0u)
      << usage.err;
}

TEST(NkGetFailureTest, ConnectTimeoutEndsAConnectThatHangs) {
  // A listener with a full backlog: further connects hang until their time-out.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const Outcome run = Nkget({"--connect-timeout", "500",
                         "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/"});
  close(filler);
  close(listener);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "ENkConnectTimeout: Connect timed out.\n");
}

TEST(NkGetFailureTest, ReadTimeoutEndsASilentServer) {
  nktest::ScriptedPeer silent;  // reads the request and never answers
  silent.Answer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nnot all");
  const auto start = std::chrono::steady_clock::now();
  const Outcome run = Nkget({"--read-timeout", "300", silent.Url()});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "ENkReadTimeout: Read Timeout\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace

// Clients that send or read slowly hold connections open without end; the
// tool keeps answering everybody else at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "RobustTool.h"

namespace {

using namespace std::chrono_literals;
using nktest::RawConnection;
using nktest::ToolProcess;

TEST(SlowClientsTest, OneBytePerSecondConnectionsDoNotDelayANormalClient) {
  ToolProcess tool;
  ASSERT_TRUE(tool.Start()) << tool.Log();
  constexpr int kSlowCount = 500;
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  std::vector<RawConnection> slow(kSlowCount);
  for (RawConnection& connection : slow) {
    ASSERT_TRUE(connection.Connect(tool.Port()));
  }
  // Two rounds of one byte per connection, a second apart; the third round
  // goes while the normal client asks.
  for (size_t round = 0; round < 3; ++round) {
    const auto started = std::chrono::steady_clock::now();
    for (RawConnection& connection : slow) {
      ASSERT_TRUE(connection.Send(request.substr(round, 1)));
    }
    if (round == 2) {
      const auto asked = std::chrono::steady_clock::now();
      EXPECT_EQ(nktest::GetStatus(tool.Port(), "/page", 5s), 200);
      EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    } else {
      std::this_thread::sleep_until(started + 1s);  // the pace of the slow clients
    }
  }
  slow.clear();
  EXPECT_EQ(tool.Stop(), 0) << tool.Log();
}

// slowhttptest's verdicts ("service available: YES" or "NO") over one run;
// its colour sequences stand between the words.
std::vector<std::string> Verdicts(const std::string& output) {
  std::string plain;
  for (size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\x1b') {
      i = output.find('m', i);
      if (i == std::string::npos) {
        break;
      }
    } else {
      plain += output[i];
    }
  }
  static const std::string kLabel = "service available:";
  std::vector<std::string> verdicts;
  for (size_t at = plain.find(kLabel); at != std::string::npos; at = plain.find(kLabel, at)) {
    at = plain.find_first_not_of(" \t", at + kLabel.size());
    if (at == std::string::npos) {
      break;
    }
    const size_t end = plain.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ", at);
    verdicts.push_back(plain.substr(at, end - at));
  }
  return verdicts;
}

// Runs `command` and returns what it printed.
std::string Output(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return output;
  }
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    output.append(chunk, got);
  }
  pclose(pipe);
  return output;
}

TEST(SlowClientsTest, SlowHeadersBodiesAndReadsLeaveTheServiceAvailable) {
  NK_REQUIRE_PROGRAM(slowhttptest, "slowhttptest");
  ToolProcess tool;
  ASSERT_TRUE(tool.Start()) << tool.Log();
  const std::string url = " -u http://127.0.0.1:" + std::to_string(tool.Port()) + "/";
  // 200 connections opened at 100 a second, a 6 s run, the probe giving up
  // after 2 s.
  const std::string common = " -c 200 -r 100 -l 6 -p 2";
  const struct {
    const char* attack;
    const char* options;
  } kAttacks[] = {
      {"slow headers", "-H -i 1"},
      {"slow body", "-B -i 1 -s 8192"},
      {"slow read", "-X -w 1 -y 2 -n 1 -z 1 -k 3"},
  };
  for (const auto& attack : kAttacks) {
    SCOPED_TRACE(attack.attack);
    const std::string output = Output(slowhttptest + " " + attack.options + common + url);
    const std::vector<std::string> verdicts = Verdicts(output);
    ASSERT_FALSE(verdicts.empty()) << output;
    for (const std::string& verdict : verdicts) {
      EXPECT_EQ(verdict, "YES") << output;
    }
  }
  EXPECT_EQ(tool.Stop(), 0) << tool.Log();
}

}  // namespace

// Small helpers shared by the test suites: bounded waiting, the Turkish
// process locale, temporary folders and the rule for missing real peers.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace nktest {

// Polls `condition` every few milliseconds until it holds or `timeout` has
// passed; returns whether it held. Use with a reason:
//   ASSERT_TRUE(WaitUntil([&] { return done; }, 5s)) << "worker never ended";
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Sets the process locale (LC_ALL) for the scope and restores it afterwards.
// `Available()` is false when the locale is not installed.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name);
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  ~ScopedLocale();
  bool Available() const { return available_; }

 private:
  std::string previous_;
  bool available_ = false;
};

// The Turkish UTF-8 locale the tool's users run under.
inline constexpr char kTurkishLocale[] = "tr_TR.UTF-8";

// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the scope.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& Path() const { return path_; }
  // Path() + "/" + name
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

// Writes `content` to `path` (binary), replacing the file.
void WriteFile(const std::string& path, const std::string& content);
// Reads the whole file at `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// What a program run to its end left behind.
struct TProgramRun {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `program` with `args` (no argument may hold a single quote), with
// standard input empty, and waits for its end.
TProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args);

// The full path of an installed program, or empty when it is missing.
std::string FindProgram(const std::string& name);

// True when missing real peers must fail the test instead of skipping it
// (the test command sets NK_REQUIRE_PEERS=1).
bool PeersRequired();

}  // namespace nktest

// Skips the test when `program` is not installed, or fails it when peers are
// required; otherwise stores its path in `variable`.
#define NK_REQUIRE_PROGRAM(variable, program)                                      \
  std::string variable = ::nktest::FindProgram(program);                           \
  if (variable.empty()) {                                                          \
    if (::nktest::PeersRequired()) {                                               \
      FAIL() << program << " is not installed";                                    \
    }                                                                              \
    GTEST_SKIP() << program << " is not installed";                                \
  }

/*
 * Implements the shared helpers with standard and POSIX calls: a polling wait, a locale guard, a
 * temporary folder, whole-file reads and writes, a shell-run program capture and a PATH search.
 * RunProgram builds on TempDir and ReadFile: output goes to files in a fresh folder that is
 * removed when the call returns.
 */
#include "NkTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace nktest {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // Checks once more at the deadline so a condition that became true during the last sleep
      // counts; a zero timeout gives two checks.
      return condition();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

ScopedLocale::ScopedLocale(const char* name) {
  // A null name only queries; the result is copied because the next setlocale call may overwrite
  // it.
  const char* current = std::setlocale(LC_ALL, nullptr);
  previous_ = current ? current : "C";
  // A failed setlocale leaves the locale as it was; the destructor restores previous_ either way.
  available_ = std::setlocale(LC_ALL, name) != nullptr;
}

ScopedLocale::~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "nktest-XXXXXX").string();
  // mkdtemp rewrites XXXXXX in place and creates the folder, so the pattern must be a writable
  // string.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors are swallowed so the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

TProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
  TempDir dir;
  // Single quotes make the shell take each argument literally.
  std::string command = "'" + program + "'";
  for (const std::string& arg : args) {
    command += " '" + arg + "'";
  }
  command += " >'" + dir.File("out") + "' 2>'" + dir.File("err") + "' </dev/null";
  TProgramRun run;
  const int raw = std::system(command.c_str());
  // A run ended by a signal gives -1.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = ReadFile(dir.File("out"));
  run.err = ReadFile(dir.File("err"));
  return run;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    // A name with a slash is checked as given, without searching.
    return access(name.c_str(), X_OK) == 0 ? name : std::string();
  }
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // Each folder is tried as is, then its sibling sbin, so /usr/bin also finds programs in
    // /usr/sbin.
    for (const char* extra : {"", "/../sbin"}) {
      const std::string candidate = folder + extra + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
  }
  return {};
}

bool PeersRequired() {
  const char* value = std::getenv("NK_REQUIRE_PEERS");
  // Only the exact value "1" counts.
  return value != nullptr && std::string(value) == "1";
}

}  // namespace nktest

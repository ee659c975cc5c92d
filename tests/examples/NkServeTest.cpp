// Runs the built examples/nkserve on 127.0.0.1 and talks to it over plain
// sockets and with curl.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../System/NkSocketTestSupport.h"
#include "NkRawHTTPClient.h"
#include "NkTestSupport.h"

namespace {

using namespace std::chrono_literals;
using nktest::BodyOf;
using nktest::HeaderOf;
using nktest::RawHTTPClient;

constexpr char kServe[] = NK_BINARY_DIR "/examples/nkserve";

// One run of nkserve with its standard output and error on pipes. Not copyable.
class ServeProcess {
 public:
  explicit ServeProcess(const std::vector<std::string>& arguments) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      return;
    }
    std::vector<char*> argv{const_cast<char*>(kServe)};
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      ::execv(kServe, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;
  ~ServeProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_, err_}) {
      if (fd != -1) {
        ::close(fd);
      }
    }
  }

  // The port from the line "nkserve: serving on ADDRESS:PORT"; 0 when the
  // line did not come within the time-out.
  int ServingPort() {
    const std::string line = ReadUntil(out_, '\n', 20s);
    const std::string::size_type colon = line.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
  }
  // Everything written to standard error until the program closed it.
  std::string ErrorText() { return ReadUntil(err_, '\0', 20s); }
  void Signal(int signal_number) { ::kill(pid_, signal_number); }
  // The exit status, or -1 when the program did not end within `timeout`
  // (or ended by a signal).
  int WaitExit(std::chrono::milliseconds timeout) {
    int status = 0;
    const bool ended = nktest::WaitUntil(
        [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
    if (!ended) {
      return -1;
    }
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // Reads `fd` until `stop` (not '\0') arrives, the writer closes, or the time-out.
  static std::string ReadUntil(int fd, char stop, std::chrono::milliseconds timeout) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, 100) <= 0) {
        continue;
      }
      char c;
      if (::read(fd, &c, 1) != 1) {
        break;
      }
      text.push_back(c);
      if (stop != '\0' && c == stop) {
        break;
      }
    }
    return text;
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  int out_ = -1;
  int err_ = -1;
};

TEST(NkServeTest, ServesThePageUntilSignalled) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    ServeProcess serve({"127.0.0.1", "0"});
    const int port = serve.ServingPort();
    ASSERT_GT(port, 0);
    RawHTTPClient client(port);
    ASSERT_TRUE(client.Send("POST /a%20b?x=1&y=two+words HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
    const std::string answer = client.ReadAll();
    EXPECT_EQ(HeaderOf(answer, "Connection"), "close");
    EXPECT_EQ(HeaderOf(answer, "Content-Type"), "text/plain");
    EXPECT_EQ(BodyOf(answer),
              "Method: POST\r\n"
              "Path: /a b\r\n"
              "Address: 127.0.0.1\r\n"
              "Parameters: 2\r\n"
              "x=1\r\n"
              "y=two words\r\n");
    serve.Signal(signal_number);
    EXPECT_EQ(serve.WaitExit(10s), 0);
  }
}

TEST(NkServeTest, KeepAliveWithCurl) {
  NK_REQUIRE_PROGRAM(curl, "curl");
  ServeProcess serve({"--keep-alive", "127.0.0.1", "0"});
  const int port = serve.ServingPort();
  ASSERT_GT(port, 0);
  RawHTTPClient client(port);
  for (const char* method : {"GET", "DELETE"}) {
    ASSERT_TRUE(client.Send(std::string(method) + " /k HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n"));
    const std::string answer = client.ReadAnswer();
    EXPECT_EQ(HeaderOf(answer, "Connection"), "keep-alive");
    EXPECT_EQ(BodyOf(answer).rfind(std::string("Method: ") + method + "\r\nPath: /k\r\n", 0), 0u);
  }
  // curl sends no "Connection" header: its answer closes the connection.
  const nktest::TProgramRun run = nktest::RunProgram(
      curl, {"-s", "--max-time", "20", "http://127.0.0.1:" + std::to_string(port) + "/c?q=1"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string& page = run.out;
  EXPECT_EQ(page, "Method: GET\r\nPath: /c\r\nAddress: 127.0.0.1\r\nParameters: 1\r\nq=1\r\n");
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.WaitExit(10s), 0) << "idle kept connection must not block the stop";
}

TEST(NkServeTest, PooledWorkersServeAPageFile) {
  nktest::TempDir dir;
  nktest::WriteFile(dir.File("page.html"), "<p>sayfa</p>");
  ServeProcess serve({"--keep-alive", "--pool", "2", "--listen-queue", "64", "--page",
                      dir.File("page.html"), "127.0.0.1", "0"});
  const int port = serve.ServingPort();
  ASSERT_GT(port, 0);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    RawHTTPClient client(port);
    ASSERT_TRUE(client.Send("GET /any HTTP/1.1\r\n\r\n"));
    const std::string answer = client.ReadAll();
    EXPECT_EQ(HeaderOf(answer, "Content-Type"), "text/html");
    EXPECT_EQ(BodyOf(answer), "<p>sayfa</p>");
  }
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.WaitExit(10s), 0);
}

TEST(NkServeTest, FailedActivationAndBadArguments) {
  nktest::PlainSocket taken;  // listening on 127.0.0.1
  ASSERT_GT(taken.Port(), 0);
  ServeProcess busy({"127.0.0.1", std::to_string(taken.Port())});
  EXPECT_EQ(busy.ErrorText(),
            "ENkCouldNotBindSocket: Could not bind socket. Address and port are already in use.\n");
  EXPECT_EQ(busy.WaitExit(10s), 1);

  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {},
           {"127.0.0.1"},
           {"127.0.0.1", "port"},
           {"--other", "127.0.0.1", "1"},
           {"--pool", "many", "127.0.0.1", "1"},
           {"--listen-queue", "0", "127.0.0.1", "1"}}) {
    ServeProcess wrong(arguments);
    EXPECT_EQ(
        wrong.ErrorText(),
        "usage: nkserve [--keep-alive] [--pool N] [--listen-queue N] [--page FILE] ADDRESS PORT\n");
    EXPECT_EQ(wrong.WaitExit(10s), 2);
  }
}

}  // namespace

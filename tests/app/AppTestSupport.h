// Loopback stand-ins for the port check's tests: a fake IP-echo service
// and a port that is already taken. Both run on 127.0.0.1 with plain
// sockets (none of the library's code), owned by one test thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace apptest {

// The answer body of the real service's form.
inline constexpr char kEchoBody[] =
    "<html><head><title>Current IP Check</title></head><body>Current IP Address: "
    "203.0.113.7</body></html>";

// An HTTP service on 127.0.0.1 that answers every request with `body`
// (status 200, "Connection: close"), or, when silent, accepts connections
// and never answers.
class FakeEchoService {
 public:
  explicit FakeEchoService(std::string body = kEchoBody, bool silent = false);
  FakeEchoService(const FakeEchoService&) = delete;
  FakeEchoService& operator=(const FakeEchoService&) = delete;
  ~FakeEchoService();

  // Listens on a free port and starts serving; false when that fails.
  bool Start();
  int Port() const { return port_; }
  // "http://127.0.0.1:<port>/"
  std::string URL() const;
  // The number of requests answered (or, silent, of connections taken).
  int Requests() const { return requests_.load(); }

 private:
  void Serve();

  std::string body_;
  bool silent_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // written to end Serve
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// A port of 127.0.0.1 held by a listening socket, so that binding it fails.
class BusyLoopbackPort {
 public:
  BusyLoopbackPort() = default;
  BusyLoopbackPort(const BusyLoopbackPort&) = delete;
  BusyLoopbackPort& operator=(const BusyLoopbackPort&) = delete;
  ~BusyLoopbackPort();
  // False when no port could be taken.
  bool Open();
  int Port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

// Sends `request` to 127.0.0.1:`port` and returns every byte that arrives
// until the server closes the connection (or `timeout` passes).
std::string Exchange(int port, const std::string& request,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A program run in the background with its standard output and error in
// two files; killed and reaped at destruction if still running.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Starts `argv` (argv[0] a path) with the environment of the test plus
  // `environment` ("NAME=value", replacing a variable of the same name) and
  // standard input from /dev/null. False when it cannot be started.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const std::string& stdout_file, const std::string& stderr_file);
  void Signal(int signal_number);
  // The exit status (128 + the signal for a killed process), or -1 when it
  // is still running after `timeout`.
  int WaitExit(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
};

}  // namespace apptest

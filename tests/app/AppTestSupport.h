// Loopback stand-ins for the port check's tests: a fake IP-echo service
// and a port that is already taken. Both run on 127.0.0.1 with plain
// sockets (none of the library's code), owned by one test thread.
#pragma once

#include <atomic>
#include <string>
#include <thread>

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

}  // namespace apptest

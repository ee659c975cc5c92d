// The tool under test as a separate process, and what the robustness tests
// need around it: starting portkontrol's terminal mode on a free loopback
// port (optionally with a lower descriptor limit) with a stand-in for the
// IP-echo service, stopping it with SIGTERM and reading how it ended, its
// CPU time, memory, descriptors and threads from /proc, and raw loopback
// connections that can be held open, half-closed or reset.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "NkPeers.h"
#include "NkTestSupport.h"

namespace nktest {

// A stand-in for the IP-echo service the tool asks once as it starts, so
// that it never reaches the real one: on 127.0.0.1, it answers each
// connection, one after the other, with a fixed page naming a documentation
// address. Its thread ends with it. Not copyable.
class EchoStandIn {
 public:
  // The public address the stand-in names.
  static constexpr char kAddress[] = "203.0.113.7";

  EchoStandIn() = default;
  EchoStandIn(const EchoStandIn&) = delete;
  EchoStandIn& operator=(const EchoStandIn&) = delete;
  ~EchoStandIn();

  // Listens on a free port and starts answering (once; later calls only
  // report). False when that failed.
  bool Start();
  // "http://127.0.0.1:<port>/"
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void Serve();

  int listener_ = -1;
  int wake_[2] = {-1, -1};  // written to end Serve
  int port_ = 0;
  std::thread thread_;
};

// The tool serving HTTP on 127.0.0.1 in its own process. Not copyable.
class ToolProcess {
 public:
  ToolProcess() = default;
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;
  ~ToolProcess();

  // Starts the tool on `port` (0: a free one, retried when taken) with its
  // output in Log(), and waits until the port answers and the tool has
  // printed the public address the echo stand-in named. `max_files` > 0
  // lowers the process's descriptor limit to it first. False when it never
  // served or never asked the stand-in.
  bool Start(int port = 0, int max_files = 0);
  // SIGTERM, then waits up to `timeout` for the end; returns the exit
  // status as waitpid reports it, or -1 after a SIGKILL because the time
  // ran out. Returns -2 when nothing runs.
  int Stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  pid_t Pid() const { return pid_; }
  int Port() const { return port_; }
  std::string Log() const { return ReadFile(dir_.File("tool.log")); }

  // From /proc/<pid>: user + system CPU time in milliseconds, resident
  // memory now and at its peak in KiB, open descriptors, threads.
  int64_t CpuMilliseconds() const;
  int64_t RssKiB() const { return StatusKiB("VmRSS:"); }
  int64_t PeakRssKiB() const { return StatusKiB("VmHWM:"); }
  int OpenDescriptors() const;
  int Threads() const;

 private:
  bool Launch(int port, int max_files);
  int64_t StatusKiB(const std::string& field) const;

  TempDir dir_;
  EchoStandIn echo_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A plain blocking loopback TCP connection. Not copyable; closes at the end.
class RawConnection {
 public:
  RawConnection() = default;
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  RawConnection(RawConnection&& other) noexcept;
  ~RawConnection() { Close(); }

  // Connects to 127.0.0.1:`port` within `timeout`; false when it failed or
  // is still pending then. A pending connection (a server that does not
  // accept) stays open, only for holding and closing; a `timeout` of 0
  // starts connecting and returns true at once.
  bool Connect(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool Send(const std::string& bytes);
  // Receives what arrives within `timeout`, until the peer closes or
  // `limit` bytes are there.
  std::string Receive(std::chrono::milliseconds timeout, size_t limit = 1 << 20);
  // Ends sending (the peer reads the end of the stream); receiving goes on.
  void HalfClose();
  // Closes with a reset instead of the orderly end.
  void Reset();
  void Close();
  bool Open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// One GET of `path` with "Connection: close" on a new connection; the
// status code, or 0 when no answer came within `timeout`.
int GetStatus(int port, const std::string& path, std::chrono::milliseconds timeout);

// ---- Implementation -----------------------------------------------------------------

// The program under test and its arguments for `port`, asking the echo
// service at `echo_url`.
inline std::vector<std::string> ToolCommand(int port, const std::string& echo_url) {
  return {NK_BINARY_DIR "/app/portkontrol",
          "--terminal",
          "--bind", "127.0.0.1",
          "--port", std::to_string(port),
          "--echo-url", echo_url};
}

inline EchoStandIn::~EchoStandIn() {
  if (thread_.joinable()) {
    const char wake = 0;
    (void)!write(wake_[1], &wake, 1);
    thread_.join();
  }
  for (int fd : {listener_, wake_[0], wake_[1]}) {
    if (fd >= 0) {
      close(fd);
    }
  }
}

inline bool EchoStandIn::Start() {
  if (thread_.joinable()) {
    return true;
  }
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || pipe2(wake_, O_CLOEXEC) != 0 ||
      bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return false;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
  return true;
}

inline void EchoStandIn::Serve() {
  static const std::string kBody =
      std::string("<html><body>Current IP Address: ") + kAddress + "</body></html>";
  static const std::string kAnswer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
      std::to_string(kBody.size()) + "\r\nConnection: close\r\n\r\n" + kBody;
  for (;;) {
    pollfd ready[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(ready, 2, -1) < 0 && errno != EINTR) {
      return;
    }
    if (ready[1].revents != 0) {
      return;
    }
    if ((ready[0].revents & POLLIN) == 0) {
      continue;
    }
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      continue;
    }
    // The request head, read for at most a second, then the answer.
    std::string request;
    char chunk[1024];
    pollfd readable{client, POLLIN, 0};
    while (request.find("\r\n\r\n") == std::string::npos && poll(&readable, 1, 1000) > 0) {
      const ssize_t got = recv(client, chunk, sizeof chunk, 0);
      if (got <= 0) {
        break;
      }
      request.append(chunk, static_cast<size_t>(got));
    }
    (void)!send(client, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
    close(client);
  }
}

inline ToolProcess::~ToolProcess() { Stop(std::chrono::seconds(5)); }

inline bool ToolProcess::Start(int port, int max_files) {
  if (!echo_.Start()) {
    return false;
  }
  for (int attempt = 0; attempt < (port == 0 ? 5 : 1); ++attempt) {
    const int chosen = port != 0 ? port : FreeLoopbackPort();
    if (chosen == 0 || !Launch(chosen, max_files)) {
      return false;
    }
    int status = 0;
    bool ended = false;
    // Up once the port answers; ended early when the port was taken.
    const bool up = WaitUntil(
        [&] {
          if (waitpid(pid_, &status, WNOHANG) == pid_) {
            ended = true;
            return true;
          }
          RawConnection probe;
          return probe.Connect(chosen);
        },
        std::chrono::seconds(20));
    if (up && !ended) {
      port_ = chosen;
      return WaitUntil([&] { return Log().find(EchoStandIn::kAddress) != std::string::npos; },
                       std::chrono::seconds(20));
    }
    if (ended) {
      pid_ = -1;
    } else {
      Stop();
    }
  }
  return false;
}

inline bool ToolProcess::Launch(int port, int max_files) {
  const std::vector<std::string> command = ToolCommand(port, echo_.URL());
  std::vector<char*> argv;
  for (const std::string& part : command) {
    argv.push_back(const_cast<char*>(part.c_str()));
  }
  argv.push_back(nullptr);
  const std::string log = dir_.File("tool.log");
  const pid_t pid = fork();
  if (pid < 0) {
    return false;
  }
  if (pid == 0) {
    // The child: only async-signal-safe calls until exec.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) {
      _exit(127);
    }
    close_range(3, ~0U, 0);
    if (max_files > 0) {
      const rlimit limit{static_cast<rlim_t>(max_files), static_cast<rlim_t>(max_files)};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        _exit(126);
      }
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  pid_ = pid;
  return true;
}

inline int ToolProcess::Stop(std::chrono::milliseconds timeout) {
  if (pid_ < 0) {
    return -2;
  }
  kill(pid_, SIGTERM);
  int status = 0;
  const bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    status = -1;
  }
  pid_ = -1;
  return status;
}

inline int64_t ToolProcess::CpuMilliseconds() const {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid_) + "/stat");
  // The fields after the command name, which ends with the last ")".
  const std::string::size_type end = stat.rfind(')');
  if (end == std::string::npos) {
    return -1;
  }
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  int64_t user = 0;
  int64_t system = 0;
  // state is field 3; utime and stime are fields 14 and 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) {
      user = std::atoll(field.c_str());
    } else if (number == 15) {
      system = std::atoll(field.c_str());
    }
  }
  return (user + system) * 1000 / sysconf(_SC_CLK_TCK);
}

inline int64_t ToolProcess::StatusKiB(const std::string& field) const {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid_) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) {
      return std::atoll(line.c_str() + field.size());
    }
  }
  return -1;
}

namespace robust_detail {
inline int CountEntries(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    return -1;
  }
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    count += entry->d_name[0] != '.' ? 1 : 0;
  }
  closedir(dir);
  return count;
}
}  // namespace robust_detail

inline int ToolProcess::OpenDescriptors() const {
  return robust_detail::CountEntries("/proc/" + std::to_string(pid_) + "/fd");
}

inline int ToolProcess::Threads() const {
  return robust_detail::CountEntries("/proc/" + std::to_string(pid_) + "/task");
}

inline RawConnection::RawConnection(RawConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

inline bool RawConnection::Connect(int port, std::chrono::milliseconds timeout) {
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) {
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) {
      Close();
      return false;
    }
    if (timeout.count() == 0) {
      return true;
    }
    pollfd ready{fd_, POLLOUT, 0};
    if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) {
      return false;  // still pending
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      Close();
      return false;
    }
  }
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  return true;
}

inline bool RawConnection::Send(const std::string& bytes) {
  size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    const ssize_t sent = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) {
      return false;
    }
    done += static_cast<size_t>(sent);
  }
  return fd_ >= 0;
}

inline std::string RawConnection::Receive(std::chrono::milliseconds timeout, size_t limit) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char chunk[16384];
  while (fd_ >= 0 && received.size() < limit) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) {
      break;
    }
    received.append(chunk, static_cast<size_t>(got));
  }
  return received;
}

inline void RawConnection::HalfClose() {
  if (fd_ >= 0) {
    shutdown(fd_, SHUT_WR);
  }
}

inline void RawConnection::Reset() {
  if (fd_ >= 0) {
    const linger abort_close{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
    Close();
  }
}

inline void RawConnection::Close() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

inline int GetStatus(int port, const std::string& path, std::chrono::milliseconds timeout) {
  RawConnection connection;
  if (!connection.Connect(port) ||
      !connection.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) {
    return 0;
  }
  const std::string answer = connection.Receive(timeout, 12);
  int status = 0;
  return std::sscanf(answer.c_str(), "HTTP/1.%*d %d", &status) == 1 ? status : 0;
}

}  // namespace nktest

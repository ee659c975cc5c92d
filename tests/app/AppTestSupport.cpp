/*
 * Loopback fixtures for the app tests, built on plain POSIX sockets and processes.
 * ListenOnLoopback gives FakeEchoService and BusyLoopbackPort a listening socket on a port the
 * system picks. FakeEchoService answers on its own thread in Serve, which ends when the destructor
 * writes to the wake pipe. Exchange is a one-shot client with one overall deadline. ChildProcess
 * spawns a program with a merged environment and redirected output, then reaps it by polling
 * waitpid. Port and URL mean something only after Start or Open succeeded; before that the port
 * reads 0.
 */
#include "AppTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "NkTestSupport.h"

extern char** environ;

namespace apptest {

namespace {

// A TCP socket listening on 127.0.0.1 at a port the system picks; -1 on failure.
int ListenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 is left in address so the system picks a free one; getsockname below reads the chosen
  // port back into address.
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

FakeEchoService::FakeEchoService(std::string body, bool silent)
    : body_(std::move(body)), silent_(silent) {}

// The byte on the wake pipe makes Serve's poll return and its loop end. Joining before the
// descriptors close keeps Serve from using a closed listener. When Start failed early no thread
// runs, and descriptors still at -1 are skipped.
FakeEchoService::~FakeEchoService() {
  if (thread_.joinable()) {
    const char stop = 0;
    (void)!::write(wake_[1], &stop, 1);
    thread_.join();
  }
  for (int fd : {listener_, wake_[0], wake_[1]}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

bool FakeEchoService::Start() {
  listener_ = ListenOnLoopback(port_);
  if (listener_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
    return false;
  }
  // The thread uses this object, which is one reason copying is deleted; the destructor joins it
  // before any member goes away.
  thread_ = std::thread([this] { Serve(); });
  return true;
}

std::string FakeEchoService::URL() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

void FakeEchoService::Serve() {
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                             std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" +
                             body_;
  std::vector<int> held;  // connections of the silent service, kept open
  for (;;) {
    pollfd waits[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // Any event on the wake pipe ends serving, as does a poll error. That includes the hang-up
    // when its write end closes.
    if (::poll(waits, 2, -1) < 0 || waits[1].revents != 0) {
      break;
    }
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      continue;
    }
    if (silent_) {
      held.push_back(connection);
      ++requests_;
      continue;
    }
    // Reads the request head (bounded), answers and closes.
    std::string request;
    char chunk[4096];
    // Reading stops at the blank line that ends the head, after 5 s without data, or when the
    // client closes; a request body is not read.
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd readable = {connection, POLLIN, 0};
      if (::poll(&readable, 1, 5000) <= 0) {
        break;
      }
      const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
      if (got <= 0) {
        break;
      }
      request.append(chunk, static_cast<size_t>(got));
    }
    // Counted before the answer leaves: the client may look as soon as it has it.
    ++requests_;
    (void)!::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::shutdown(connection, SHUT_WR);
    ::close(connection);
  }
  for (int fd : held) {
    ::close(fd);
  }
}

BusyLoopbackPort::~BusyLoopbackPort() {
  if (socket_ >= 0) {
    ::close(socket_);
  }
}

bool BusyLoopbackPort::Open() {
  socket_ = ListenOnLoopback(port_);
  return socket_ >= 0;
}

std::string Exchange(int port, const std::string& request, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  std::string answer;
  if (fd < 0) {
    return answer;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char chunk[4096];
    for (;;) {
      // The remaining time is recomputed before each read, so all reads together stay within
      // timeout: after 3 s of a 10 s limit, poll waits at most 7 s.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd readable = {fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
        break;
      }
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) {
        break;
      }
      answer.append(chunk, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  return answer;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    WaitExit(std::chrono::seconds(10));
  }
}

bool ChildProcess::Start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment,
                         const std::string& stdout_file, const std::string& stderr_file) {
  std::vector<std::string> variables(environment);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    // The name keeps its '=', so HOME does not replace HOMEDIR. For an entry without '=', npos
    // plus one wraps to 0. The empty name then matches any own entry, and the entry is dropped
    // whenever environment is not empty.
    const std::string name = variable.substr(0, variable.find('=') + 1);
    bool replaced = false;
    for (const std::string& own : environment) {
      replaced = replaced || own.compare(0, name.size(), name) == 0;
    }
    if (!replaced) {
      variables.push_back(variable);
    }
  }
  std::vector<char*> argument_pointers;
  for (const std::string& argument : argv) {
    argument_pointers.push_back(const_cast<char*>(argument.c_str()));
  }
  argument_pointers.push_back(nullptr);
  std::vector<char*> variable_pointers;
  for (const std::string& variable : variables) {
    variable_pointers.push_back(const_cast<char*>(variable.c_str()));
  }
  variable_pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // posix_spawn does no PATH search, so argv[0] must be a path, and argv must not be empty.
  const int result = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr,
                                 argument_pointers.data(), variable_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    pid_ = -1;
  }
  return result == 0;
}

void ChildProcess::Signal(int signal_number) {
  if (pid_ > 0) {
    ::kill(pid_, signal_number);
  }
}

int ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) {
    return -1;
  }
  int status = 0;
  bool ended = false;
  nktest::WaitUntil(
      [&] {
        ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
        return ended;
      },
      timeout);
  if (!ended) {
    return -1;
  }
  // Clearing pid_ after the reap keeps Signal and the destructor from acting on a pid the system
  // may reuse.
  pid_ = -1;
  // A child killed by SIGKILL yields 128 + 9 = 137; one that calls exit(3) yields 3.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace apptest

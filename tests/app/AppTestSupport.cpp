#include "AppTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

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
    (void)!::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    ++requests_;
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

}  // namespace apptest

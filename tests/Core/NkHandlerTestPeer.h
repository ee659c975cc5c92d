// A loopback peer for the socket handler, connection and client suites: a
// plain listening socket on 127.0.0.1 (port chosen by the system) whose
// accepted end is driven with plain system calls, so the handlers are not
// checked against themselves.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "../System/NkSocketTestSupport.h"

namespace nktest {

class SocketPeer {
 public:
  SocketPeer() = default;
  SocketPeer(const SocketPeer&) = delete;
  SocketPeer& operator=(const SocketPeer&) = delete;
  ~SocketPeer() { Close(); }

  int Port() const { return listener_.Port(); }
  // Accepts the next connection as this peer's end; false on failure.
  bool Accept() {
    Close();
    fd_ = listener_.Accept();
    return fd_ != -1;
  }
  void Send(const std::string& text) const {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t sent = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) {
        return;
      }
      done += static_cast<size_t>(sent);
    }
  }
  // Reads until `count` bytes came or the connection ended.
  std::string Receive(size_t count) const {
    std::string text;
    char block[4096];
    while (text.size() < count) {
      const ssize_t got = ::recv(fd_, block, std::min(sizeof block, count - text.size()), 0);
      if (got <= 0) {
        break;
      }
      text.append(block, static_cast<size_t>(got));
    }
    return text;
  }
  // Reads one line, without its CR LF.
  std::string ReceiveLine() const {
    std::string line;
    char c;
    while (::recv(fd_, &c, 1, 0) == 1 && c != '\n') {
      line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    return line;
  }
  // True when the other end closed (a read returns 0).
  bool SeesEnd() const {
    char c;
    return ::recv(fd_, &c, 1, 0) == 0;
  }
  // The local port of the other end.
  int RemotePort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }
  void Close() {
    if (fd_ != -1) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  PlainSocket listener_;
  int fd_ = -1;
};

// The TCP_NODELAY option of a socket.
inline int NoDelayOption(int socket) {
  int value = -1;
  socklen_t length = sizeof value;
  ::getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &value, &length);
  return value;
}

}  // namespace nktest

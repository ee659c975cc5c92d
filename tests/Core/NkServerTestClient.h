// Loopback clients and a small server set-up for the TCP server suites.
// The clients are plain sockets (so the server is not checked against the
// library's own client); every read gives up after kClientReadTimeout, so
// a fault fails a test instead of hanging it.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "../System/NkSocketTestSupport.h"
#include "NkContext.h"
#include "NkCustomTCPServer.h"
#include "NkIOHandler.h"
#include "NkTCPConnection.h"

namespace nktest {

inline constexpr std::chrono::seconds kClientReadTimeout{20};

class ServerClient {
 public:
  // Connected to 127.0.0.1:port (or [::1]:port); IsConnected tells.
  explicit ServerClient(int port, bool ipv6 = false) : fd_(PlainConnect(port, ipv6)) {
    LimitReads();
  }
  // An IPv4 socket made now and connected later (Connect).
  ServerClient() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) { LimitReads(); }
  ServerClient(const ServerClient&) = delete;
  ServerClient& operator=(const ServerClient&) = delete;
  ~ServerClient() { Close(); }

  int Fd() const { return fd_; }
  bool IsConnected() const { return fd_ != -1; }
  // Connects the socket made by the default constructor.
  bool Connect(int port) {
    sockaddr_storage address;
    const socklen_t length = LoopbackAddress(false, port, address);
    return fd_ != -1 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
  }
  bool Send(const std::string& text) const {
    return fd_ != -1 &&
           ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // One line without its CR LF; empty when the connection ended first.
  std::string ReadLine() const {
    std::string line;
    char c;
    while (fd_ != -1 && ::recv(fd_, &c, 1, 0) == 1 && c != '\n') {
      line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    return line;
  }
  // Sends `text` as a line and reads the answer line.
  std::string Ask(const std::string& text) const {
    Send(text + "\r\n");
    return ReadLine();
  }
  // True when the server closed the connection without sending anything.
  bool SeesEnd() const {
    char c;
    const ssize_t got = fd_ == -1 ? 1 : ::recv(fd_, &c, 1, 0);
    return got == 0 || (got == -1 && errno == ECONNRESET);
  }
  // The local port of this end.
  int LocalPort() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.ss_family == AF_INET6
                     ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }
  void Close() {
    if (fd_ != -1) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  void LimitReads() {
    if (fd_ != -1) {
      timeval limit{static_cast<time_t>(kClientReadTimeout.count()), 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
  }

  int fd_;
};

// A server named `name` with one binding on 127.0.0.1, port 0.
inline void BindToLoopback(TNkCustomTCPServer& server, const std::string& name = "Srv") {
  server.SetName(name);
  TNkSocketHandle* binding = server.Bindings().AddBinding();
  binding->SetIP("127.0.0.1");
  binding->SetPort(0);
}

// The port the server's first binding listens on (after activation).
inline int ListeningPort(TNkCustomTCPServer& server) {
  return server.Bindings().BindingAt(0)->Port();
}

// An OnServe that answers each line with the same line.
inline void EchoLine(TNkContext* AContext) {
  TNkIOHandler* io = AContext->PeerConnection()->IOHandler();
  io->WriteLine(io->ReadLine());
}

}  // namespace nktest

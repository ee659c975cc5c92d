// Loopback peers for the socket stack suites, made with plain system calls
// (so the code under test is not checked against itself). Everything stays
// on 127.0.0.1 / ::1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nktest {

// The address of the loopback of a family with `port`; its length.
inline socklen_t LoopbackAddress(bool ipv6, int port, sockaddr_storage& address) {
  address = sockaddr_storage{};
  if (ipv6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    return sizeof(sockaddr_in6);
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  v4->sin_family = AF_INET;
  v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  v4->sin_port = htons(static_cast<uint16_t>(port));
  return sizeof(sockaddr_in);
}

// A plain TCP socket bound to the loopback address of a family, on port 0
// or the port given; listening when `backlog` >= 0. Fd() is -1 when the
// family or the port is not available.
class PlainSocket {
 public:
  explicit PlainSocket(bool ipv6 = false, int backlog = 16, int port = 0) {
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ == -1) {
      return;
    }
    sockaddr_storage address;
    socklen_t length = LoopbackAddress(ipv6, port, address);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (backlog >= 0 && ::listen(fd_, backlog) != 0) ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      Close();
      return;
    }
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }
  PlainSocket(const PlainSocket&) = delete;
  PlainSocket& operator=(const PlainSocket&) = delete;
  ~PlainSocket() { Close(); }

  int Fd() const { return fd_; }
  int Port() const { return port_; }
  // Accepts one connection; the new descriptor (the caller closes it).
  int Accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
  void Close() {
    if (fd_ != -1) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Connects a plain socket to 127.0.0.1:port (or [::1]:port); -1 on failure.
inline int PlainConnect(int port, bool ipv6 = false) {
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage address;
  socklen_t length = LoopbackAddress(ipv6, port, address);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when this machine has a usable IPv6 loopback.
inline bool HasIPv6Loopback() {
  PlainSocket probe(true, -1);
  return probe.Fd() != -1;
}

}  // namespace nktest

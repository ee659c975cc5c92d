/*
 * Implements a blocking loopback TCP client whose only state is one socket descriptor and a buffer
 * of received bytes not yet handed out. The constructor sets both send and receive time-outs, so
 * each recv in Fill returns after the limit instead of blocking. ReadAnswer, ReadAll and SeesEnd
 * draw from held_ first and call Fill only for more, so bytes past one answer wait for the next
 * read. HeaderOf and BodyOf only parse a returned answer string.
 */
#include "NkRawHTTPClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "NkGlobal.h"

namespace nktest {

RawHTTPClient::RawHTTPClient(int port, std::chrono::milliseconds timeout) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ == -1) {
    return;
  }
  // Splits the milliseconds into seconds and microseconds; 2500 ms becomes {2, 500000}.
  timeval limit{static_cast<time_t>(timeout.count() / 1000),
                static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // A failed connect leaves fd_ at -1, which IsConnected, Send and Fill all check.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Close();
  }
}

RawHTTPClient::~RawHTTPClient() { Close(); }

bool RawHTTPClient::Send(const std::string& bytes) {
  size_t sent = 0;
  while (fd_ != -1 && sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE; send
    // may write only part, so the loop resumes at `sent`.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return fd_ != -1;
}

void RawHTTPClient::ShutdownWrite() {
  if (fd_ != -1) {
    ::shutdown(fd_, SHUT_WR);
  }
}

void RawHTTPClient::Reset() {
  if (fd_ != -1) {
    // On 1 with a linger time of 0 makes close drop unsent data and send a reset.
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  Close();
}

void RawHTTPClient::Close() {
  if (fd_ != -1) {
    ::close(fd_);
    // Setting -1 makes Close repeatable, so the destructor after Reset or a failed connect closes
    // nothing twice.
    fd_ = -1;
  }
}

bool RawHTTPClient::Fill() {
  if (fd_ == -1) {
    return false;
  }
  char chunk[16384];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  // 0 is the peer's orderly end; -1 covers errors and the receive time-out.
  if (n <= 0) {
    return false;
  }
  held_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::string RawHTTPClient::ReadAnswer() {
  std::string::size_type head_end;
  while ((head_end = held_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill()) {
      // Without a complete head, whatever arrived (possibly nothing) is handed out and the buffer
      // emptied.
      return std::exchange(held_, std::string());
    }
  }
  head_end += 4;
  // head_end now includes the blank line, so HeaderOf still finds the \r\n\r\n it looks for.
  const std::string length = HeaderOf(held_.substr(0, head_end), "Content-Length");
  if (length.empty()) {
    while (Fill()) {
    }
    return std::exchange(held_, std::string());
  }
  // A 40-byte head with "Content-Length: 5" gives total 45; if the connection ends sooner, the
  // answer is the shorter part that arrived.
  const size_t total = head_end + std::strtoul(length.c_str(), nullptr, 10);
  while (held_.size() < total && Fill()) {
  }
  std::string answer = held_.substr(0, total);
  // Bytes past the answer, such as a pipelined next answer, stay in held_.
  held_.erase(0, answer.size());
  return answer;
}

std::string RawHTTPClient::ReadAll() {
  while (Fill()) {
  }
  return std::exchange(held_, std::string());
}

bool RawHTTPClient::SeesEnd() {
  // Held bytes mean the server sent more, so false; a closed client socket with nothing held
  // counts as an end.
  if (!held_.empty() || fd_ == -1) {
    return held_.empty();
  }
  char c;
  const ssize_t n = ::recv(fd_, &c, 1, 0);
  // 0 is an orderly close and ECONNRESET a reset; a received byte or a time-out gives false.
  return n == 0 || (n == -1 && errno == ECONNRESET);
}

std::string HeaderOf(const std::string& answer, const std::string& name) {
  const std::string::size_type head_end = answer.find("\r\n\r\n");
  std::string::size_type start = answer.find("\r\n");
  // Starts after the status line so it is never matched as a header; without a blank line head_end
  // is npos and every line is scanned.
  while (start != std::string::npos && start < head_end) {
    start += 2;
    const std::string::size_type end = answer.find("\r\n", start);
    // When no later \r\n exists, end is npos and substr takes the rest.
    const std::string line = answer.substr(start, end - start);
    const std::string::size_type colon = line.find(':');
    if (colon != std::string::npos && SameTextLocale(line.substr(0, colon), name)) {
      return NkSys::TrimBoth(line.substr(colon + 1));
    }
    start = end;
  }
  return std::string();
}

std::string BodyOf(const std::string& answer) {
  const std::string::size_type head_end = answer.find("\r\n\r\n");
  return head_end == std::string::npos ? std::string() : answer.substr(head_end + 4);
}

}  // namespace nktest

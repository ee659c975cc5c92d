/*
 * Runs a loopback HTTP peer on a port the kernel picks, plus a tinyproxy launcher. The constructor
 * binds, reads back the port and starts Serve on its own thread; Serve accepts one connection at a
 * time and Converse frames each request by its head and Content-Length, records it and sends the
 * next scripted answer. The test thread and the serving thread share script_ and requests_ under
 * lock_, and stop_, connections_ and closed_ as atomics. Every wait polls for at most 50 ms before
 * rechecking stop_, so the destructor's join returns soon after stop_ is set.
 */
#include "NkScriptedPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "NkSys.h"

namespace nktest {

namespace {

// Waits up to 50 ms for `fd` to become readable.
bool Readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  // A time-out and a poll error both give false; callers loop and recheck stop_.
  return poll(&entry, 1, 50) > 0;
}

// The Content-Length of a request head; 0 when there is none.
size_t BodyLength(const std::string& head) {
  size_t pos = 0;
  // Starts after the first \r\n, so the request line is never taken for a header.
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    const size_t colon = head.find(':', pos);
    const size_t end = head.find("\r\n", pos);
    if (colon != std::string::npos && colon < end &&
        NkSys::SameText(head.substr(pos, colon - pos), "Content-Length")) {
      // strtoul skips leading spaces after the colon; text without digits gives 0.
      return std::strtoul(head.substr(colon + 1, end - colon - 1).c_str(), nullptr, 10);
    }
  }
  return 0;
}

}  // namespace

ScriptedPeer::ScriptedPeer() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // sin_port stays 0, so bind takes a free port and getsockname reports it; if any step fails,
  // port_ stays 0 and no thread starts.
  if (listener_ >= 0 &&
      bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      listen(listener_, 16) == 0 &&
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
}

ScriptedPeer::~ScriptedPeer() {
  // Serve and Converse see stop_ within one 50 ms poll and return; the listener is closed only
  // after the thread using it has ended.
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
  if (listener_ >= 0) {
    close(listener_);
  }
}

std::string ScriptedPeer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void ScriptedPeer::Answer(std::string bytes, bool close) {
  std::lock_guard<std::mutex> guard(lock_);
  script_.push_back({std::move(bytes), close});
}

std::vector<std::string> ScriptedPeer::Requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

std::string ScriptedPeer::Request(size_t index) const {
  std::lock_guard<std::mutex> guard(lock_);
  return index < requests_.size() ? requests_[index] : std::string();
}

void ScriptedPeer::Serve() {
  while (!stop_) {
    // Polling first keeps accept from blocking when nobody connects, so stop_ is rechecked.
    if (!Readable(listener_)) {
      continue;
    }
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    // Counted before Converse, and closed_ after close, so during a conversation Connections() is
    // one more than Closed().
    ++connections_;
    Converse(fd);
    close(fd);
    ++closed_;
  }
}

void ScriptedPeer::Converse(int fd) {
  std::string data;
  char buffer[16384];
  for (;;) {
    // One request: the head, then its body.
    size_t head_end;
    // Waits for a full head plus the body its Content-Length names; the substring up to head_end +
    // 2 keeps the last header's \r\n so BodyLength finds its end. A 60-byte head (head_end 56)
    // with Content-Length 3 needs 63 bytes.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos ||
           data.size() < head_end + 4 + BodyLength(data.substr(0, head_end + 2))) {
      if (stop_) {
        return;
      }
      if (!Readable(fd)) {
        continue;
      }
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) {
        // The client's end of stream or an error ends the conversation.
        return;
      }
      data.append(buffer, static_cast<size_t>(got));
    }
    const size_t size = head_end + 4 + BodyLength(data.substr(0, head_end + 2));
    Step step;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Recorded even when no answer is left, in which case the connection is closed without a
      // reply.
      requests_.push_back(data.substr(0, size));
      if (script_.empty()) {
        return;
      }
      step = std::move(script_.front());
      script_.pop_front();
    }
    // Leftover bytes stay in data as the start of a pipelined next request.
    data.erase(0, size);
    size_t done = 0;
    while (done < step.bytes.size()) {
      const ssize_t sent =
          send(fd, step.bytes.data() + done, step.bytes.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) {
        return;
      }
      done += static_cast<size_t>(sent);
    }
    // Without close, the loop reads the next request on the same connection.
    if (step.close) {
      return;
    }
  }
}

// The builder handed to StartOnFreePort writes a configuration for the port it is given and
// returns the command line; -d keeps tinyproxy in the foreground, and an empty user leaves out the
// BasicAuth line.
bool TinyproxyPeer::Start(int connect_port, const std::string& user,
                          const std::string& password) {
  const std::string tinyproxy = FindProgram("tinyproxy");
  if (tinyproxy.empty()) {
    return false;
  }
  const std::string config = Dir() + "/tinyproxy.conf";
  return StartOnFreePort(
      [&](int port) {
        WriteFile(config, "Port " + std::to_string(port) +
                              "\n"
                              "Listen 127.0.0.1\n"
                              "Allow 127.0.0.1\n"
                              "ConnectPort " + std::to_string(connect_port) +
                              "\n"
                              "MaxClients 16\n"
                              "Timeout 30\n"
                              "LogLevel Info\n" +
                              (user.empty() ? "" : "BasicAuth " + user + " " + password + "\n"));
        return std::vector<std::string>{tinyproxy, "-d", "-c", config};
      },
      std::chrono::seconds(10));
}

}  // namespace nktest

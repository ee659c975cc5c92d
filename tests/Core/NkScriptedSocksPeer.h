// A scripted proxy for the SOCKS suites: a plain listening socket on
// 127.0.0.1 whose one accepted connection follows a script, step by step:
// receive exactly the bytes a step expects (recording what came), then send
// its reply. Driven with plain system calls on a thread of its own, so the
// client code is checked against the bytes on the wire and not against
// itself. Every wait is bounded.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../System/NkSocketTestSupport.h"
#include "NkTestSupport.h"

namespace nktest {

// Bytes written as numbers: Wire({5, 1, 0}).
inline std::string Wire(std::initializer_list<int> bytes) {
  std::string text;
  for (const int byte : bytes) {
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

class ScriptedSocksPeer {
 public:
  struct Step {
    std::string expect;  // the bytes the client must send now (their count is read)
    std::string reply;   // sent once they came
    bool close = false;  // then close the connection, ending the script
    bool gate = false;   // before the reply, wait for Release()
  };

  explicit ScriptedSocksPeer(std::vector<Step> steps)
      : steps_(std::move(steps)), thread_([this] { Run(); }) {}
  ScriptedSocksPeer(const ScriptedSocksPeer&) = delete;
  ScriptedSocksPeer& operator=(const ScriptedSocksPeer&) = delete;
  ~ScriptedSocksPeer() {
    stop_ = true;
    thread_.join();
  }

  int Port() const { return listener_.Port(); }
  // Lets a gated step send its reply.
  void Release() { released_ = true; }
  // Waits (bounded) until every step ran; what the client sent meanwhile,
  // in one piece.
  std::string Received() {
    WaitUntil([this] { return script_done_.load(); }, std::chrono::seconds(10));
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
  }
  // Waits (bounded) until the client closed the connection after the script.
  bool SeesClose() {
    return WaitUntil([this] { return client_closed_.load(); }, std::chrono::seconds(10));
  }
  // Whatever the client sent after the script.
  std::string Extra() {
    std::lock_guard<std::mutex> hold(lock_);
    return extra_;
  }

 private:
  // Waits up to 10 s for the socket, giving up early once stopped.
  bool WaitReadable(int fd) {
    for (int waited = 0; waited < 10000 && !stop_; waited += 50) {
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 50) > 0) {
        return true;
      }
    }
    return false;
  }

  void Run() {
    if (!WaitReadable(listener_.Fd())) {
      return;
    }
    const int fd = listener_.Accept();
    if (fd == -1) {
      return;
    }
    bool open = true;
    for (const Step& step : steps_) {
      std::string got;
      while (open && got.size() < step.expect.size()) {
        char block[512];
        const size_t want = std::min(sizeof block, step.expect.size() - got.size());
        const ssize_t n = WaitReadable(fd) ? ::recv(fd, block, want, 0) : -1;
        open = n > 0;
        if (open) {
          got.append(block, static_cast<size_t>(n));
        }
      }
      {
        std::lock_guard<std::mutex> hold(lock_);
        received_ += got;
      }
      if (!open) {
        break;
      }
      if (step.gate) {
        WaitUntil([this] { return released_.load() || stop_.load(); }, std::chrono::seconds(10));
      }
      ::send(fd, step.reply.data(), step.reply.size(), MSG_NOSIGNAL);
      if (step.close) {
        open = false;
        break;
      }
    }
    script_done_ = true;
    while (open && WaitReadable(fd)) {
      char block[512];
      const ssize_t n = ::recv(fd, block, sizeof block, 0);
      if (n <= 0) {
        client_closed_ = true;
        break;
      }
      std::lock_guard<std::mutex> hold(lock_);
      extra_.append(block, static_cast<size_t>(n));
    }
    ::close(fd);
  }

  PlainSocket listener_;
  std::vector<Step> steps_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> released_{false};
  std::atomic<bool> script_done_{false};
  std::atomic<bool> client_closed_{false};
  std::mutex lock_;
  std::string received_;  // guarded by lock_
  std::string extra_;     // guarded by lock_
  std::thread thread_;    // last: starts once everything above exists
};

}  // namespace nktest

// Test peers for the HTTP client that real servers cannot stand in for: a
// loopback HTTP peer that answers each request with scripted bytes (odd
// framings, interim answers, early closes), and tinyproxy for the proxy and
// CONNECT tests. Each object belongs to one test; what it starts ends with it.
//
//   nktest::ScriptedPeer peer;
//   peer.Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
//   client.Get("http://127.0.0.1:" + std::to_string(peer.Port()) + "/");
//   EXPECT_EQ(peer.Request(0), "GET / HTTP/1.1\r\n...");
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NkPeers.h"

namespace nktest {

// Serves 127.0.0.1:Port() on a thread of its own, one connection at a time:
// reads a request head (and a body announced by Content-Length), records
// it, sends the next scripted answer and, when the answer says so, closes.
// A request that finds no answer left gets the connection closed. Not
// copyable; the methods may be called from the test thread at any time.
class ScriptedPeer {
 public:
  ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;
  // Stops the thread and closes every socket.
  ~ScriptedPeer();

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" + path
  std::string Url(const std::string& path = "/") const;
  // Queues the bytes sent for the next request; with `close` the
  // connection ends after them.
  void Answer(std::string bytes, bool close = false);
  // The requests received so far, in order: head (with the empty line) and body.
  std::vector<std::string> Requests() const;
  // Request `index`, or "" when there is none.
  std::string Request(size_t index) const;
  // Connections accepted so far.
  int Connections() const { return connections_.load(); }
  // Connections the peer has closed so far.
  int Closed() const { return closed_.load(); }

 private:
  struct Step {
    std::string bytes;
    bool close;
  };
  void Serve();
  // Serves one accepted connection until it ends.
  void Converse(int fd);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> closed_{0};
  mutable std::mutex lock_;
  std::deque<Step> script_;            // guarded by lock_
  std::vector<std::string> requests_;  // guarded by lock_
  std::thread thread_;
};

// tinyproxy on 127.0.0.1:Port(), allowing CONNECT to `connect_port`.
class TinyproxyPeer : public LoopbackPeer {
 public:
  // With a `user`, answers 407 until "Proxy-Authorization" carries basic
  // credentials of `user` and `password`. False when tinyproxy is missing
  // or does not come up.
  bool Start(int connect_port, const std::string& user = "", const std::string& password = "");
};

}  // namespace nktest

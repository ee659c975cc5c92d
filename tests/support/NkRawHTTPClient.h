// A plain-socket HTTP client for server tests that need the exact bytes on
// the wire: it sends what the test writes, reads one answer by its
// "Content-Length" (or to the close), and tells whether the server closed
// the connection. Every read gives up after the client's time-out, so a
// fault fails the test instead of hanging it. Used by one test thread;
// connects to 127.0.0.1 only. Not copyable.
#pragma once

#include <chrono>
#include <string>

namespace nktest {

class RawHTTPClient {
 public:
  // Connected to 127.0.0.1:`port`; IsConnected tells.
  explicit RawHTTPClient(int port,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));
  RawHTTPClient(const RawHTTPClient&) = delete;
  RawHTTPClient& operator=(const RawHTTPClient&) = delete;
  ~RawHTTPClient();

  bool IsConnected() const { return fd_ != -1; }
  // Sends all of `bytes`; false when the connection failed.
  bool Send(const std::string& bytes);
  // Ends the sending side (the server sees the end of the stream).
  void ShutdownWrite();
  // Closes with a reset instead of an orderly end (SO_LINGER 0).
  void Reset();
  void Close();

  // One answer: the head up to and including the blank line, then as many
  // body bytes as its "Content-Length" says, or everything up to the close
  // when it has none. Empty when the connection ended before a head.
  std::string ReadAnswer();
  // Everything until the server closes (or the time-out).
  std::string ReadAll();
  // True when the server closed the connection without sending anything
  // more (an orderly end or a reset).
  bool SeesEnd();

 private:
  // Receives more bytes into held_; false at the end, on error or time-out.
  bool Fill();

  int fd_ = -1;
  std::string held_;  // received, not yet handed out
};

// The value of header `name` in an answer head ("Name: value" lines; ASCII
// case of the name ignored); empty when missing.
std::string HeaderOf(const std::string& answer, const std::string& name);
// The body of an answer: what follows the first blank line.
std::string BodyOf(const std::string& answer);

}  // namespace nktest

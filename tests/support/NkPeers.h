// Real peers for tests: background programs started by the test itself on
// 127.0.0.1 and stopped by their process id, and a plain-socket HTTP fetch
// that reads raw answers without any of the library's own code. Each object
// is used by one test thread; the processes it starts end with it.
//
//   nktest::NginxPeer nginx;
//   ASSERT_TRUE(nginx.Start("gzip on; gzip_min_length 0;")) << nginx.Log();
//   nktest::WriteFile(nginx.Root() + "/a.html", "...");
//   nktest::HttpReply reply = nktest::HttpGet(nginx.Port(), "/a.html");
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "NkTestSupport.h"

namespace nktest {

// A program running in the background. Not copyable.
class PeerProcess {
 public:
  PeerProcess() = default;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() { Stop(); }

  // Starts `argv` (argv[0] a full path) with standard input from /dev/null
  // and standard output and error appended to `log_file`; no other open
  // descriptor of the test reaches it. False when it cannot be started or
  // one is already running.
  bool Start(const std::vector<std::string>& argv, const std::string& log_file);
  // True while the process runs (an ended one is reaped).
  bool Running();
  // Sends SIGTERM, waits up to `grace`, then SIGKILL; waits for the end.
  // Does nothing when no process runs.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A TCP port of 127.0.0.1 that was free a moment ago (bound to port 0 and
// read back). Another process may take it before the caller does: start
// peers through a class below, which retries with a new port.
int FreeLoopbackPort();
// True once a TCP connect to 127.0.0.1:`port` succeeds within `timeout`.
bool WaitForPort(int port, std::chrono::milliseconds timeout);

// Base of the peers that serve on one loopback port.
class LoopbackPeer {
 public:
  LoopbackPeer() = default;
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;
  virtual ~LoopbackPeer() = default;

  // The port it listens on; 0 before a successful Start.
  int Port() const { return port_; }
  // What the program wrote to its log so far (for failure messages).
  std::string Log() const;
  // Stops the program (also done at destruction).
  void Stop() { process_.Stop(); }
  // The peer's own folder, removed at destruction.
  const std::string& Dir() const { return dir_.Path(); }

 protected:
  // Starts the program that `argv_for_port` gives for a free port and
  // waits until the port answers; retries with a new port when the program
  // ends early (the port was taken). False when it never came up.
  bool StartOnFreePort(const std::function<std::vector<std::string>(int port)>& argv_for_port,
                       std::chrono::milliseconds timeout);
  std::string LogFile() const { return dir_.File("peer.log"); }

 private:
  TempDir dir_;
  PeerProcess process_;
  int port_ = 0;
};

// nginx in single-process mode serving Root() on 127.0.0.1:Port(), with
// its configuration, logs and temporary files inside its own folder.
class NginxPeer : public LoopbackPeer {
 public:
  // `server_directives` go inside the server block, for example
  // "gzip on; gzip_min_length 0;". The types html, txt and json are known.
  // False when nginx is missing or does not come up.
  bool Start(const std::string& server_directives = "");
  // The document root (exists once Start was called).
  std::string Root() const { return Dir() + "/www"; }
};

// httpbin served by waitress on 127.0.0.1:Port() (Debian's python3-httpbin
// and python3-waitress under /usr/bin/python3). Connections are kept alive.
class HttpbinPeer : public LoopbackPeer {
 public:
  // False when the modules are missing or the server does not come up.
  bool Start();
};

// A raw HTTP answer: the head as received and the body after transfer
// decoding (chunked), with any content encoding left as it came.
struct HttpReply {
  int status = 0;     // 0 when no status line arrived
  std::string head;   // status line and header lines, each ended by CR LF
  std::string body;
  // The value of the first header named `name` (ASCII case ignored),
  // trimmed; empty when it is missing.
  std::string Header(const std::string& name) const;
};

// Sends `request` (a whole HTTP request) to 127.0.0.1:`port` over a plain
// socket and reads one answer: by Content-Length, chunked, or to the close.
// Gives up after `timeout` with what arrived.
HttpReply FetchRaw(int port, const std::string& request,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
// A GET of `path` with "Host", "Connection: close" and `extra_headers`
// (whole lines, each ended by CR LF, for example "Accept-Encoding: gzip\r\n").
HttpReply HttpGet(int port, const std::string& path, const std::string& extra_headers = "");

}  // namespace nktest

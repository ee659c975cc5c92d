/*
 * Starts peer programs with posix_spawn, keeping their pid so that Running can reap them and Stop
 * can signal them. LoopbackPeer asks for a free loopback port on each of its tries and rebuilds
 * the peer's command line for that port, so NginxPeer's configuration is rewritten for every new
 * port. A child that exits before its port answers counts as a taken port, and the next try uses a
 * new one. FetchRaw sends one request over a plain socket, reads until the head ends, and then
 * reads the body by chunked coding, by Content-Length or until the close, all under one deadline.
 */
#include "NkPeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "NkSys.h"

// Passed to posix_spawn so that the peer inherits the test's environment.
extern char** environ;

namespace nktest {

namespace {

using Clock = std::chrono::steady_clock;

// A socket closed at the end of the scope.
class Socket {
 public:
  // fd_ is -1 when socket() fails, so every user checks fd() before using it.
  Socket() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A blocking connect: false on refusal, or when the socket could not be made.
bool Connect(const Socket& socket, int port) {
  const sockaddr_in address = Loopback(port);
  return socket.fd() >= 0 &&
         connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Reads from `fd` until `done(data)` holds, the peer closes, or `deadline`.
void ReadUntil(int fd, std::string& data, Clock::time_point deadline,
               const std::function<bool(const std::string&)>& done) {
  char buffer[16384];
  // done is checked before any read, so data that already satisfies it causes no recv; a timeout,
  // a poll error or the peer's close also ends the loop, leaving data as it is.
  while (!done(data)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return;
    }
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
      return;
    }
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      return;
    }
    data.append(buffer, static_cast<size_t>(got));
  }
}

// Decodes a chunked body from `data`; false while it is incomplete.
bool Dechunk(const std::string& data, std::string& body) {
  body.clear();
  size_t pos = 0;
  for (;;) {
    const size_t line_end = data.find("\r\n", pos);
    if (line_end == std::string::npos) {
      return false;
    }
    const size_t size = std::strtoul(data.substr(pos, line_end - pos).c_str(), nullptr, 16);
    pos = line_end + 2;
    if (size == 0) {
      // Searching from line_end finds either the empty trailer section directly after the zero
      // line or the blank line after any trailers.
      return data.find("\r\n\r\n", line_end) != std::string::npos;  // trailers end
    }
    if (data.size() < pos + size + 2) {
      return false;
    }
    body.append(data, pos, size);
    pos += size + 2;
  }
}

}  // namespace

bool PeerProcess::Start(const std::vector<std::string>& argv, const std::string& log_file) {
  // One process per object: a second Start is refused while a pid is held.
  if (pid_ > 0 || argv.empty()) {
    return false;
  }
  std::vector<char*> args;
  for (const auto& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In this order the child ends up with stdin from /dev/null, stdout and stderr on the log, and
  // no descriptor from 3 upward.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  // args[0] is used as a path with no PATH search; rc is an error number rather than errno.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return false;
  }
  pid_ = pid;
  return true;
}

bool PeerProcess::Running() {
  if (pid_ <= 0) {
    return false;
  }
  int status = 0;
  // WNOHANG returns 0 while the child runs; the pid comes back once it has ended, and that call
  // reaps it. Any other result counts as running.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void PeerProcess::Stop(std::chrono::milliseconds grace) {
  if (!Running()) {
    return;
  }
  kill(pid_, SIGTERM);
  // Running reaps the process and clears pid_ if it ends within grace, so only a timeout leads to
  // SIGKILL and the blocking wait.
  const bool ended = WaitUntil([this] { return !Running(); }, grace);
  if (!ended) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

// The socket closes on return, which frees the port again before the caller binds it.
int FreeLoopbackPort() {
  Socket socket;
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (socket.fd() < 0 ||
      bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  // A new socket for each try, because a socket that failed to connect is not reused.
  return WaitUntil([port] { return Connect(Socket(), port); }, timeout);
}

std::string LoopbackPeer::Log() const { return ReadFile(LogFile()); }

bool LoopbackPeer::StartOnFreePort(
    const std::function<std::vector<std::string>(int port)>& argv_for_port,
    std::chrono::milliseconds timeout) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int port = FreeLoopbackPort();
    if (port == 0 || !process_.Start(argv_for_port(port), LogFile())) {
      return false;
    }
    // Up as soon as the port answers; ended early when the port was taken.
    if (WaitUntil([&] { return Connect(Socket(), port) || !process_.Running(); }, timeout) &&
        process_.Running()) {
      port_ = port;
      return true;
    }
    // Kills a process that is still running but never answered, and does nothing for one that
    // already ended.
    process_.Stop();
  }
  return false;
}

bool NginxPeer::Start(const std::string& server_directives) {
  const std::string nginx = FindProgram("nginx");
  if (nginx.empty()) {
    return false;
  }
  const std::string dir = Dir();
  for (const char* sub : {"/www", "/tmp"}) {
    std::filesystem::create_directories(dir + sub);
  }
  return StartOnFreePort(
      [&](int port) {
        // Rewritten on each try because the listen line carries that try's port; with daemon and
        // master_process off, the spawned pid is the server itself.
        WriteFile(dir + "/nginx.conf",
                  "daemon off;\n"
                  "master_process off;\n"
                  "pid " + dir + "/nginx.pid;\n"
                  "error_log " + dir + "/error.log;\n"
                  "events { worker_connections 64; }\n"
                  "http {\n"
                  "  access_log off;\n"
                  "  client_body_temp_path " + dir + "/tmp/body;\n"
                  "  proxy_temp_path " + dir + "/tmp/proxy;\n"
                  "  fastcgi_temp_path " + dir + "/tmp/fastcgi;\n"
                  "  uwsgi_temp_path " + dir + "/tmp/uwsgi;\n"
                  "  scgi_temp_path " + dir + "/tmp/scgi;\n"
                  "  types { text/html html; text/plain txt; application/json json; }\n"
                  "  default_type application/octet-stream;\n"
                  "  server {\n"
                  "    listen 127.0.0.1:" + std::to_string(port) + ";\n"
                  "    root " + dir + "/www;\n"
                  "    " + server_directives + "\n"
                  "  }\n"
                  "}\n");
        // -p and -e place the prefix and the early error log inside the peer's folder.
        return std::vector<std::string>{nginx, "-p", dir + "/", "-c", dir + "/nginx.conf", "-e",
                                        dir + "/error.log"};
      },
      std::chrono::seconds(10));
}

bool HttpbinPeer::Start() {
  const std::string python = "/usr/bin/python3";
  if (FindProgram(python).empty()) {
    return false;
  }
  return StartOnFreePort(
      [&](int port) {
        return std::vector<std::string>{python, "-m", "waitress",
                                        "--listen=127.0.0.1:" + std::to_string(port),
                                        "httpbin:app"};
      },
      std::chrono::seconds(30));
}

std::string HttpReply::Header(const std::string& name) const {
  size_t pos = head.find("\r\n");
  // Starts after the status line; for "HTTP/1.1 200 OK\r\nA: b\r\n", the first line read is "A:
  // b", and the value returned for "a" is "b".
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const size_t start = pos + 2;
    const size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon != std::string::npos && NkSys::SameText(line.substr(0, colon), name)) {
      return NkSys::TrimBoth(line.substr(colon + 1));
    }
    pos = end;
  }
  return {};
}

HttpReply FetchRaw(int port, const std::string& request, std::chrono::milliseconds timeout) {
  HttpReply reply;
  // A single deadline covers the connect, the head and the body.
  const auto deadline = Clock::now() + timeout;
  Socket socket;
  if (!Connect(socket, port) ||
      send(socket.fd(), request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size())) {
    return reply;
  }
  std::string data;
  ReadUntil(socket.fd(), data, deadline,
            [](const std::string& d) { return d.find("\r\n\r\n") != std::string::npos; });
  const size_t head_end = data.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    return reply;
  }
  reply.head = data.substr(0, head_end + 2);
  // Reads the number after the first space; with no space, find gives npos, npos+1 wraps to 0,
  // atoi parses "HTTP..." and the status is 0.
  reply.status = std::atoi(reply.head.substr(reply.head.find(' ') + 1).c_str());
  std::string rest = data.substr(head_end + 4);

  // These answers carry no body, so reading on would only wait for the close or the deadline.
  const bool head_only = request.compare(0, 5, "HEAD ") == 0 || reply.status == 204 ||
                         reply.status == 304 || reply.status / 100 == 1;
  if (head_only) {
    return reply;
  }
  // Chunked coding is checked first and wins over any Content-Length.
  if (NkSys::SameText(reply.Header("Transfer-Encoding"), "chunked")) {
    std::string body;
    ReadUntil(socket.fd(), rest, deadline,
              [&body](const std::string& d) { return Dechunk(d, body); });
    reply.body = body;
  } else if (const std::string length = reply.Header("Content-Length"); !length.empty()) {
    const size_t size = std::strtoul(length.c_str(), nullptr, 10);
    ReadUntil(socket.fd(), rest, deadline,
              [size](const std::string& d) { return d.size() >= size; });
    // Bytes past the length are dropped; a deadline reached early leaves a shorter body.
    reply.body = rest.substr(0, size);
  } else {
    ReadUntil(socket.fd(), rest, deadline, [](const std::string&) { return false; });
    reply.body = rest;
  }
  return reply;
}

HttpReply HttpGet(int port, const std::string& path, const std::string& extra_headers) {
  return FetchRaw(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nConnection: close\r\n" + extra_headers + "\r\n");
}

}  // namespace nktest

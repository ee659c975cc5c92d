/*
 * Starts SOCKS proxies as child processes through StartOnFreePort, giving each a lambda that turns
 * a port into a command line and writes any config file that program needs into Dir(). microsocks
 * takes everything as arguments, while danted reads a written config. SshSocksPeer first generates
 * host and user keys with ssh-keygen, starts its own sshd with them, and only then starts ssh with
 * dynamic forwarding to that sshd's port, so the order of these steps matters.
 */
#include "NkSocksPeers.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace nktest {

namespace {

// Runs `argv` to its end (at most `timeout`); true when it exited with 0.
bool RunToEnd(const std::vector<std::string>& argv, const std::string& log_file,
              std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  PeerProcess process;
  if (!process.Start(argv, log_file)) {
    return false;
  }
  // Stop reaps the process; an exit status is not kept, so the caller
  // checks the files it expects instead.
  const bool ended = WaitUntil([&] { return !process.Running(); }, timeout);
  process.Stop();
  return ended;
}

std::string CurrentUser() {
  // The ssh login name: the effective user's passwd entry, or "root" when there is none.
  const passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "root";
}

}  // namespace

bool MicrosocksPeer::Start(const std::string& user, const std::string& password) {
  const std::string microsocks = FindProgram("microsocks");
  if (microsocks.empty()) {
    return false;
  }
  return StartOnFreePort(
      [&](int port) {
        std::vector<std::string> argv{microsocks, "-i", "127.0.0.1", "-p", std::to_string(port)};
        if (!user.empty()) {
          // With a user name, both -u and -P are passed, the password even when empty.
          argv.insert(argv.end(), {"-u", user, "-P", password});
        }
        return argv;
      },
      std::chrono::seconds(10));
}

bool DantePeer::Start() {
  // A full path makes FindProgram only check that it is executable, without a PATH search.
  const std::string danted = "/usr/sbin/danted";
  if (FindProgram(danted).empty()) {
    return false;
  }
  const std::string dir = Dir();
  return StartOnFreePort(
      [&](int port) {
        WriteFile(dir + "/danted.conf",
                  "logoutput: " + dir + "/danted.log\n"
                  "internal: 127.0.0.1 port = " + std::to_string(port) + "\n"
                  "external: 127.0.0.1\n"
                  "clientmethod: none\n"
                  "socksmethod: none\n"
                  "user.privileged: root\n"
                  "user.unprivileged: nobody\n"
                  "client pass {\n"
                  "  from: 127.0.0.0/8 to: 127.0.0.0/8\n"
                  "}\n"
                  "socks pass {\n"
                  "  from: 127.0.0.0/8 to: 127.0.0.0/8\n"
                  "  command: connect bind bindreply udpassociate udpreply\n"
                  "}\n");
        // -f names the config written above and -p the pid file, both inside Dir().
        return std::vector<std::string>{danted, "-f", dir + "/danted.conf", "-p",
                                        dir + "/danted.pid"};
      },
      std::chrono::seconds(10));
}

bool SshSocksPeer::SshdPeer::Start(const std::string& sshd, const std::string& key_dir) {
  const std::string dir = Dir();
  return StartOnFreePort(
      [&](int port) {
        // Keys come from the folder SshSocksPeer::Start filled; StrictModes no skips sshd's
        // ownership and mode checks on those files, and only key log-in is offered, which also
        // covers root when CurrentUser returns it.
        WriteFile(dir + "/sshd_config",
                  "ListenAddress 127.0.0.1:" + std::to_string(port) + "\n"
                  "HostKey " + key_dir + "/host_key\n"
                  "PidFile none\n"
                  "AuthorizedKeysFile " + key_dir + "/authorized_keys\n"
                  "StrictModes no\n"
                  "UsePAM no\n"
                  "PermitRootLogin prohibit-password\n"
                  "PasswordAuthentication no\n"
                  "KbdInteractiveAuthentication no\n"
                  "AllowTcpForwarding yes\n");
        // -D keeps sshd in the foreground and -e sends its log to standard error.
        return std::vector<std::string>{sshd, "-D", "-e", "-f", dir + "/sshd_config"};
      },
      std::chrono::seconds(10));
}

bool SshSocksPeer::Start() {
  const std::string ssh = FindProgram("ssh");
  // sshd is checked at its full path; ssh and ssh-keygen are searched in PATH and each folder's
  // ../sbin.
  const std::string sshd = FindProgram("/usr/sbin/sshd");
  const std::string keygen = FindProgram("ssh-keygen");
  if (ssh.empty() || sshd.empty() || keygen.empty()) {
    return false;
  }
  const std::string dir = Dir();
  for (const char* key : {"host_key", "user_key"}) {
    // -N "" makes keys without a passphrase, so ssh can use the user key under BatchMode;
    // ssh-keygen writes both the key and key.pub.
    if (!RunToEnd({keygen, "-q", "-t", "ed25519", "-N", "", "-f", dir + "/" + key},
                  LogFile()) ||
        !std::filesystem::exists(dir + "/" + key)) {
      return false;
    }
  }
  // Makes the generated user key the one key sshd accepts.
  WriteFile(dir + "/authorized_keys", ReadFile(dir + "/user_key.pub"));
  std::error_code ignored;
  // Errors are ignored; whether sshd can then run shows in sshd_.Start.
  std::filesystem::create_directories("/run/sshd", ignored);
  // The sshd must be listening before ssh connects to its port.
  if (!sshd_.Start(sshd, dir)) {
    return false;
  }
  return StartOnFreePort(
      [&](int port) {
        // -F /dev/null skips user config, BatchMode and the known-hosts options keep ssh from
        // prompting, and ExitOnForwardFailure makes ssh exit when it cannot bind the -D port.
        return std::vector<std::string>{
            ssh, "-F", "/dev/null", "-N", "-D", "127.0.0.1:" + std::to_string(port),
            "-p", std::to_string(sshd_.Port()), "-i", dir + "/user_key",
            "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
            "-o", "UserKnownHostsFile=/dev/null", "-o", "ExitOnForwardFailure=yes",
            "-o", "LogLevel=ERROR", CurrentUser() + "@127.0.0.1"};
      },
      std::chrono::seconds(20));
}

}  // namespace nktest

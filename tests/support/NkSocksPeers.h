// Real SOCKS proxies for tests, started on 127.0.0.1 and stopped by their
// process id: microsocks (SOCKS 5, optionally with a user name and
// password), dante (SOCKS 4 and 5, passing only 127.0.0.0/8) and OpenSSH's
// dynamic forwarding (SOCKS 4, 4A and 5) against an sshd of its own. Each
// object is used by one test thread; its programs end with it.
//
//   nktest::MicrosocksPeer proxy;
//   ASSERT_TRUE(proxy.Start()) << proxy.Log();
//   ... connect through 127.0.0.1:proxy.Port() ...
#pragma once

#include <string>

#include "NkPeers.h"

namespace nktest {

// microsocks on 127.0.0.1:Port(). With a user name only that user and
// password are let in (method 2); otherwise no authentication (method 0).
class MicrosocksPeer : public LoopbackPeer {
 public:
  // False when microsocks is missing or does not come up.
  bool Start(const std::string& user = "", const std::string& password = "");
};

// dante's danted on 127.0.0.1:Port(), without authentication, connecting
// out from 127.0.0.1 and only to 127.0.0.0/8; connect, bind and UDP
// associate are allowed.
class DantePeer : public LoopbackPeer {
 public:
  bool Start();
};

// An sshd of its own on 127.0.0.1 (own host key, own client key, no
// password log-in) and `ssh -N -D 127.0.0.1:Port()` logged in to it as the
// current user. The sshd needs its privilege-separation folder
// (/run/sshd), which Start creates when it is missing.
class SshSocksPeer : public LoopbackPeer {
 public:
  SshSocksPeer() = default;
  // The client first, so that its session on the sshd ends with it.
  ~SshSocksPeer() override { Stop(); }

  // False when ssh, sshd or ssh-keygen is missing or either does not come up.
  bool Start();
  // The sshd's log (for failure messages); Log() is the client's.
  std::string SshdLog() const { return sshd_.Log(); }

 private:
  class SshdPeer : public LoopbackPeer {
   public:
    bool Start(const std::string& sshd, const std::string& key_dir);
  };
  SshdPeer sshd_;
};

}  // namespace nktest

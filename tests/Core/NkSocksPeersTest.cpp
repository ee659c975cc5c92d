// The SOCKS client against real proxies started on loopback: microsocks,
// dante and OpenSSH's dynamic forwarding, with nginx as the target.
#include <gtest/gtest.h>

#include <poll.h>

#include <string>
#include <typeinfo>

#include "../System/NkSocketTestSupport.h"
#include "NkException.h"
#include "NkIOHandlerStack.h"
#include "NkPeers.h"
#include "NkSocketHandle.h"
#include "NkSocksInfo.h"
#include "NkSocksPeers.h"
#include "NkTCPClient.h"
#include "NkTestSupport.h"

namespace {

// Body that SetUp serves as page.html; each Fetch must return exactly these bytes, including the
// final newline, after they pass through the proxy.
constexpr char kPage[] = "<html>through the proxy</html>\n";

// Runs the action and answers the type name of the Exception it throws, or an empty string if it
// returns normally. Exceptions not derived from Exception are not caught and fail the test.
// Comparing names lets one assertion check which SOCKS error class a failed connect raised.
std::string Raised(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return NkTypeName(typeid(e));
  }
  return {};
}

// A client whose handler goes through a SOCKS proxy, and nginx to fetch from.
class NkSocksPeersTest : public ::testing::Test {
 protected:
  // nginx starts first so that a failed start ends the test with its log. Timeouts of 10 s leave
  // room for proxies that run as separate processes.
  void SetUp() override {
    ASSERT_TRUE(nginx.Start()) << nginx.Log();
    nktest::WriteFile(nginx.Root() + "/page.html", kPage);
    client.SetIOHandler(&handler);
    client.SetReadTimeout(10000);
    client.SetConnectTimeout(10000);
  }

  // Relies on the stack handler's transparent proxy being a TNkSocksInfo; the cast is unchecked.
  TNkSocksInfo& Socks() { return *static_cast<TNkSocksInfo*>(handler.TransparentProxy()); }
  void UseProxy(int port, TSocksVersion version, const std::string& user = "",
                const std::string& password = "") {
    Socks().SetHost("127.0.0.1");
    Socks().SetPort(port);
    Socks().SetVersion(version);
    // An empty user selects no authentication and clears the stored credentials, so a short
    // UseProxy call also undoes an earlier guarded setup.
    Socks().SetAuthentication(user.empty() ? saNoAuthentication : saUsernamePassword);
    Socks().SetUsername(user);
    Socks().SetPassword(password);
  }
  // GET /page.html from `host` (nginx's port) through the proxy; the body.
  std::string Fetch(const std::string& host = "127.0.0.1") {
    client.SetHost(host);
    client.SetPort(nginx.Port());
    client.Connect();
    // HTTP/1.0 makes the server close the connection after one response, which is what lets
    // ReadUntilClosed stand in for parsing a length.
    handler.WriteText("GET /page.html HTTP/1.0\r\nHost: " + host + "\r\n\r\n");
    const std::string answer = handler.ReadUntilClosed();
    client.Disconnect();
    // Without a blank line the whole answer is returned, so a failed comparison shows what
    // actually arrived.
    const size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? answer : answer.substr(body + 4);
  }

  nktest::NginxPeer nginx;
  TNkIOHandlerStack handler;
  TNkTCPClient client;
};

TEST_F(NkSocksPeersTest, MicrosocksWithAndWithoutPassword) {
  nktest::MicrosocksPeer open;
  ASSERT_TRUE(open.Start()) << open.Log();
  UseProxy(open.Port(), svSocks5);
  EXPECT_EQ(Fetch(), kPage);

  nktest::MicrosocksPeer guarded;
  ASSERT_TRUE(guarded.Start("joe", "secret")) << guarded.Log();
  UseProxy(guarded.Port(), svSocks5, "joe", "secret");
  EXPECT_EQ(Fetch(), kPage);
  UseProxy(guarded.Port(), svSocks5, "joe", "wrong");
  // A wrong password is turned down after the method was agreed, while offering no authentication
  // to a guarded proxy fails at method selection. The two cases raise different classes.
  EXPECT_EQ(Raised([&] { Fetch(); }), "ENkSocksAuthError");
  UseProxy(guarded.Port(), svSocks5);
  EXPECT_EQ(Raised([&] { Fetch(); }), "ENkSocksAuthMethodError");
}

TEST_F(NkSocksPeersTest, DanteSpeaksSocks4And5) {
  nktest::DantePeer dante;
  ASSERT_TRUE(dante.Start()) << dante.Log();
  // One proxy instance serves both versions; SCOPED_TRACE tags any failure with the version in
  // use.
  for (const TSocksVersion version : {svSocks4, svSocks5}) {
    SCOPED_TRACE(version);
    UseProxy(dante.Port(), version);
    EXPECT_EQ(Fetch(), kPage);
  }
  // A port nobody listens on: refused by the proxy, in each version's words.
  nktest::PlainSocket closed(false, -1);
  // The client targets the closed port directly, so it is the proxy that is refused. SOCKS5
  // reports a refused connection, while SOCKS4 can only report a failed request.
  client.SetHost("127.0.0.1");
  client.SetPort(closed.Port());
  UseProxy(dante.Port(), svSocks5);
  EXPECT_EQ(Raised([&] { client.Connect(); }), "ENkSocksServerConnectionRefusedError");
  UseProxy(dante.Port(), svSocks4);
  EXPECT_EQ(Raised([&] { client.Connect(); }), "ENkSocksRequestFailed");
}

TEST_F(NkSocksPeersTest, SshDynamicForwardingSpeaksSocks4AWithNames) {
  nktest::SshSocksPeer ssh;
  ASSERT_TRUE(ssh.Start()) << ssh.Log() << ssh.SshdLog();
  // SOCKS4A and SOCKS5 pass the name "localhost" to the proxy to resolve. SOCKS4 carries only an
  // address, so its step uses a literal IP.
  UseProxy(ssh.Port(), svSocks4A);
  EXPECT_EQ(Fetch("localhost"), kPage);
  UseProxy(ssh.Port(), svSocks5);
  EXPECT_EQ(Fetch("localhost"), kPage);
  UseProxy(ssh.Port(), svSocks4);
  EXPECT_EQ(Fetch("127.0.0.1"), kPage);
}

TEST_F(NkSocksPeersTest, DanteBindsAndRelaysDatagrams) {
  nktest::DantePeer dante;
  ASSERT_TRUE(dante.Start()) << dante.Log();
  UseProxy(dante.Port(), svSocks5);

  // BIND: dante listens for us; a plain socket connects to what it reports.
  Socks().RequestBind(&handler, "127.0.0.1", 0, Nk_IPv4);
  // After RequestBind, the handler's socket handle reports the address the proxy listens on for
  // us, not a local listener.
  TNkSocketHandle& binding = *handler.SocketHandle();
  ASSERT_FALSE(binding.IP().empty());
  ASSERT_GT(binding.Port(), 0);
  // With no visitor yet, a 50 ms wait must come back false rather than report an arrival too
  // early.
  EXPECT_FALSE(Socks().AwaitIncoming(&handler, 50));
  const int visitor = nktest::PlainConnect(binding.Port());
  ASSERT_NE(visitor, -1) << binding.IP() << ":" << binding.Port();
  // The visitor's connect produces the proxy's second reply; RemoteIP then names the visitor.
  ASSERT_TRUE(Socks().AwaitIncoming(&handler, 10000));
  EXPECT_EQ(binding.RemoteIP(), "127.0.0.1");
  ::send(visitor, "hello\n", 6, MSG_NOSIGNAL);
  EXPECT_EQ(handler.ReadLine("\n", 5000), "hello");
  ::close(visitor);
  // Ends the bound relay before the datagram part begins.
  handler.Close();

  // UDP ASSOCIATE: a datagram to a local echo and back.
  const int echo = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_storage address;
  // Port 0 lets the kernel choose a free port, which getsockname then reads back into address.
  socklen_t length = nktest::LoopbackAddress(false, 0, address);
  ASSERT_EQ(::bind(echo, reinterpret_cast<sockaddr*>(&address), length), 0);
  ::getsockname(echo, reinterpret_cast<sockaddr*>(&address), &length);
  const int echo_port = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  TNkSocketHandle datagrams;
  datagrams.Allocate(NkSock::kDatagram);
  // The association is opened first; SendRelayed then wraps the payload with the echo socket's
  // address and sends it to the relay.
  Socks().OpenDatagramRelay(datagrams, "127.0.0.1", echo_port, Nk_IPv4);
  Socks().SendRelayed(datagrams, "127.0.0.1", echo_port, TBytes{'p', 'i', 'n', 'g'}, Nk_IPv4);
  pollfd entry{echo, POLLIN, 0};
  // If nothing reaches the echo socket within 10 s, the relay dropped the datagram.
  ASSERT_EQ(::poll(&entry, 1, 10000), 1) << "nothing came through the relay";
  char block[64];
  sockaddr_storage sender;
  socklen_t sender_length = sizeof sender;
  const ssize_t got = ::recvfrom(echo, block, sizeof block, 0, reinterpret_cast<sockaddr*>(&sender),
                                 &sender_length);
  // The max keeps a -1 from recvfrom from becoming a huge size.
  EXPECT_EQ(std::string(block, static_cast<size_t>(std::max<ssize_t>(got, 0))), "ping");
  ::sendto(echo, "pong", 4, 0, reinterpret_cast<sockaddr*>(&sender), sender_length);
  TBytes buffer(16);
  std::string ip;
  int port = 0;
  // The buffer holds 16 bytes, but only the 4 payload bytes are counted. The relay header is
  // stripped, and ip and port name the echo socket, not the relay.
  EXPECT_EQ(Socks().ReceiveRelayed(datagrams, buffer, 10000, ip, port, Nk_IPv4), 4);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), "pong");
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(port, echo_port);
  Socks().CloseDatagramRelay(datagrams);
  ::close(echo);
}

}  // namespace

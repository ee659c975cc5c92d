/*
 * Exercises the socket side of TNkIOHandlerStack against a loopback listening peer. It covers how
 * host, port and default port turn into the destination text and back, the order of bind events
 * and status texts during Open, binding to a chosen local address and port range, and the Nagle
 * setting on a live socket and on a future one. It also covers reopening, opening with no host,
 * IPv6, and tunnelling through a transparent proxy. The fixture owns a SocketPeer and a handler,
 * and Target points the handler at the peer's port. After Open, the peer's Accept must succeed
 * before the connection is inspected.
 */
#include "NkIOHandlerSocket.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NkCustomTransparentProxy.h"
#include "NkException.h"
#include "NkHandlerTestPeer.h"
#include "NkIOHandlerStack.h"
#include "NkTestSupport.h"

namespace {

using nktest::SocketPeer;

TEST(NkIOHandlerSocketDestinationTest, ReadsHostAndPortUnlessDefault) {
  struct Case {
    std::string host;
    int port;
    int default_port;
    std::string destination;
  };
  const Case cases[] = {
      {"www.example.com", 8080, 0, "www.example.com:8080"},
      {"www.example.com", 0, 0, "www.example.com"},
      {"www.example.com", 80, 80, "www.example.com"},
      {"10.0.0.1", 81, 80, "10.0.0.1:81"},
  };
  for (const Case& c : cases) {
    // Labels any failure with the expected text, so the failing case can be found in the loop.
    SCOPED_TRACE(c.destination);
    TNkIOHandlerStack handler;
    handler.SetHost(c.host);
    handler.SetPort(c.port);
    handler.SetDefaultPort(c.default_port);
    EXPECT_EQ(handler.Destination(), c.destination);
  }
}

// SetDestination splits at the last colon, so "::1:8080" keeps "::1" as the host. The port " 81 "
// parses to 81. A non-numeric or empty port falls back to DefaultPort 80. Text with no colon
// changes nothing.
TEST(NkIOHandlerSocketDestinationTest, WritingSplitsAtTheLastColon) {
  struct Case {
    std::string text;
    std::string host;
    int port;
  };
  const Case cases[] = {
      {"www.example.com:8080", "www.example.com", 8080},
      {"www.example.com: 81 ", "www.example.com", 81},
      {"www.example.com:http", "www.example.com", 80},  // not a number: DefaultPort
      {"www.example.com:", "www.example.com", 80},
      {"::1:8080", "::1", 8080},
      {"no-colon", "old", 7},  // no change
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TNkIOHandlerStack handler;
    // The default port and the "old"/7 values are set before each call, so the fallback case and
    // the no-change case can be told apart.
    handler.SetDefaultPort(80);
    handler.SetHost("old");
    handler.SetPort(7);
    handler.SetDestination(c.text);
    EXPECT_EQ(handler.Host(), c.host);
    EXPECT_EQ(handler.Port(), c.port);
  }
}

class NkIOHandlerSocketTest : public ::testing::Test {
 protected:
  // The host defaults to the numeric loopback address; passing a name instead makes Open resolve
  // it first.
  void Target(TNkIOHandlerSocket& h, const std::string& host = "127.0.0.1") {
    h.SetHost(host);
    h.SetPort(peer.Port());
  }
  // The listening end that each fixture test connects to and then accepts on.
  SocketPeer peer;
  TNkIOHandlerStack handler;
};

TEST_F(NkIOHandlerSocketTest, ConnectFiresItsEventsAndStatusesInOrder) {
  std::vector<std::string> log;
  handler.OnBeforeBind = [&](TObject*) {
    log.push_back(std::string("before bind, socket ") +
                  (handler.SocketAllocated() ? "held" : "none"));
  };
  handler.OnSocketCreated = [&](TObject*) { log.push_back("socket created"); };
  handler.OnAfterBind = [&](TObject*) {
    log.push_back("after bind, port " +
                  std::string(handler.SocketHandle()->Port() != 0 ? "set" : "none"));
  };
  handler.OnStatus = [&](TObject* sender, TNkStatus, const std::string& text) {
    EXPECT_EQ(sender, &handler);
    log.push_back(text);
  };
  Target(handler, "localhost");
  handler.Open();
  ASSERT_TRUE(peer.Accept());
  EXPECT_EQ(log, (std::vector<std::string>{"before bind, socket none", "socket created",
                                           "after bind, port set",
                                           "Resolving hostname localhost.",
                                           "Connecting to 127.0.0.1."}));
  EXPECT_TRUE(handler.IsOpen());
  EXPECT_TRUE(handler.Connected());
  // Both ends agree: the handler's remote port is the peer's listening port, and its local port is
  // the remote port the peer sees.
  EXPECT_EQ(handler.SocketHandle()->RemotePort(), peer.Port());
  EXPECT_EQ(handler.SocketHandle()->Port(), peer.RemotePort());
}

TEST_F(NkIOHandlerSocketTest, BindsTheLocalAddressAndPortRangeAsked) {
  int free_port;
  {
    // The probe socket is closed when this block ends, so its port number can be handed to the
    // handler as both the low and the high bound.
    nktest::PlainSocket probe(false, -1);
    free_port = probe.Port();
  }
  handler.SetBoundIP("127.0.0.1");
  // With low equal to high, the range holds one port, so the bound port must be exactly free_port.
  handler.SetBoundPortLow(free_port);
  handler.SetBoundPortHigh(free_port);
  Target(handler);
  handler.Open();
  ASSERT_TRUE(peer.Accept());
  EXPECT_EQ(handler.SocketHandle()->IP(), "127.0.0.1");
  EXPECT_EQ(handler.SocketHandle()->Port(), free_port);
  EXPECT_EQ(peer.RemotePort(), free_port);
}

// By default UseNagle is true, so the no-delay option reads 0. Toggling it on an open socket
// changes the option at once. After Close the value is only stored, and OnAfterBind on the next
// Open already sees it applied.
TEST_F(NkIOHandlerSocketTest, UseNagleSetsNoDelayAtOnceOrAfterBinding) {
  EXPECT_TRUE(handler.UseNagle());
  Target(handler);
  handler.Open();
  const int socket = handler.SocketHandle()->NativeHandle();
  EXPECT_EQ(nktest::NoDelayOption(socket), 0);
  handler.SetUseNagle(false);
  EXPECT_NE(nktest::NoDelayOption(socket), 0);
  handler.SetUseNagle(true);
  EXPECT_EQ(nktest::NoDelayOption(socket), 0);
  handler.Close();
  handler.SetUseNagle(false);  // no socket: only remembered

  // -1 means OnAfterBind never ran, which the second check tells apart from an option value of 0.
  int seen_after_bind = -1;
  handler.OnAfterBind = [&](TObject*) {
    seen_after_bind = nktest::NoDelayOption(handler.SocketHandle()->NativeHandle());
  };
  handler.Open();
  EXPECT_NE(seen_after_bind, 0);
  EXPECT_NE(seen_after_bind, -1);
}

TEST_F(NkIOHandlerSocketTest, ReopeningStartsAFreshConnection) {
  Target(handler);
  handler.Open();
  ASSERT_TRUE(peer.Accept());
  peer.Send("stale\n");
  ASSERT_EQ(handler.ReadLine("\n", 5000), "stale");
  peer.Send("unread");
  // Polls until "unread" sits in the handler's input buffer without being consumed, so Close has
  // held input to keep.
  ASSERT_TRUE(nktest::WaitUntil([&] {
    handler.FillFromSource(false, 100, false);
    return !handler.InputIsEmpty();
  }));
  TNkSocketHandle* socket = handler.SocketHandle();
  handler.Close();
  EXPECT_FALSE(handler.SocketAllocated());
  EXPECT_TRUE(handler.Connected()) << "unread input keeps it connected";

  // The second Open reuses the handle object but drops the bytes held from the first connection,
  // so only the new peer's data is read.
  handler.Open();
  ASSERT_TRUE(peer.Accept());
  EXPECT_EQ(handler.SocketHandle(), socket) << "the handle object is reused";
  EXPECT_TRUE(handler.InputIsEmpty()) << "held bytes of the old connection are gone";
  peer.Send("fresh\n");
  EXPECT_EQ(handler.ReadLine("\n", 5000), "fresh");
}

// With no host set, Open marks the handler open and creates the handle object, but allocates no
// socket and makes no connection.
TEST_F(NkIOHandlerSocketTest, WithoutHostOpenOnlyPrepares) {
  handler.Open();
  EXPECT_TRUE(handler.IsOpen());
  ASSERT_NE(handler.SocketHandle(), nullptr);
  EXPECT_FALSE(handler.SocketAllocated());
  EXPECT_FALSE(handler.Connected());
}

// Skipped when ::1 is unavailable. Otherwise it connects to a PlainSocket listener with IPv6
// selected, and reads a line written straight to the accepted descriptor.
TEST_F(NkIOHandlerSocketTest, ConnectsOverIPv6) {
  if (!nktest::HasIPv6Loopback()) {
    GTEST_SKIP() << "no IPv6 loopback";
  }
  nktest::PlainSocket listener(true);
  handler.SetIPVersion(Nk_IPv6);
  handler.SetHost("::1");
  handler.SetPort(listener.Port());
  handler.Open();
  const int accepted = listener.Accept();
  ASSERT_NE(accepted, -1);
  ::send(accepted, "six\n", 4, MSG_NOSIGNAL);
  EXPECT_EQ(handler.ReadLine("\n", 5000), "six");
  ::close(accepted);
}

// A proxy that asks for the tunnel with one line and expects "OK" back.
class TLineProxy : public TNkCustomTransparentProxy {
 public:
  using TNkCustomTransparentProxy::TNkCustomTransparentProxy;
  // Gives a copy of the same class with the given owner.
  std::unique_ptr<TNkCustomTransparentProxy> NewOfSameClass(TComponent* owner) const override {
    return std::make_unique<TLineProxy>(owner);
  }
  // Reports the public flag, so a test can turn the proxy off while it stays attached to the
  // handler.
  bool IsEnabled() const override { return enabled; }
  bool enabled = true;

 protected:
  // Runs over the connection already made to the proxy. It names the final host and port, then
  // requires exactly "OK" within 5000 ms, and any other line throws "tunnel refused".
  void NegotiateTunnel(TNkIOHandler* handler, const std::string& host, int port,
                       TNkIPVersion) override {
    handler->WriteLine("CONNECT " + host + ":" + std::to_string(port));
    ENkException::ThrowIf(handler->ReadLine("\n", 5000) != "OK", "tunnel refused");
  }
};

// With the proxy enabled, Open connects to the proxy's address and sends it "CONNECT
// localhost:8080". No resolving status appears for the handler's own host "localhost", only
// hsConnecting.
TEST_F(NkIOHandlerSocketTest, ConnectsThroughAnEnabledProxy) {
  TComponent owner(nullptr);  // a proxy with an owner is referenced, not copied
  TLineProxy proxy(&owner);
  proxy.SetHost("127.0.0.1");
  proxy.SetPort(peer.Port());
  handler.SetTransparentProxy(&proxy);
  handler.SetHost("localhost");
  handler.SetPort(8080);
  std::vector<TNkStatus> statuses;
  handler.OnStatus = [&](TObject*, TNkStatus status, const std::string&) {
    statuses.push_back(status);
  };
  std::string request;
  // The proxy side runs on its own thread, because Open blocks in NegotiateTunnel until the "OK"
  // reply arrives.
  std::thread proxy_side([&] {
    if (peer.Accept()) {
      request = peer.ReceiveLine();
      peer.Send("OK\r\n");
    }
  });
  handler.Open();
  proxy_side.join();
  EXPECT_EQ(request, "CONNECT localhost:8080");
  EXPECT_EQ(statuses, std::vector<TNkStatus>{hsConnecting}) << "only the proxy's address is used";

  // The disabled proxy stays attached, yet Open now connects straight to the handler's own host
  // and port.
  proxy.enabled = false;
  handler.SetHost("127.0.0.1");
  handler.SetPort(peer.Port());
  handler.Open();
  ASSERT_TRUE(peer.Accept());
  peer.Send("direct\n");
  EXPECT_EQ(handler.ReadLine("\n", 5000), "direct");
}

// Once the proxy object is destroyed, the handler stops referring to it, and TransparentProxy
// hands back a default proxy that is not enabled.
TEST_F(NkIOHandlerSocketTest, ADestroyedProxyIsForgotten) {
  TComponent owner(nullptr);
  auto proxy = std::make_unique<TLineProxy>(&owner);
  handler.SetTransparentProxy(proxy.get());
  proxy.reset();
  EXPECT_FALSE(handler.TransparentProxy()->IsEnabled()) << "a fresh default proxy";
}

}  // namespace

/*
 * Tests the SOCKS client against real bytes on the wire. Most cases point a TNkIOHandlerStack's
 * own TNkSocksInfo at a ScriptedSocksPeer, open the handler, then compare what the peer received
 * with the expected requests and check what the handler reads after the reply. Refusals are
 * compared as exception class and message through Raised. Length limits use a feed handler that
 * records writes, so nothing touches the network. Further tests cover chain links, Assign, how the
 * handler owns or references its proxy, BIND replies, and UDP ASSOCIATE with a plain UDP socket
 * acting as the relay.
 */
#include "NkSocksInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "NkException.h"
#include "NkFeedIOHandler.h"
#include "NkIOHandlerStack.h"
#include "NkScriptedSocksPeer.h"
#include "NkSocketHandle.h"
#include "NkTestSupport.h"

namespace {

using nktest::ScriptedSocksPeer;
using nktest::Wire;
using Steps = std::vector<ScriptedSocksPeer::Step>;

// The class name and message of what `action` raised; empty when nothing.
template <class Action>
std::pair<std::string, std::string> Raised(Action action) {
  // Only exceptions derived from Exception become a pair; any other kind propagates and fails the
  // test. An action that returns normally yields two empty strings, which the cases with no
  // expected exception compare against.
  try {
    action();
  } catch (const Exception& e) {
    // typeid of the caught reference names the thrown subclass, so each case checks the exact
    // class and not just the base.
    return {NkTypeName(typeid(e)), e.Message()};
  }
  return {};
}

// Byte-for-byte conversions, so payloads can be compared with string literals.
std::string Text(const TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
TBytes Bytes(const std::string& text) { return TBytes(text.begin(), text.end()); }

// Everything a script expects from the client, in order.
std::string AllExpected(const Steps& steps) {
  // Received() concatenates what every step got, so comparing it with this sum also catches a
  // client that stopped partway through a step.
  std::string all;
  for (const auto& step : steps) {
    all += step.expect;
  }
  return all;
}

// The SOCKS 5 choice of "no authentication", and a success reply with an
// IPv4 address.
const std::string kNoAuth = Wire({5, 0});
const std::string kGranted5 = Wire({5, 0, 0, 1, 127, 0, 0, 1, 0, 80});
// SOCKS 4 grant: a zero version byte, status 90, then a zeroed port and address; eight bytes in
// all.
const std::string kGranted4 = Wire({0, 90, 0, 0, 0, 0, 0, 0});

// A socket handler whose proxy (its own TNkSocksInfo, made on first read)
// points at a scripted peer.
class NkSocksInfoTest : public ::testing::Test {
 protected:
  // Bounds every handler read, so a script that stops short makes a test fail instead of hang.
  NkSocksInfoTest() { handler.SetReadTimeout(10000); }

  // The cast holds because the handler's default proxy is a TNkSocksInfo, which
  // NkSocksHandlerSettingTest checks by ClassName.
  TNkSocksInfo& Socks() { return *static_cast<TNkSocksInfo*>(handler.TransparentProxy()); }
  // Only the proxy's address changes per test; the version decides which protocol Open speaks to
  // the peer.
  void UseProxy(const ScriptedSocksPeer& peer, TSocksVersion version) {
    Socks().SetVersion(version);
    Socks().SetHost("127.0.0.1");
    Socks().SetPort(peer.Port());
  }
  // Host and port are the target carried inside the SOCKS request; the socket itself connects to
  // the proxy.
  void ConnectTo(const std::string& host, int port) {
    handler.SetHost(host);
    handler.SetPort(port);
    handler.Open();
  }

  TNkIOHandlerStack handler;
};

TEST_F(NkSocksInfoTest, Socks5ConnectSendsTheOfferThenTheRequest) {
  ScriptedSocksPeer peer({{Wire({5, 1, 0}), kNoAuth},
                          {Wire({5, 1, 0, 1, 10, 1, 2, 3, 0, 80}), kGranted5 + "hello\n"}});
  UseProxy(peer, svSocks5);
  ConnectTo("10.1.2.3", 80);  // only named to the scripted peer; nothing goes there
  // "hello" is read only if the client took exactly the ten reply bytes and left the rest in the
  // handler's input.
  EXPECT_EQ(handler.ReadLine("\n", 5000), "hello")
      << "the tunnel carries the bytes after the reply";
  EXPECT_EQ(peer.Received(), Wire({5, 1, 0, 5, 1, 0, 1, 10, 1, 2, 3, 0, 80}));
  // The socket's peer is the scripted proxy's port, not the target named in the request.
  EXPECT_EQ(handler.SocketHandle()->RemotePort(), peer.Port());
}

TEST_F(NkSocksInfoTest, RequestsCarryTheTargetAsEachVersionWantsIt) {
  struct Case {
    const char* name;
    TSocksVersion version;
    TSocksAuthentication authentication;
    std::string user;
    std::string host;
    int port;
    Steps steps;  // the last reply is followed by "ok\n" from the target
  };
  // The IPv6 bound address makes the reply 22 bytes, with port 1, 0 = 256; the name reply's length
  // byte 10 tells the client where "relay.test" ends. The client must consume either reply exactly
  // before "ok\n" starts.
  const std::string ipv6_reply =
      Wire({5, 0, 0, 4, 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 1, 0});
  const std::string name_reply = Wire({5, 0, 0, 3, 10}) + "relay.test" + Wire({0, 80});
  const Case cases[] = {
      {"socks4 address", svSocks4, saNoAuthentication, "joe", "127.0.0.1", 8080,
       {{Wire({4, 1, 0x1f, 0x90, 127, 0, 0, 1}) + "joe" + Wire({0}), kGranted4}}},
      {"socks4 resolves localhost itself", svSocks4, saNoAuthentication, "", "localhost", 80,
       {{Wire({4, 1, 0, 80, 127, 0, 0, 1, 0}), kGranted4}}},
      {"socks4a passes the name on", svSocks4A, saNoAuthentication, "joe", "target.test", 443,
       {{Wire({4, 1, 1, 187, 0, 0, 0, 1}) + "joe" + Wire({0}) + "target.test" + Wire({0}),
         kGranted4}}},
      {"socks5 IPv6, IPv6 reply", svSocks5, saNoAuthentication, "", "::1", 22,
       {{Wire({5, 1, 0}), kNoAuth},
        {Wire({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 22}), ipv6_reply}}},
      {"socks5 name, name reply", svSocks5, saNoAuthentication, "", "target.test", 80,
       {{Wire({5, 1, 0}), kNoAuth},
        {Wire({5, 1, 0, 3, 11}) + "target.test" + Wire({0, 80}), name_reply}}},
      {"socks5 user and password", svSocks5, saUsernamePassword, "joe", "10.1.2.3", 80,
       {{Wire({5, 1, 2}), Wire({5, 2})},
        {Wire({1, 3}) + "joe" + Wire({6}) + "secret", Wire({1, 0})},
        {Wire({5, 1, 0, 1, 10, 1, 2, 3, 0, 80}), kGranted5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, so appending "ok\n" to the last reply leaves the case table unchanged; that line
    // proves the reply's length was read exactly.
    Steps steps = c.steps;
    steps.back().reply += "ok\n";
    ScriptedSocksPeer peer(steps);
    UseProxy(peer, c.version);
    Socks().SetAuthentication(c.authentication);
    Socks().SetUsername(c.user);
    Socks().SetPassword("secret");
    ConnectTo(c.host, c.port);
    EXPECT_EQ(handler.ReadLine("\n", 5000), "ok");
    EXPECT_EQ(peer.Received(), AllExpected(steps));
    // The fixture's handler is reused, so each case closes it before the next Open.
    handler.Close();
  }
}

TEST_F(NkSocksInfoTest, EveryRefusalRaisesItsOwnClass) {
  struct Case {
    std::string name;
    TSocksVersion version;
    TSocksAuthentication authentication;
    Steps steps;
    std::string exception;
    std::string message;
  };
  const std::string offer = Wire({5, 1, 0});
  const std::string request = Wire({5, 1, 0, 1, 127, 0, 0, 1, 0, 80});
  const std::string request4 = Wire({4, 1, 0, 80, 127, 0, 0, 1, 0});
  std::vector<Case> cases = {
      {"no acceptable method", svSocks5, saNoAuthentication, {{offer, Wire({5, 255})}},
       "ENkSocksAuthMethodError", "Invalid socks authentication method."},
      {"another method than offered", svSocks5, saNoAuthentication, {{offer, Wire({5, 2})}},
       "ENkSocksAuthMethodError", "Invalid socks authentication method."},
      {"password refused", svSocks5, saUsernamePassword,
       {{Wire({5, 1, 2}), Wire({5, 2})}, {Wire({1, 0, 0}), Wire({1, 1})}},
       "ENkSocksAuthError", "Authentication error to socks server."},
      {"no answer to the offer", svSocks5, saNoAuthentication, {{offer, "", true}},
       "ENkSocksServerRespondError", "Socks server did not respond."},
      {"reply cut short", svSocks5, saNoAuthentication,
       {{offer, kNoAuth}, {request, Wire({5, 0, 0}), true}},
       "ENkSocksServerRespondError", "Socks server did not respond."},
      {"address cut short", svSocks5, saNoAuthentication,
       {{offer, kNoAuth}, {request, Wire({5, 0, 0, 1, 127, 0}), true}},
       "ENkSocksServerRespondError", "Socks server did not respond."},
      {"unknown address type", svSocks5, saNoAuthentication,
       {{offer, kNoAuth}, {request, Wire({5, 0, 0, 9, 1, 2, 3, 4, 5, 6, 7, 8})}},
       "ENkSocksServerAddressError", "Address type not supported."},
      {"socks4 status 91", svSocks4, saNoAuthentication,
       {{request4, Wire({0, 91, 0, 0, 0, 0, 0, 0})}},
       "ENkSocksRequestFailed", "Request rejected or failed."},
      {"socks4 status 92", svSocks4, saNoAuthentication,
       {{request4, Wire({0, 92, 0, 0, 0, 0, 0, 0})}},
       "ENkSocksRequestServerFailed", "Request rejected because SOCKS server cannot connect."},
      {"socks4 status 93", svSocks4, saNoAuthentication,
       {{request4, Wire({0, 93, 0, 0, 0, 0, 0, 0})}},
       "ENkSocksRequestIdentFailed",
       "Request rejected because the client program and identd report different user-ids."},
      {"socks4 status 94", svSocks4, saNoAuthentication,
       {{request4, Wire({0, 94, 0, 0, 0, 0, 0, 0})}},
       "ENkSocksUnknownError", "Unknown socks error."},
      {"socks4 reply cut short", svSocks4A, saNoAuthentication,
       {{Wire({4, 1, 0, 80, 0, 0, 0, 1, 0}) + "127.0.0.1" + Wire({0}), Wire({0, 90, 0}), true}},
       "ENkConnClosedGracefully", "Connection Closed Gracefully."},
  };
  // SOCKS 5 reply codes 1 to 8 as the protocol defines them, in order; code 9 is outside that set
  // and maps to the unknown error.
  const std::pair<const char*, const char*> codes[] = {
      {"ENkSocksServerGeneralError", "General SOCKS server failure."},
      {"ENkSocksServerPermissionError", "Connection not allowed by ruleset."},
      {"ENkSocksServerNetUnreachableError", "Network unreachable."},
      {"ENkSocksServerHostUnreachableError", "Host unreachable."},
      {"ENkSocksServerConnectionRefusedError", "Connection refused."},
      {"ENkSocksServerTTLExpiredError", "TTL expired."},
      {"ENkSocksServerCommandError", "Command not supported."},
      {"ENkSocksServerAddressError", "Address type not supported."},
      {"ENkSocksUnknownError", "Unknown socks error."},
  };
  // Code n picks codes[n - 1]; for example, code 7 gives ENkSocksServerCommandError.
  for (int code = 1; code <= 9; ++code) {
    cases.push_back({"reply code " + std::to_string(code), svSocks5, saNoAuthentication,
                     {{offer, kNoAuth}, {request, Wire({5, code, 0, 1, 0, 0, 0, 0, 0, 0})}},
                     codes[code - 1].first, codes[code - 1].second});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSocksPeer peer(c.steps);
    UseProxy(peer, c.version);
    Socks().SetAuthentication(c.authentication);
    EXPECT_EQ(Raised([&] { ConnectTo("127.0.0.1", 80); }),
              std::make_pair(c.exception, c.message));
    EXPECT_TRUE(handler.InputIsEmpty()) << "the rest of a refusal is not the target's data";
    // The client sent all of each step's bytes and nothing more before giving up.
    EXPECT_EQ(peer.Received(), AllExpected(c.steps));
    handler.Close();
  }
}

// Uses a feed handler with replies queued in advance, so the limits are checked without any socket
// and refusals can be shown to write nothing.
TEST(NkSocksInfoLimitsTest, NothingIsSentForWhatCannotBeCarried) {
  struct Case {
    const char* name;
    TSocksVersion version;
    TSocksAuthentication authentication;
    std::string user;
    std::string host;
    std::string exception;  // empty: the request goes out
  };
  // One byte over each constant must be refused before anything is written.
  const std::string name248(TNkSocksInfo::kMaxHostNameLength, 'a');
  const std::string user255(TNkSocksInfo::kMaxCredentialLength, 'u');
  const Case cases[] = {
      {"no socks", svNoSocks, saNoAuthentication, "", "target.test", ""},
      {"248-character name", svSocks5, saNoAuthentication, "", name248, ""},
      {"249-character name", svSocks5, saNoAuthentication, "", name248 + "a",
       "ENkSocksServerAddressError"},
      {"255-byte user name", svSocks5, saUsernamePassword, user255, "10.1.2.3", ""},
      {"256-byte user name", svSocks5, saUsernamePassword, user255 + "u", "10.1.2.3",
       "ENkSocksAuthError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nktest::TFeedIOHandler handler;
    handler.Open();
    // For the password method, 5, 2 picks method 2 and 1, 0 is the sub-negotiation success;
    // kGranted5 then answers the request.
    handler.Feed(c.authentication == saUsernamePassword ? Wire({5, 2, 1, 0}) : kNoAuth);
    handler.Feed(kGranted5);
    TNkSocksInfo socks;
    socks.SetVersion(c.version);
    socks.SetAuthentication(c.authentication);
    socks.SetUsername(c.user);
    EXPECT_EQ(Raised([&] { socks.NegotiateTunnel(&handler, c.host, 80, Nk_IPv4); }).first,
              c.exception);
    // A refused case and a disabled proxy both leave the handler untouched: nothing sent and fills
    // still 0.
    if (!c.exception.empty() || c.version == svNoSocks) {
      EXPECT_TRUE(handler.sent.empty());
      EXPECT_EQ(handler.fills, 0);
    } else {
      EXPECT_EQ(handler.sent.back().size(), c.host.size() < 16 ? 10u : 255u)
          << "the whole name goes out";
    }
  }
}

TEST_F(NkSocksInfoTest, ChainedProxiesAreAskedInTurn) {
  TNkSocksInfo second;
  second.SetVersion(svSocks4A);
  second.SetHost("proxy2.test");
  second.SetPort(1081);
  // One connection carries both hops: the SOCKS 5 proxy is asked to CONNECT to proxy2.test port 4,
  // 57 = 4 × 256 + 57 = 1081, then the SOCKS 4A request for the target goes through that tunnel.
  ScriptedSocksPeer peer(
      {{Wire({5, 1, 0}), kNoAuth},
       {Wire({5, 1, 0, 3, 11}) + "proxy2.test" + Wire({4, 57}), kGranted5},
       {Wire({4, 1, 0, 80, 0, 0, 0, 1, 0}) + "target.test" + Wire({0}), kGranted4 + "end\n"}});
  UseProxy(peer, svSocks5);
  Socks().SetChainedProxy(&second);
  ConnectTo("target.test", 80);
  EXPECT_EQ(handler.ReadLine("\n", 5000), "end");
  EXPECT_EQ(peer.Received(), Wire({5, 1, 0, 5, 1, 0, 3, 11}) + "proxy2.test" +
                                 Wire({4, 57, 4, 1, 0, 80, 0, 0, 0, 1, 0}) + "target.test" +
                                 Wire({0}));
  handler.Close();

  // The chain link set earlier is still in place; only the second proxy's version changes, so the
  // first proxy connects straight to the target.
  second.SetVersion(svNoSocks);  // a disabled chained proxy is passed by
  ScriptedSocksPeer direct({{Wire({5, 1, 0}), kNoAuth},
                            {Wire({5, 1, 0, 3, 11}) + "target.test" + Wire({0, 80}), kGranted5}});
  UseProxy(direct, svSocks5);
  ConnectTo("target.test", 80);
  EXPECT_EQ(direct.Received(), Wire({5, 1, 0, 5, 1, 0, 3, 11}) + "target.test" + Wire({0, 80}));
}

TEST(NkSocksChainTest, ACircleIsRefusedAndADestroyedLinkForgotten) {
  TNkSocksInfo first;
  TNkSocksInfo second;
  const std::string circular = "TNkSocksInfo: Circular links are not allowed";
  // A proxy linked to itself is the smallest circle.
  EXPECT_EQ(Raised([&] { first.SetChainedProxy(&first); }),
            std::make_pair(std::string("ENkTransparentProxyCircularLink"), circular));
  first.SetChainedProxy(&second);
  // This link would make first → second → first.
  EXPECT_EQ(Raised([&] { second.SetChainedProxy(&first); }).first,
            "ENkTransparentProxyCircularLink");
  EXPECT_EQ(second.ChainedProxy(), nullptr) << "the refused link is not kept";
  {
    TNkSocksInfo third;
    second.SetChainedProxy(&third);
    // This link would close first → second → third → first.
    EXPECT_EQ(Raised([&] { third.SetChainedProxy(&first); }).first,
              "ENkTransparentProxyCircularLink");
  }
  // Destroying third at the end of the block cleared second's link to it, while first's link to
  // second stays.
  EXPECT_EQ(second.ChainedProxy(), nullptr);
  EXPECT_EQ(first.ChainedProxy(), &second);
}

TEST(NkSocksAssignTest, CopiesTheSettingsButNotTheChain) {
  TNkSocksInfo source;
  TNkSocksInfo chained;
  source.SetHost("proxy.test");
  source.SetPort(1090);
  source.SetIPVersion(Nk_IPv6);
  source.SetUsername("joe");
  source.SetPassword("secret");
  source.SetAuthentication(saUsernamePassword);
  source.SetVersion(svSocks4A);
  source.SetChainedProxy(&chained);
  TNkSocksInfo copy;
  copy.Assign(source);
  EXPECT_EQ(copy.Host(), "proxy.test");
  EXPECT_EQ(copy.Port(), 1090);
  EXPECT_EQ(copy.IPVersion(), Nk_IPv6);
  EXPECT_EQ(copy.Username(), "joe");
  EXPECT_EQ(copy.Password(), "secret");
  EXPECT_EQ(copy.Authentication(), saUsernamePassword);
  EXPECT_EQ(copy.Version(), svSocks4A);
  // Every setting is copied except the chain link.
  EXPECT_EQ(copy.ChainedProxy(), nullptr);
  TNkSocksInfo defaults;
  // A fresh TNkSocksInfo uses port 1080 and is not enabled.
  EXPECT_EQ(defaults.Port(), 1080);
  EXPECT_FALSE(defaults.IsEnabled());
}

TEST(NkSocksHandlerSettingTest, OwnsWhatHasNoOwnerAndReferencesTheRest) {
  TNkIOHandlerStack handler;
  // First read: a default proxy of the handler's own.
  TNkCustomTransparentProxy* made = handler.TransparentProxy();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->ClassName(), "TNkSocksInfo");
  EXPECT_FALSE(made->IsEnabled());
  EXPECT_EQ(made->Owner(), &handler);
  EXPECT_EQ(handler.TransparentProxy(), made) << "made once";

  // Without an owner: copied into one the handler owns.
  TNkSocksInfo loose;
  loose.SetVersion(svSocks5);
  loose.SetHost("proxy.test");
  handler.SetTransparentProxy(&loose);
  auto* copy = static_cast<TNkSocksInfo*>(handler.TransparentProxy());
  EXPECT_NE(copy, &loose);
  EXPECT_EQ(copy->Owner(), &handler);
  EXPECT_EQ(copy->Version(), svSocks5);
  EXPECT_EQ(copy->Host(), "proxy.test");
  // The copy is the handler's only component, so the default made on the first read was freed when
  // it was replaced.
  EXPECT_EQ(handler.ComponentCount(), 1) << "the first default proxy was freed";

  // With an owner: referenced; the owned copy is freed; a destroyed one forgotten.
  TComponent owner(nullptr);
  auto owned = std::make_unique<TNkSocksInfo>(&owner);
  handler.SetTransparentProxy(owned.get());
  EXPECT_EQ(handler.TransparentProxy(), owned.get());
  // Referencing a proxy that has its own owner frees the handler's copy, leaving it with no
  // components.
  EXPECT_EQ(handler.ComponentCount(), 0);
  owned.reset();
  // After the referenced proxy is destroyed, the next read yields a disabled default instead of a
  // dangling pointer.
  EXPECT_FALSE(handler.TransparentProxy()->IsEnabled()) << "a new default after the loss";

  handler.SetTransparentProxy(nullptr);
  EXPECT_EQ(handler.ComponentCount(), 0);
}

// A proxy that only opens tunnels, to see what the base refuses.
class TTunnelOnlyProxy : public TNkCustomTransparentProxy {
 public:
  using TNkCustomTransparentProxy::TNkCustomTransparentProxy;
  // Overrides only what a concrete, enabled proxy needs; the datagram and bind operations come
  // from the base.
  std::unique_ptr<TNkCustomTransparentProxy> NewOfSameClass(TComponent* owner) const override {
    return std::make_unique<TTunnelOnlyProxy>(owner);
  }
  bool IsEnabled() const override { return true; }
  void NegotiateTunnel(TNkIOHandler*, const std::string&, int, TNkIPVersion) override {}
};

TEST(NkSocksRefusedOperationsTest, BaseAndSocks4RefuseWhatTheyCannotDo) {
  TNkSocketHandle handle;
  TBytes bytes(8);
  std::string ip;
  int port = 0;
  nktest::TFeedIOHandler handler;
  TTunnelOnlyProxy base;
  TNkSocksInfo socks4;
  socks4.SetVersion(svSocks4);
  TNkSocksInfo disabled;
  struct Case {
    const char* name;
    TNkCustomTransparentProxy* proxy;
    std::string udp;   // what the datagram operations raise
    std::string bind;  // what RequestBind and AwaitIncoming raise
  };
  // An empty class means the call returns without raising. SOCKS 4 supports BIND, so its bind
  // calls are skipped here, since they would need a peer; a disabled proxy raises nothing at all.
  const Case cases[] = {
      {"base", &base, "ENkTransparentProxyUDPNotSupported", "ENkTransparentProxyCantBind"},
      {"socks4", &socks4, "ENkSocksUDPNotSupportedBySOCKSVersion", ""},
      {"no socks", &disabled, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNkCustomTransparentProxy& p = *c.proxy;
    EXPECT_EQ(Raised([&] { p.OpenDatagramRelay(handle, "10.1.2.3", 53, Nk_IPv4); }).first, c.udp);
    EXPECT_EQ(Raised([&] { p.SendRelayed(handle, "10.1.2.3", 53, bytes, Nk_IPv4); }).first, c.udp);
    EXPECT_EQ(Raised([&] { p.ReceiveRelayed(handle, bytes, 0, ip, port, Nk_IPv4); }).first, c.udp);
    EXPECT_EQ(Raised([&] { p.CloseDatagramRelay(handle); }).first, c.udp);
    if (c.proxy != &socks4) {
      EXPECT_EQ(Raised([&] { p.RequestBind(&handler, "10.1.2.3", 21, Nk_IPv4); }).first, c.bind);
      // EXPECT_FALSE runs only when AwaitIncoming returns instead of raising.
      EXPECT_EQ(Raised([&] { EXPECT_FALSE(p.AwaitIncoming(&handler, 0)); }).first, c.bind);
    }
  }
  // No refused or disabled operation wrote to the handler.
  EXPECT_TRUE(handler.sent.empty());
}

// ---- BIND ----------------------------------------------------------------------------

TEST_F(NkSocksInfoTest, Socks5BindGivesTheListeningAddressThenThePeer) {
  ScriptedSocksPeer peer({{Wire({5, 1, 0}), kNoAuth},
                          {Wire({5, 2, 0, 1, 127, 0, 0, 5, 0x0f, 0xa0}),
                           Wire({5, 0, 0, 1, 127, 0, 0, 9, 0x15, 0xb3})},
                          {"", Wire({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2,
                                     0x17, 0x70}) + "data\n", false, true}});
  UseProxy(peer, svSocks5);
  handler.SetHost("target.test");
  handler.SetPort(21);
  Socks().RequestBind(&handler, "127.0.0.5", 4000, Nk_IPv4);
  // The first reply sets the handle's local address, which is where the proxy listens.
  EXPECT_EQ(handler.SocketHandle()->IP(), "127.0.0.9");
  EXPECT_EQ(handler.SocketHandle()->Port(), 5555);
  EXPECT_EQ(handler.Host(), "target.test") << "the handler's own settings stay";
  EXPECT_EQ(handler.Port(), 21);
  // The gated reply has not been sent, so a 50-unit wait returns false.
  EXPECT_FALSE(Socks().AwaitIncoming(&handler, 50)) << "nobody came yet";
  peer.Release();
  EXPECT_TRUE(Socks().AwaitIncoming(&handler, 10000));
  // The IPv6 peer address comes back in this uncompressed form.
  EXPECT_EQ(handler.SocketHandle()->RemoteIP(), "0:0:0:0:0:0:0:2");
  EXPECT_EQ(handler.SocketHandle()->RemotePort(), 6000);
  EXPECT_EQ(handler.SocketHandle()->IPVersion(), Nk_IPv6);
  EXPECT_EQ(handler.ReadLine("\n", 5000), "data");
}

TEST_F(NkSocksInfoTest, BindRepliesThatCameTogetherAreBothRead) {
  struct Case {
    const char* name;
    TSocksVersion version;
    Steps steps;
  };
  const Case cases[] = {
      {"socks4",
       svSocks4,
       {{Wire({4, 2, 0x0f, 0xa0, 127, 0, 0, 5, 0}),
         Wire({0, 90, 0x15, 0xb3, 127, 0, 0, 9}) + Wire({0, 90, 0x17, 0x70, 127, 0, 0, 7}) +
             "data\n"}}},
      {"socks5, named peer",
       svSocks5,
       {{Wire({5, 1, 0}), kNoAuth},
        {Wire({5, 2, 0, 1, 127, 0, 0, 5, 0x0f, 0xa0}),
         Wire({5, 0, 0, 1, 127, 0, 0, 9, 0x15, 0xb3}) + Wire({5, 0, 0, 3, 9}) + "localhost" +
             Wire({0x17, 0x70}) + "data\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSocksPeer peer(c.steps);
    UseProxy(peer, c.version);
    Socks().RequestBind(&handler, "127.0.0.5", 4000, Nk_IPv4);
    EXPECT_EQ(handler.SocketHandle()->IP(), "127.0.0.9");
    EXPECT_EQ(handler.SocketHandle()->Port(), 5555);
    // With the second reply already buffered, a zero wait is enough.
    EXPECT_TRUE(Socks().AwaitIncoming(&handler, 0)) << "the second reply is already held";
    EXPECT_EQ(handler.SocketHandle()->RemoteIP(),
              c.version == svSocks4 ? "127.0.0.7" : "127.0.0.1");
    EXPECT_EQ(handler.SocketHandle()->RemotePort(), 6000);
    EXPECT_EQ(handler.ReadLine("\n", 5000), "data");
    EXPECT_EQ(peer.Received(), AllExpected(c.steps));
    handler.Close();
  }
}

// ---- UDP ASSOCIATE --------------------------------------------------------------------

// A UDP socket on 127.0.0.1 standing in for the proxy's relay.
class UdpRelay {
 public:
  // Binds to port 0 and reads the chosen port back with getsockname.
  UdpRelay() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address;
    socklen_t length = nktest::LoopbackAddress(false, 0, address);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;
  ~UdpRelay() { ::close(fd_); }
  int Port() const { return port_; }
  // One datagram (bounded wait), remembering its sender; empty on time-out.
  std::string Receive() {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, 5000) <= 0) {
      return {};
    }
    char block[2048];
    sender_length_ = sizeof sender_;
    const ssize_t n = ::recvfrom(fd_, block, sizeof block, 0,
                                 reinterpret_cast<sockaddr*>(&sender_), &sender_length_);
    return n > 0 ? std::string(block, static_cast<size_t>(n)) : std::string();
  }
  // Sends one datagram to the sender of the last one received.
  void Reply(const std::string& datagram) {
    ::sendto(fd_, datagram.data(), datagram.size(), 0,
             reinterpret_cast<const sockaddr*>(&sender_), sender_length_);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  sockaddr_storage sender_{};
  socklen_t sender_length_ = 0;
};

TEST(NkSocksRelayTest, DatagramsGoThroughTheRelayWithTheirHeader) {
  UdpRelay relay;
  // The reply names 0.0.0.0: the relay is taken on the proxy's own address.
  ScriptedSocksPeer control(
      {{Wire({5, 1, 0}), kNoAuth},
       {Wire({5, 3, 0, 1, 0, 0, 0, 0, 0, 0}),
        Wire({5, 0, 0, 1, 0, 0, 0, 0, relay.Port() >> 8, relay.Port() & 0xff})}});
  TNkSocksInfo socks;
  socks.SetVersion(svSocks5);
  socks.SetHost("127.0.0.1");
  socks.SetPort(control.Port());
  TNkSocketHandle handle;
  handle.Allocate(NkSock::kDatagram);
  socks.OpenDatagramRelay(handle, "10.1.2.3", 53, Nk_IPv4);
  EXPECT_EQ(control.Received(), Wire({5, 1, 0, 5, 3, 0, 1, 0, 0, 0, 0, 0, 0}));

  struct Send {
    std::string host;
    std::string header;
  };
  // Each header is two reserved zero bytes, fragment 0, the address type and address, then port 0,
  // 53. The name takes type 3 and length byte 8.
  const Send sends[] = {
      {"10.1.2.3", Wire({0, 0, 0, 1, 10, 1, 2, 3, 0, 53})},
      {"::1", Wire({0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 53})},
      {"dns.test", Wire({0, 0, 0, 3, 8}) + "dns.test" + Wire({0, 53})},
  };
  for (const Send& s : sends) {
    SCOPED_TRACE(s.host);
    socks.SendRelayed(handle, s.host, 53, Bytes("ping"), Nk_IPv4);
    EXPECT_EQ(relay.Receive(), s.header + "ping") << "header and payload in one datagram";
  }

  struct Receive {
    const char* name;
    std::string datagram;
    size_t buffer;
    int count;
    std::string payload;
    std::string ip;
    int port;
  };
  const std::string header = Wire({0, 0, 0, 1, 10, 9, 8, 7, 0, 99});
  // The IPv6 sender's port 1, 0 is 256. A payload longer than the buffer is cut to the buffer's
  // four bytes. A datagram too short for its header returns 0 and resets both outputs.
  const Receive receives[] = {
      {"IPv4 sender", header + "pong", 16, 4, "pong", "10.9.8.7", 99},
      {"IPv6 sender",
       Wire({0, 0, 0, 4, 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}) + "six",
       16, 3, "six", "FE80:0:0:0:0:0:0:1", 256},
      {"named sender", Wire({0, 0, 0, 3, 9}) + "localhost" + Wire({0, 7}) + "name", 16, 4, "name",
       "127.0.0.1", 7},
      {"longer than the buffer", header + "0123456789", 4, 4, "0123", "10.9.8.7", 99},
      {"empty payload", header, 16, 0, "", "10.9.8.7", 99},
      {"four bytes", Wire({0, 0, 0, 1}), 16, 0, "", "", 0},
      {"header cut short", Wire({0, 0, 0, 1, 10, 9, 8}), 16, 0, "", "", 0},
  };
  for (const Receive& r : receives) {
    SCOPED_TRACE(r.name);
    relay.Reply(r.datagram);
    // The buffer is prefilled with '-' and only the first count bytes are compared; ip and port
    // start at non-empty values to show that each call overwrites them.
    TBytes buffer(r.buffer, '-');
    std::string ip = "stale";
    int port = -1;
    EXPECT_EQ(socks.ReceiveRelayed(handle, buffer, 5000, ip, port, Nk_IPv4), r.count);
    EXPECT_EQ(Text(buffer).substr(0, static_cast<size_t>(r.count)), r.payload);
    EXPECT_EQ(ip, r.ip);
    EXPECT_EQ(port, r.port);
  }
  // Address type 7 is not one the relay header knows.
  relay.Reply(Wire({0, 0, 0, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  TBytes buffer(16);
  std::string ip;
  int port = 0;
  EXPECT_EQ(Raised([&] { socks.ReceiveRelayed(handle, buffer, 5000, ip, port, Nk_IPv4); }).first,
            "ENkSocksServerAddressError");
  // When the timeout passes with no datagram, the call returns 0 and clears ip.
  EXPECT_EQ(socks.ReceiveRelayed(handle, buffer, 50, ip, port, Nk_IPv4), 0) << "nothing came";
  EXPECT_EQ(ip, "");

  socks.CloseDatagramRelay(handle);
  EXPECT_TRUE(control.SeesClose()) << "closing the relay ends the control connection";
}

TEST(NkSocksRelayTest, AFailedAssociationClosesTheControlConnection) {
  // Reply code 7 refuses the association; it maps to the command error, as in the codes table
  // above.
  ScriptedSocksPeer control({{Wire({5, 1, 0}), kNoAuth},
                             {Wire({5, 3, 0, 1, 0, 0, 0, 0, 0, 0}),
                              Wire({5, 7, 0, 1, 0, 0, 0, 0, 0, 0})}});
  TNkSocksInfo socks;
  socks.SetVersion(svSocks5);
  socks.SetHost("127.0.0.1");
  socks.SetPort(control.Port());
  TNkSocketHandle handle;
  handle.Allocate(NkSock::kDatagram);
  EXPECT_EQ(Raised([&] { socks.OpenDatagramRelay(handle, "", 0, Nk_IPv4); }).first,
            "ENkSocksServerCommandError");
  EXPECT_TRUE(control.SeesClose());
}

}  // namespace

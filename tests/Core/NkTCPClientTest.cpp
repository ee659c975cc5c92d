/*
 * Tests TNkTCPClient against a loopback SocketPeer that the fixture creates, with the client
 * already aimed at it. Host and port are checked before any socket is made. Connect reports
 * statuses and events in order and creates an implicit stack handler that the client owns. That
 * handler is dropped after a failed connect but kept after a clean disconnect. Settings made on
 * the client reach the handler, whether Connect created it or it was assigned. A handler that was
 * assigned is never dropped.
 */
#include "NkTCPClient.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "NkConnectionIntercept.h"
#include "NkException.h"
#include "NkHandlerTestPeer.h"
#include "NkIOHandlerStack.h"

namespace {

using nktest::SocketPeer;
using nktest::PlainSocket;

class NkTCPClientTest : public ::testing::Test {
 protected:
  // Every test starts aimed at the live peer and changes only what it checks.
  NkTCPClientTest() {
    client.SetHost("127.0.0.1");
    client.SetPort(peer.Port());
  }
  SocketPeer peer;
  TNkTCPClient client;
};

TEST_F(NkTCPClientTest, MissingTargetIsRefusedBeforeAnySocket) {
  // The port is checked before the host. Port 0 raises ENkPortRequired with an empty message.
  // Neither failure creates a handler.
  client.SetPort(0);
  try {
    client.Connect();
    ADD_FAILURE() << "connected without a port";
  } catch (const ENkPortRequired& e) {
    EXPECT_EQ(e.Message(), "");
  }
  client.SetPort(peer.Port());
  client.SetHost("");
  EXPECT_THROW(client.Connect(), ENkHostRequired);
  EXPECT_EQ(client.IOHandler(), nullptr);
}

TEST_F(NkTCPClientTest, ConnectReportsItsStatusesInOrder) {
  std::vector<std::string> statuses;
  client.OnStatus = [&](TObject*, TNkStatus, const std::string& text) {
    statuses.push_back(text);
  };
  int connected = 0;
  client.OnConnected = [&](TObject* sender) {
    EXPECT_EQ(sender, &client);
    ++connected;
  };
  // A name rather than a literal IP adds the "Resolving hostname" status; the next status shows it
  // resolved to 127.0.0.1.
  client.SetHost("localhost");
  client.Connect();
  // Connect returns once the connection is made; the peer accepts it afterwards from its queue.
  ASSERT_TRUE(peer.Accept());
  EXPECT_EQ(statuses, (std::vector<std::string>{"Resolving hostname localhost.",
                                                "Connecting to 127.0.0.1.", "Connected."}));
  EXPECT_EQ(connected, 1);
  EXPECT_TRUE(client.Connected());
  EXPECT_TRUE(client.OwnsIOHandler());
  ASSERT_NE(dynamic_cast<TNkIOHandlerStack*>(client.IOHandler()), nullptr);
  EXPECT_EQ(client.IOHandler()->Owner(), &client);

  try {
    // A second Connect while connected throws instead of replacing the live handler.
    client.Connect();
    ADD_FAILURE() << "connected twice";
  } catch (const ENkAlreadyConnected& e) {
    EXPECT_EQ(e.Message(), "Already connected.");
  }

  client.IOHandler()->WriteLine("hello");
  EXPECT_EQ(peer.ReceiveLine(), "hello");
  statuses.clear();
  client.Disconnect();
  // Disconnect brackets the close with two statuses, and the peer then sees end of stream.
  EXPECT_EQ(statuses, (std::vector<std::string>{"Disconnecting.", "Disconnected."}));
  EXPECT_TRUE(peer.SeesEnd());
  EXPECT_NE(client.IOHandler(), nullptr) << "the implicit handler stays for the next connect";
}

TEST_F(NkTCPClientTest, AFailedConnectDropsTheImplicitHandler) {
  PlainSocket refusing(false, -1);
  client.SetPort(refusing.Port());
  try {
    client.Connect();
    ADD_FAILURE() << "connected to a socket that does not listen";
  } catch (const ENkSocketError& e) {
    EXPECT_EQ(e.SocketErrorCode(), 10061);
  }
  // After the failure, IOHandler is null, and the next Connect builds a fresh handler.
  EXPECT_EQ(client.IOHandler(), nullptr);
  EXPECT_FALSE(client.Connected());

  client.SetPort(peer.Port());
  client.Connect();
  ASSERT_NE(client.IOHandler(), nullptr);
  EXPECT_TRUE(client.Connected());
}

TEST_F(NkTCPClientTest, AConnectThatTimesOutLeavesTheClientDisconnected) {
  PlainSocket full(false, 0);
  // One plain connection is made first and held until after the client's attempt, which must give
  // up after 300 ms with ENkConnectTimeout.
  const int waiting = nktest::PlainConnect(full.Port());
  ASSERT_NE(waiting, -1);
  client.SetPort(full.Port());
  client.SetConnectTimeout(300);
  EXPECT_THROW(client.Connect(), ENkConnectTimeout);
  EXPECT_EQ(client.IOHandler(), nullptr);
  ::close(waiting);
}

TEST_F(NkTCPClientTest, SettingsReachTheHandler) {
  // These are the defaults before any handler exists: no read timeout (-1) and a connect timeout
  // of 0.
  EXPECT_EQ(client.ReadTimeout(), -1);
  EXPECT_EQ(client.ConnectTimeout(), 0);
  client.SetBoundIP("127.0.0.1");
  int before_bind = 0;
  client.OnBeforeBind = [&](TObject*) { ++before_bind; };
  client.Connect();
  // The handler that Connect created holds the client's host, port and bound IP, and OnBeforeBind
  // ran once.
  auto* handler = dynamic_cast<TNkIOHandlerStack*>(client.IOHandler());
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->Host(), "127.0.0.1");
  EXPECT_EQ(handler->Port(), peer.Port());
  EXPECT_EQ(handler->BoundIP(), "127.0.0.1");
  EXPECT_EQ(before_bind, 1);

  // Once a handler exists, the client's setters forward to it, and ReadTimeout reads the handler's
  // value back.
  client.SetReadTimeout(2000);
  EXPECT_EQ(handler->ReadTimeout(), 2000);
  EXPECT_EQ(client.ReadTimeout(), 2000);
  handler->SetReadTimeout(500);
  EXPECT_EQ(client.ReadTimeout(), 500) << "the handler's value is read";
  client.SetConnectTimeout(700);
  EXPECT_EQ(handler->ConnectTimeout(), 700);
  client.SetBoundPort(1234);
  EXPECT_EQ(handler->BoundPort(), 1234);
}

TEST_F(NkTCPClientTest, AnAssignedHandlerGetsTheSettingsAndStays) {
  TNkIOHandlerStack handler;
  client.SetIPVersion(Nk_IPv4);
  client.SetBoundPortLow(1);
  client.SetBoundPortHigh(2);
  client.SetReadTimeout(1500);
  // The assigned handler receives the client's settings when it is set, not at Connect.
  client.SetIOHandler(&handler);
  EXPECT_EQ(handler.Host(), "127.0.0.1");
  EXPECT_EQ(handler.Port(), peer.Port());
  EXPECT_EQ(handler.ReadTimeout(), 1500);
  EXPECT_EQ(handler.BoundPortLow(), 1);
  EXPECT_EQ(handler.BoundPortHigh(), 2);
  // The port range is zeroed again so that the later connects do not try to bind ports 1 and 2.
  client.SetBoundPortLow(0);
  client.SetBoundPortHigh(0);

  PlainSocket refusing(false, -1);
  client.SetPort(refusing.Port());
  EXPECT_THROW(client.Connect(), ENkSocketError);
  // A failed connect keeps a handler that was assigned, and the client still does not own it.
  EXPECT_EQ(client.IOHandler(), &handler) << "an assigned handler is not dropped";
  EXPECT_FALSE(client.OwnsIOHandler());

  client.SetPort(peer.Port());
  client.Connect();
  ASSERT_TRUE(peer.Accept());
  peer.Send("through the assigned handler\n");
  EXPECT_EQ(handler.ReadLine(), "through the assigned handler");
}

TEST_F(NkTCPClientTest, ADestinationIsGivenBeforeHostAndPort) {
  TNkIOHandlerStack handler;
  client.SetIOHandler(&handler);
  // The destination "localhost:1" is applied first; the fixture's Host and Port are written after
  // it, so they win.
  client.SetDestination("localhost:1");
  client.Connect();
  EXPECT_EQ(handler.Host(), "127.0.0.1") << "Host and Port are written after it";
  EXPECT_EQ(handler.Port(), peer.Port());
}

TEST_F(NkTCPClientTest, TheInterceptIsToldOfTheConnect) {
  TNkIOHandlerStack handler;
  TNkConnectionIntercept intercept;
  handler.SetIntercept(&intercept);
  client.SetIOHandler(&handler);
  client.Connect();
  // The intercept records the client as its connection on connect and clears it on disconnect.
  EXPECT_EQ(intercept.Connection(), &client);
  client.Disconnect();
  EXPECT_EQ(intercept.Connection(), nullptr);
}

TEST_F(NkTCPClientTest, ConnectAndReadAll) {
  // The server thread sends the reply in two pieces and then closes. ConnectAndReadAll reads until
  // the close, joins the pieces, and leaves the client disconnected.
  std::thread server([&] {
    if (peer.Accept()) {
      peer.Send("all of ");
      peer.Send("the answer");
      peer.Close();
    }
  });
  EXPECT_EQ(client.ConnectAndReadAll(), "all of the answer");
  server.join();
  EXPECT_FALSE(client.Connected());
}

}  // namespace

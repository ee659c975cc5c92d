/*
 * Exercises TNkSocketHandle on real loopback sockets. Bind takes a fixed, system-chosen or ranged
 * port, the IP version can change only without a socket, and accept and connect fill in both
 * addresses. The tests also cover sending and receiving, the non-blocking and receive-if-ready
 * paths, Close from another thread ending a blocked wait, receive, accept or connect, and
 * rebinding a stopped server's port. The fixture helpers Listener and Connect build a listening
 * handle and a connected pair. PlainSocket and PlainConnect make sockets outside the handle, used
 * to take ports or fill a backlog.
 */
#include "NkSocketHandle.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "NkComponent.h"
#include "NkException.h"
#include "NkSocketTestSupport.h"
#include "NkTestSupport.h"

namespace {

using nktest::PlainConnect;
using nktest::PlainSocket;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class NkSocketHandleTest : public ::testing::Test {
 protected:
  // A handle listening on 127.0.0.1 (or ::1), port chosen by the system.
  std::unique_ptr<TNkSocketHandle> Listener(TNkIPVersion version = Nk_IPv4) {
    // The version is set before Allocate because SetIPVersion raises a change once a socket is
    // held. Port stays 0, so Bind takes a port chosen by the system and Port reports it.
    auto listener = std::make_unique<TNkSocketHandle>();
    listener->SetIPVersion(version);
    listener->Allocate();
    listener->SetIP(version == Nk_IPv4 ? "127.0.0.1" : "::1");
    listener->Bind();
    listener->Listen(16);
    return listener;
  }
  // A handle connected to `listener`, and the accepted other end.
  void Connect(TNkSocketHandle& listener, TNkSocketHandle& client, TNkSocketHandle& server) {
    // The client copies the listener's version before allocating. As a fatal assertion in a void
    // helper, ASSERT_TRUE ends only this helper, not the calling test.
    client.SetIPVersion(listener.IPVersion());
    client.Allocate();
    client.SetPeerAddress(listener.IP(), listener.Port(), listener.IPVersion());
    client.Connect();
    ASSERT_TRUE(server.Accept(listener));
  }

  // A TNkStackUsage kept for the whole life of each fixture test.
  TNkStackUsage user_;
};

// Three consecutive loopback ports that were free a moment ago.
int FreePortRange() {
  // Picks a base between 20000 and 49999 and tries to take all three ports with plain sockets, up
  // to 100 times. It returns 0 when no attempt succeeds, and the ports may be taken again before
  // the caller binds them.
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    int base = 20000 + static_cast<int>(random() % 30000);
    PlainSocket a(false, -1, base), b(false, -1, base + 1), c(false, -1, base + 2);
    if (a.Fd() != -1 && b.Fd() != -1 && c.Fd() != -1) {
      return base;
    }
  }
  return 0;
}

TEST(NkSocketHandlesTest, ANewBindingTakesTheDefaultPort) {
  // The owner is null. AddBinding and Add both create unallocated handles that take DefaultPort,
  // with no IP and IPv4, and BindingAt past Count raises EListError.
  TNkSocketHandles bindings(nullptr);
  bindings.SetDefaultPort(80);
  TNkSocketHandle* binding = bindings.AddBinding();
  EXPECT_EQ(bindings.Count(), 1);
  EXPECT_EQ(bindings.BindingAt(0), binding);
  EXPECT_EQ(binding->Port(), 80);
  EXPECT_EQ(binding->IP(), "");
  EXPECT_EQ(binding->IPVersion(), Nk_IPv4);
  EXPECT_FALSE(binding->IsAllocated());
  EXPECT_EQ(binding->NativeHandle(), kNkInvalidSocket);
  EXPECT_EQ(static_cast<TNkSocketHandle*>(bindings.Add())->Port(), 80);
  EXPECT_THROW(bindings.BindingAt(2), EListError);
}

TEST_F(NkSocketHandleTest, BindWithPortZeroTakesThePortTheSystemChose) {
  TNkSocketHandle handle;
  handle.Allocate();
  handle.SetIP("127.0.0.1");
  // With Port 0, Bind leaves Port holding the port the system assigned.
  handle.Bind();
  EXPECT_GT(handle.Port(), 0);
  EXPECT_EQ(handle.IP(), "127.0.0.1");

  // Only ClientPortMin set: the single-port rule applies to Port (0).
  TNkSocketHandle single;
  single.Allocate();
  single.SetIP("127.0.0.1");
  single.SetClientPortMin(5000);
  single.Bind();
  EXPECT_GT(single.Port(), 0);
}

TEST_F(NkSocketHandleTest, PortRangesAreTriedHighestFirst) {
  // The range is tried from its top down. With all three ports free the handle gets base+2, and
  // with the top taken it gets base+1. With all taken it raises ENkCanNotBindPortInRange and
  // leaves Port at base, the last port tried.
  const int base = FreePortRange();
  ASSERT_NE(base, 0) << "no three free ports found";
  auto ranged = [&] {
    auto handle = std::make_unique<TNkSocketHandle>();
    handle->Allocate();
    handle->SetIP("127.0.0.1");
    handle->SetClientPortMin(base);
    handle->SetClientPortMax(base + 2);
    return handle;
  };
  {
    auto handle = ranged();
    handle->Bind();
    EXPECT_EQ(handle->Port(), base + 2);
  }
  {
    PlainSocket highest(false, 1, base + 2);
    auto handle = ranged();
    handle->Bind();
    EXPECT_EQ(handle->Port(), base + 1);
  }
  {
    PlainSocket a(false, 1, base), b(false, 1, base + 1), c(false, 1, base + 2);
    auto handle = ranged();
    try {
      handle->Bind();
      FAIL() << "bound inside a taken range";
    } catch (const ENkCanNotBindPortInRange& e) {
      EXPECT_EQ(e.Message(), "Can not bind in port range (" + std::to_string(base) + " - " +
                                 std::to_string(base + 2) + ")");
    }
    EXPECT_EQ(handle->Port(), base) << "after a complete failure Port holds the lowest port";
  }
}

TEST_F(NkSocketHandleTest, BindFailures) {
  // A minimum above the maximum is refused before any bind, so reading the local binding back
  // afterwards still gives port 0.
  TNkSocketHandle inverted;
  inverted.Allocate();
  inverted.SetIP("127.0.0.1");
  inverted.SetClientPortMin(6000);
  inverted.SetClientPortMax(5000);
  try {
    inverted.Bind();
    FAIL() << "an inverted range was accepted";
  } catch (const ENkInvalidPortRange& e) {
    EXPECT_EQ(e.Message(), "Invalid Port Range (6000 - 5000)");
  }
  inverted.RefreshLocalBinding();
  EXPECT_EQ(inverted.Port(), 0) << "no bind was tried";

  PlainSocket busy;
  TNkSocketHandle fixed;
  fixed.Allocate();
  fixed.SetIP("127.0.0.1");
  fixed.SetPort(busy.Port());
  fixed.SetClientPortMin(busy.Port() + 1);  // a range is ignored when Port is set
  fixed.SetClientPortMax(busy.Port() + 3);
  try {
    fixed.Bind();
    FAIL() << "bound a busy port";
  } catch (const ENkCouldNotBindSocket& e) {
    EXPECT_EQ(e.Message(), "Could not bind socket. Address and port are already in use.");
  }

  TNkSocketHandle unallocated;
  // Bind on a handle without a socket raises the same class as a busy port.
  EXPECT_THROW(unallocated.Bind(), ENkCouldNotBindSocket);
}

TEST_F(NkSocketHandleTest, IPVersionChangesOnlyWithoutASocket) {
  TNkSocketHandle handle;
  handle.SetIPVersion(Nk_IPv6);
  handle.SetIPVersion(Nk_IPv4);
  handle.Allocate();
  // Setting the version the handle already has is accepted while a socket is held. Only a real
  // change raises, and the version then stays as it was.
  handle.SetIPVersion(Nk_IPv4);
  try {
    handle.SetIPVersion(Nk_IPv6);
    FAIL() << "the version changed under a socket";
  } catch (const ENkCannotSetIPVersionWhenConnected& e) {
    EXPECT_EQ(e.Message(), "Cannot change IPVersion when connected");
  }
  EXPECT_EQ(handle.IPVersion(), Nk_IPv4);
  handle.Close();
  handle.SetIPVersion(Nk_IPv6);
  EXPECT_EQ(handle.IPVersion(), Nk_IPv6);
}

TEST_F(NkSocketHandleTest, AcceptFillsBothEndsInTheFamilyOfTheConnection) {
  for (TNkIPVersion version : {Nk_IPv4, Nk_IPv6}) {
    SCOPED_TRACE(version);
    // The IPv6 round is skipped on hosts without ::1. Addresses come back in the expanded
    // canonical form, so ::1 reads as 0:0:0:0:0:0:0:1.
    if (version == Nk_IPv6 && !nktest::HasIPv6Loopback()) {
      continue;
    }
    const std::string loopback = version == Nk_IPv4 ? "127.0.0.1" : "0:0:0:0:0:0:0:1";
    auto listener = Listener(version);
    TNkSocketHandle client, server;
    Connect(*listener, client, server);
    EXPECT_TRUE(server.IsAllocated());
    EXPECT_EQ(server.IPVersion(), version);
    EXPECT_EQ(server.IP(), loopback);
    EXPECT_EQ(server.Port(), listener->Port());
    EXPECT_EQ(server.RemoteIP(), loopback);
    // The server's remote port equals the client's local port, which ties the two ends together.
    EXPECT_EQ(server.RemotePort(), client.Port());
    // Connect read both addresses back.
    EXPECT_EQ(client.IP(), loopback);
    EXPECT_NE(client.Port(), 0);
    EXPECT_EQ(client.RemoteIP(), loopback);
    EXPECT_EQ(client.RemotePort(), listener->Port());

    TBytes hello = TextToBytes("hello", beAnsi);
    EXPECT_EQ(client.Send(hello), 5);
    TBytes bytes(16);
    ASSERT_TRUE(server.WaitReadable(1000));
    // Receive returns the number of bytes received, 5, not the size of the 16-byte array.
    EXPECT_EQ(server.Receive(bytes), 5);
    // Into a caller's area: at most its length, the rest stays queued.
    EXPECT_EQ(client.Send(TextToBytes("world", beAnsi)), 5);
    uint8_t area[3];
    ASSERT_TRUE(server.WaitReadable(1000));
    ASSERT_EQ(server.Receive(area, 3), 3);
    EXPECT_EQ(std::string(area, area + 3), "wor");
    ASSERT_EQ(server.Receive(area, 3), 2);
    EXPECT_EQ(std::string(area, area + 2), "ld");
    client.Close();
    // After the peer closes, Receive returns 0 rather than raising.
    EXPECT_EQ(server.Receive(bytes), 0);
    EXPECT_EQ(client.RemotePort(), listener->Port()) << "Close keeps the addresses";
  }
}

TEST_F(NkSocketHandleTest, ReceiveIfReadyTakesWhatArrivedAndNeverWaits) {
  auto listener = Listener();
  TNkSocketHandle client, server;
  Connect(*listener, client, server);
  uint8_t area[8];
  // ReceiveIfReady returns -1 when nothing is waiting, 0 when the peer has closed, and otherwise
  // the count of bytes taken.
  EXPECT_EQ(server.ReceiveIfReady(area, 8), -1) << "nothing arrived yet";
  EXPECT_EQ(client.Send(TextToBytes("ready", beAnsi)), 5);
  ASSERT_TRUE(server.WaitReadable(1000));
  ASSERT_EQ(server.ReceiveIfReady(area, 8), 5);
  EXPECT_EQ(std::string(area, area + 5), "ready");
  EXPECT_EQ(server.ReceiveIfReady(area, 8), -1);
  client.Close();
  ASSERT_TRUE(server.WaitReadable(1000));
  EXPECT_EQ(server.ReceiveIfReady(area, 8), 0) << "the peer's close";
}

TEST_F(NkSocketHandleTest, ANonBlockingListenerAcceptsOnlyWhatIsPending) {
  auto listener = Listener();
  EXPECT_FALSE(listener->NonBlocking());
  ASSERT_TRUE(listener->SetNonBlocking());
  EXPECT_TRUE(listener->NonBlocking());
  TNkSocketHandle accepted;
  // errno is cleared first, so the EAGAIN seen comes from this Accept.
  errno = 0;
  EXPECT_FALSE(accepted.Accept(*listener)) << "nothing pending: no wait";
  EXPECT_EQ(errno, EAGAIN);
  TNkSocketHandle client, server;
  Connect(*listener, client, server);
  // The accepted socket does not take O_NONBLOCK from the listener.
  EXPECT_EQ(fcntl(static_cast<int>(server.NativeHandle()), F_GETFL) & O_NONBLOCK, 0)
      << "an accepted socket waits as usual";
  listener->Close();
  // Allocate after Close makes a new socket, and it starts blocking again.
  listener->Allocate();
  EXPECT_FALSE(listener->NonBlocking()) << "a new socket starts blocking";
}

TEST_F(NkSocketHandleTest, AcceptOnASocketThatIsNotListeningIsFalse) {
  TNkSocketHandle idle, target;
  idle.Allocate();
  // Accept from a handle that is not listening, or that holds no socket, returns false and leaves
  // the target without a socket.
  EXPECT_FALSE(target.Accept(idle));
  EXPECT_FALSE(target.IsAllocated());
  TNkSocketHandle closed;
  EXPECT_FALSE(target.Accept(closed));
}

TEST_F(NkSocketHandleTest, AssignCopiesAddressesButNeverTheSocket) {
  TNkSocketHandle source, target;
  source.SetLocalAddress("127.0.0.1", 8080, Nk_IPv4);
  source.SetPeerAddress("::1", 443, Nk_IPv6);
  source.Allocate();
  // Assign copies both addresses and the version, which is IPv6 because the last SetPeerAddress
  // set it. Assigning from an object that is not a handle raises EConvertError.
  target.Assign(source);
  EXPECT_EQ(target.IP(), "127.0.0.1");
  EXPECT_EQ(target.Port(), 8080);
  EXPECT_EQ(target.RemoteIP(), "::1");
  EXPECT_EQ(target.RemotePort(), 443);
  EXPECT_EQ(target.IPVersion(), Nk_IPv6);
  EXPECT_FALSE(target.IsAllocated());
  TStringList other;
  EXPECT_THROW(target.Assign(other), EConvertError);
}

TEST_F(NkSocketHandleTest, AllocateClosesTheSocketHeld) {
  auto listener = Listener();
  TNkSocketHandle client, server;
  Connect(*listener, client, server);
  // Allocating again closes the connected socket, so the server reads 0 while the client keeps its
  // peer address.
  client.Allocate();
  TBytes bytes(4);
  ASSERT_TRUE(server.WaitReadable(1000));
  EXPECT_EQ(server.Receive(bytes), 0) << "the peer saw the first socket close";
  EXPECT_EQ(client.RemotePort(), listener->Port()) << "addresses are kept";
}

TEST_F(NkSocketHandleTest, WaitingWithoutASocketEndsTheConnection) {
  TNkSocketHandle handle;
  try {
    // With no socket, WaitReadable raises ENkConnClosedGracefully while SelectReadable returns
    // true at once.
    handle.WaitReadable(-2);
    FAIL() << "waited without a socket";
  } catch (const ENkConnClosedGracefully& e) {
    EXPECT_EQ(e.Message(), "Connection Closed Gracefully.");
  }
  EXPECT_TRUE(handle.SelectReadable(0));
}

TEST_F(NkSocketHandleTest, SelectReadableOnAnIdleListenerWaitsItsTimeOut) {
  auto listener = Listener();
  const auto start = Clock::now();
  // An idle listener waits out the time-out and returns false; the 240 ms bound allows a little
  // clock slack. A pending connection then makes the listener readable.
  EXPECT_FALSE(listener->SelectReadable(250));
  EXPECT_GE(Clock::now() - start, milliseconds(240));
  int client = PlainConnect(listener->Port());
  EXPECT_TRUE(listener->SelectReadable(1000));
  ::close(client);
}

// ---- Closing from another thread --------------------------------------------------

// Runs `call` on a thread; Close() of `handle` from this thread must end it
// within 100 ms.
template <class Call>
void ExpectCloseEnds(TNkSocketHandle& handle, Call call) {
  // `started` is set before the call, so the 50 ms check proves that the call itself is blocked,
  // not that it has not begun. The delay is measured from Close. The 2000 ms bound only keeps a
  // stuck call from hanging the test, and 100 ms is the real limit.
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::thread blocked([&] {
    started = true;
    call();
    done = true;
  });
  ASSERT_TRUE(nktest::WaitUntil([&] { return started.load(); }));
  // The call is not expected to end by itself.
  EXPECT_FALSE(nktest::WaitUntil([&] { return done.load(); }, milliseconds(50)));
  const auto closed = Clock::now();
  handle.Close();
  bool ended = nktest::WaitUntil([&] { return done.load(); }, milliseconds(2000));
  const auto took = Clock::now() - closed;
  blocked.join();
  EXPECT_TRUE(ended);
  EXPECT_LT(took, milliseconds(100)) << "the blocked call ended late";
  EXPECT_FALSE(handle.IsAllocated());
}

TEST_F(NkSocketHandleTest, CloseFromAnotherThreadEndsAnUnlimitedWait) {
  auto listener = Listener();
  TNkSocketHandle client, server;
  Connect(*listener, client, server);
  ExpectCloseEnds(server, [&] {
    // A wait ended by Close reports the socket readable. Afterwards Receive raises ENkSocketError
    // 10009, a new wait raises ENkConnClosedGracefully, and the client reads 0.
    EXPECT_TRUE(server.WaitReadable(-2)) << "the wait reports the socket readable";
  });
  TBytes bytes(4);
  try {
    server.Receive(bytes);
    FAIL() << "received on a closed handle";
  } catch (const ENkSocketError& e) {
    EXPECT_EQ(e.SocketErrorCode(), 10009);
  }
  EXPECT_THROW(server.WaitReadable(-2), ENkConnClosedGracefully);
  // The peer sees the end of the connection.
  ASSERT_TRUE(client.WaitReadable(1000));
  EXPECT_EQ(client.Receive(bytes), 0);
}

TEST_F(NkSocketHandleTest, CloseFromAnotherThreadEndsAReceive) {
  auto listener = Listener();
  TNkSocketHandle client, server;
  Connect(*listener, client, server);
  ExpectCloseEnds(server, [&] {
    TBytes bytes(4);
    // A Receive blocked when Close runs returns 0 instead of raising.
    EXPECT_EQ(server.Receive(bytes), 0);
  });
}

TEST_F(NkSocketHandleTest, CloseFromAnotherThreadEndsAListenersWaitAndAccept) {
  auto listener = Listener();
  // A listener's wait ended by Close returns true, and an Accept afterwards returns false. A
  // blocked Accept ended by Close also returns false and leaves its target without a socket.
  ExpectCloseEnds(*listener, [&] { EXPECT_TRUE(listener->SelectReadable(-2)); });
  TNkSocketHandle accepted;
  EXPECT_FALSE(accepted.Accept(*listener));

  auto second = Listener();
  ExpectCloseEnds(*second, [&] { EXPECT_FALSE(accepted.Accept(*second)); });
  EXPECT_FALSE(accepted.IsAllocated());
}

TEST_F(NkSocketHandleTest, CloseFromAnotherThreadEndsABlockedConnect) {
  // A listener with a full backlog: further connects wait for their time-out.
  PlainSocket full(false, 0);
  // This first plain connection fills the listener's backlog, so the handle's Connect blocks until
  // Close ends it with error 10009, "Bad file number."
  int waiting = PlainConnect(full.Port());
  ASSERT_NE(waiting, -1);
  TNkSocketHandle handle;
  handle.Allocate();
  handle.SetPeerAddress("127.0.0.1", full.Port(), Nk_IPv4);
  ExpectCloseEnds(handle, [&] {
    try {
      handle.Connect();
      ADD_FAILURE() << "connected to a full backlog";
    } catch (const ENkSocketError& e) {
      EXPECT_EQ(e.SocketErrorCode(), 10009);
      EXPECT_EQ(e.Message(), "Socket Error # 10009\r\nBad file number.");
    }
  });
  ::close(waiting);
}

TEST_F(NkSocketHandleTest, ADescriptorInUseIsNotReusedAfterClose) {
  auto listener = Listener();
  TNkSocketHandle client, server;
  Connect(*listener, client, server);
  std::vector<int> opened;
  int held;
  {
    // While TUse holds the server's descriptor, Close marks the use Closed and frees the handle
    // but leaves the descriptor open. Twenty new sockets never receive that number, and the peer
    // still reads its end at once. The descriptor is closed only when the use leaves scope, and
    // the opened sockets are closed at the end.
    TNkSocketHandle::TUse use(server);
    held = use.Socket();
    ASSERT_NE(held, kNkInvalidSocket);
    server.Close();
    EXPECT_TRUE(use.Closed());
    EXPECT_FALSE(server.IsAllocated());
    for (int i = 0; i < 20; ++i) {
      opened.push_back(GlobalStack()->OpenSocket(NkSock::kStream, 0, Nk_IPv4));
      EXPECT_NE(opened.back(), held) << "the descriptor was reused while in use";
    }
    EXPECT_NE(::fcntl(held, F_GETFD), -1) << "closed while in use";
    TBytes bytes(4);
    ASSERT_TRUE(client.WaitReadable(1000));
    EXPECT_EQ(client.Receive(bytes), 0) << "the shutdown reached the peer at once";
  }
  EXPECT_EQ(::fcntl(held, F_GETFD), -1) << "the last use did not close the descriptor";
  for (int socket : opened) {
    ::close(socket);
  }
}

TEST_F(NkSocketHandleTest, ConcurrentClosesWaitsAndReceivesStayConsistent) {
  auto listener = Listener();
  // For 50 rounds, three readers wait 5 ms and receive while two threads close the same handle at
  // once. A reader stops on a 0 receive, on any ENkException, or on `stop`. After every round the
  // handle must hold no socket.
  for (int round = 0; round < 50; ++round) {
    TNkSocketHandle client, server;
    Connect(*listener, client, server);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&] {
        TBytes bytes(8);
        while (!stop) {
          try {
            if (server.WaitReadable(5) && server.Receive(bytes) == 0) {
              return;
            }
          } catch (const ENkException&) {
            return;
          }
        }
      });
    }
    client.Send(TextToBytes("data", beAnsi));
    std::thread closer([&] { server.Close(); });
    server.Close();
    closer.join();
    stop = true;
    for (std::thread& thread : threads) {
      thread.join();
    }
    EXPECT_FALSE(server.IsAllocated());
  }
}

// ---- Reusing a server's port ------------------------------------------------------

// A listening handle on `port` of 127.0.0.1 with the reuse rule.
std::unique_ptr<TNkSocketHandle> ListenOn(int port, TNkReuseSocket reuse) {
  auto listener = std::make_unique<TNkSocketHandle>();
  // Reuse is set after Allocate and before Bind.
  listener->Allocate();
  listener->SetReuseSocket(reuse);
  listener->SetIP("127.0.0.1");
  listener->SetPort(port);
  listener->Bind();
  listener->Listen(16);
  return listener;
}

TEST_F(NkSocketHandleTest, AStoppedServerRebindsItsPortAtOnce) {
  auto listener = ListenOn(0, rsOSDependent);
  const int port = listener->Port();
  {
    // One served connection, closed by the server first: its end lingers
    // in TIME_WAIT on the server's port.
    TNkSocketHandle client, server;
    client.Allocate();
    client.SetPeerAddress("127.0.0.1", port, Nk_IPv4);
    client.Connect();
    ASSERT_TRUE(server.Accept(*listener));
    server.Send(TextToBytes("page", beAnsi));
    server.Close();
    TBytes bytes(16);
    // Reads until the server's close arrives (0) or a wait times out, so the server side closes
    // first.
    while (client.WaitReadable(1000) && client.Receive(bytes) > 0) {
    }
    client.Close();
  }
  listener->Close();

  // Without reuse the lingering connection keeps the port busy ...
  EXPECT_THROW(ListenOn(port, rsFalse), ENkCouldNotBindSocket);
  // ... with it the server starts again at once.
  auto again = ListenOn(port, rsOSDependent);
  // The new listener holds the very port the stopped server used.
  EXPECT_EQ(again->Port(), port);
  // A live listener still keeps its port to itself.
  EXPECT_THROW(ListenOn(port, rsTrue), ENkCouldNotBindSocket);
  again->Close();
  // Once `again` is closed, even rsTrue binds the port; the returned handle is a temporary
  // released at the end of the statement.
  EXPECT_NO_THROW(ListenOn(port, rsTrue));
}

}  // namespace

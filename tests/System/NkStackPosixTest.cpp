/*
 * Exercises TNkStackPosix and TNkSocketListPosix against real loopback sockets, with peers made by
 * plain system calls from NkSocketTestSupport.h so the stack is compared with the kernel and not
 * with itself. The fixture opens sockets through the stack and closes each one in TearDown, and it
 * keeps a TNkStackUsage alive for the whole test. Pure helpers (route table parsing, address
 * ordering, checksums) get fixed inputs. The resolver test reruns this very program inside private
 * user, mount and network namespaces that have their own hosts file. Tests that need IPv6, many
 * descriptors or namespaces skip themselves when the machine lacks them.
 */
#include "NkStackPosix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "NkComponent.h"
#include "NkException.h"
#include "NkSocketTestSupport.h"
#include "NkTestSupport.h"

namespace {

using nktest::PlainConnect;
using nktest::PlainSocket;

class NkStackPosixTest : public ::testing::Test {
 protected:
  // static_cast does not check the type, so the global stack must really be a TNkStackPosix.
  TNkStackPosix& Stack() { return *static_cast<TNkStackPosix*>(GlobalStack()); }
  // A socket of the stack, closed at the end of the test.
  int Open(int type = NkSock::kStream, TNkIPVersion version = Nk_IPv4) {
    // Every socket is recorded, so TearDown closes it even when an assertion ends the test early.
    int socket = Stack().OpenSocket(type, 0, version);
    opened_.push_back(socket);
    return socket;
  }
  void TearDown() override {
    for (int socket : opened_) {
      ::close(socket);
    }
  }

 private:
  // Declared before opened_, so it is constructed first and lives until after TearDown has closed
  // the sockets.
  TNkStackUsage user_;
  std::vector<int> opened_;
};

TEST_F(NkStackPosixTest, AConnectToAClosedPortIsRefused) {
  // The kernel answers a connect to a port that is bound but not listening with ECONNREFUSED,
  // which must surface as 10061.
  PlainSocket closed(false, -1);  // bound, not listening: the port refuses
  ASSERT_NE(closed.Fd(), -1);
  int socket = Open();
  try {
    Stack().Connect(socket, "127.0.0.1", Nk_IPv4, closed.Port());
    FAIL() << "connected to a closed port";
  } catch (const ENkSocketError& e) {
    EXPECT_EQ(e.ClassName(), "ENkSocketError");
    EXPECT_EQ(e.SocketErrorCode(), 10061);
    EXPECT_EQ(e.Message(), "Socket Error # 10061\r\nConnection refused.");
  }
}

TEST_F(NkStackPosixTest, TheAnyAddressIsNoDestination) {
  PlainSocket listener;  // would take a connect to 0.0.0.0 on this system
  for (const char* any : {"", "0.0.0.0"}) {
    try {
      Stack().Connect(Open(), any, Nk_IPv4, listener.Port());
      ADD_FAILURE() << "connected to '" << any << "'";
    } catch (const ENkSocketError& e) {
      EXPECT_EQ(e.SocketErrorCode(), 10049);
    }
  }
}

TEST_F(NkStackPosixTest, BindingABusyPortRaisesAddressInUse) {
  PlainSocket busy;
  ASSERT_NE(busy.Fd(), -1);
  int socket = Open();
  try {
    Stack().Bind(socket, "127.0.0.1", Nk_IPv4, busy.Port());
    FAIL() << "bound a busy port";
  } catch (const ENkSocketError& e) {
    EXPECT_EQ(e.SocketErrorCode(), 10048);
    EXPECT_EQ(e.Message(), "Socket Error # 10048\r\nAddress already in use.");
  }
  // 70000 does not fit a 16-bit port, so the bind raises.
  EXPECT_THROW(Stack().Bind(socket, "127.0.0.1", Nk_IPv4, 70000), ENkSocketError);
  EXPECT_THROW(Stack().Bind(socket, "", static_cast<TNkIPVersion>(3), 0), ENkIPVersionUnsupported);
}

// Every socket the stack opens must carry FD_CLOEXEC. IPv6 sockets must report IPV6_V6ONLY as 1,
// so they take no IPv4-mapped peers.
TEST_F(NkStackPosixTest, SocketsAreCloseOnExecAndIPv6SocketsIPv6Only) {
  int socket = Open();
  EXPECT_NE(::fcntl(socket, F_GETFD) & FD_CLOEXEC, 0);
  if (!Stack().HasIPv6Protocol()) {
    GTEST_SKIP() << "no IPv6 on this machine";
  }
  int socket6 = Open(NkSock::kStream, Nk_IPv6);
  EXPECT_EQ(Stack().ReadSocketOption(socket6, IPPROTO_IPV6, IPV6_V6ONLY), 1);
  EXPECT_NE(::fcntl(socket6, F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(NkStackPosixTest, AcceptGivesThePeerInTheFamilyOfTheListener) {
  std::vector<int> accepted_sockets;
  for (TNkIPVersion version : {Nk_IPv4, Nk_IPv6}) {
    SCOPED_TRACE(version);
    if (version == Nk_IPv6 && !nktest::HasIPv6Loopback()) {
      continue;
    }
    const std::string loopback = version == Nk_IPv4 ? "127.0.0.1" : "::1";
    int listener = Open(NkSock::kStream, version);
    Stack().Bind(listener, loopback, version, 0);
    Stack().Listen(listener, 5);
    std::string ip;
    int port = 0;
    Stack().QuerySocketAddress(listener, ip, port);
    int client = PlainConnect(port, version == Nk_IPv6);
    ASSERT_NE(client, -1);
    std::string client_ip;
    int client_port = 0;
    Stack().QuerySocketAddress(client, client_ip, client_port);

    // Deliberately set to the other family, so the check below proves that Accept overwrites it
    // with the listener's family.
    TNkIPVersion accepted_version = version == Nk_IPv4 ? Nk_IPv6 : Nk_IPv4;
    std::string peer_ip;
    int peer_port = 0;
    int accepted = Stack().Accept(listener, peer_ip, accepted_version, peer_port);
    ASSERT_NE(accepted, -1);
    accepted_sockets.push_back(accepted);
    EXPECT_EQ(accepted_version, version);
    // The IPv6 peer text is the long form without "::" shortening, as AddressToText writes it.
    EXPECT_EQ(peer_ip, version == Nk_IPv4 ? "127.0.0.1" : "0:0:0:0:0:0:0:1");
    EXPECT_EQ(peer_port, client_port);
    EXPECT_NE(::fcntl(accepted, F_GETFD) & FD_CLOEXEC, 0);
    ::close(client);
  }
  // Accepted sockets are not in opened_, so they are closed here.
  for (int socket : accepted_sockets) {
    ::close(socket);
  }
  // A socket that is not listening: a failure value, no exception.
  std::string ip;
  int port = 0;
  TNkIPVersion version = Nk_IPv4;
  // A socket that is not listening makes Accept return kNkInvalidSocket instead of raising.
  EXPECT_EQ(Stack().Accept(Open(), ip, version, port), kNkInvalidSocket);
}

TEST_F(NkStackPosixTest, SendAndReceiveParts) {
  PlainSocket listener;
  int socket = Open();
  Stack().Connect(socket, "127.0.0.1", Nk_IPv4, listener.Port());
  int peer = listener.Accept();
  ASSERT_NE(peer, -1);
  // With offset 2 and no length, the stack sends the remaining 7 - 2 = 5 bytes, "hello". The next
  // call sends offset 0 with length 5, "world".
  EXPECT_EQ(Stack().Send(socket, TextToBytes("xxhello", beAnsi), 2), 5);
  EXPECT_EQ(Stack().Send(socket, TextToBytes("worldxx", beAnsi), 0, 5), 5);
  char received[16] = {};
  // Waits until all 10 bytes are queued, so the single recv below reads both sends together.
  ASSERT_TRUE(nktest::WaitUntil([&] {
    int pending = 0;
    return ::ioctl(peer, FIONREAD, &pending) == 0 && pending == 10;
  })) << "the bytes never arrived";
  int pending = 0;
  EXPECT_EQ(Stack().ControlSocket(peer, FIONREAD, pending), 0);
  EXPECT_EQ(pending, 10);
  ASSERT_EQ(::recv(peer, received, sizeof received, 0), 10);
  EXPECT_STREQ(received, "helloworld");

  ASSERT_EQ(::send(peer, "abc", 3, 0), 3);
  TBytes bytes(2);
  // Receive reads at most bytes.size() = 2 bytes: "ab" now, then the remaining "c" as 1.
  EXPECT_EQ(Stack().Receive(socket, bytes), 2);
  EXPECT_EQ(BytesToText(bytes), "ab");
  EXPECT_EQ(Stack().Receive(socket, bytes), 1);
  ::close(peer);
  EXPECT_EQ(Stack().Receive(socket, bytes), 0) << "the peer's close reads as 0";
}

TEST_F(NkStackPosixTest, ANonBlockingReceiveWithoutDataWouldBlock) {
  PlainSocket listener;
  int socket = Open();
  Stack().Connect(socket, "127.0.0.1", Nk_IPv4, listener.Port());
  // In non-blocking mode with nothing queued, RawReceive returns -1 with a would-block errno.
  // Receive turns the same case into an ENkSocketError with 10035.
  Stack().SetBlockingMode(socket, false);
  char byte;
  EXPECT_TRUE(TNkStackBSDBase::IsWouldBlock(Stack().RawReceive(socket, &byte, 0, 1)));
  TBytes bytes(1);
  try {
    Stack().Receive(socket, bytes);
    FAIL() << "received without data";
  } catch (const ENkSocketError& e) {
    EXPECT_EQ(e.SocketErrorCode(), 10035);
  }
  Stack().SetBlockingMode(socket, true);
  EXPECT_EQ(::fcntl(socket, F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(NkStackPosixTest, SendingToAPeerThatWentAwayRaisesInsteadOfKillingTheProcess) {
  struct sigaction previous {};
  struct sigaction fatal {};
  // SIGPIPE is set to its default action, so a Send that lets the signal through would kill the
  // test program instead of passing quietly. The previous action is restored afterwards.
  fatal.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &fatal, &previous);  // SIGPIPE would end this test program

  PlainSocket listener;
  int socket = Open();
  Stack().Connect(socket, "127.0.0.1", Nk_IPv4, listener.Port());
  int peer = listener.Accept();
  // SO_LINGER with a zero timeout makes close send a reset instead of a normal shutdown.
  linger reset{1, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(peer);  // a reset: the connection is gone
  TBytes bytes(1024, 'x');
  int code = 0;
  // The first sends can succeed before the reset is noticed, so up to 100 sends of 1024 bytes are
  // tried. The loop stops at the first raised code, which may be 10054 or 10058 depending on when
  // the failure shows.
  for (int i = 0; i < 100 && code == 0; ++i) {
    try {
      Stack().Send(socket, bytes);
    } catch (const ENkSocketError& e) {
      code = e.SocketErrorCode();
    }
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_TRUE(code == 10054 || code == 10058) << code;
}

TEST(NkStackPosixOwnAddressTest, TheDefaultRouteInterfaceComesFromTheRouteTable) {
  // Among the rows with destination 00000000, wlan0 has metric 600, eth1 has metric 100 and tun0
  // has flags 0000. The expected eth1 is the lower-metric row of the two with flags set, and eth0
  // is no default row at all.
  const char* table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
      "eth1\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "tun0\t00000000\t00000000\t0000\t0\t0\t0\t00000000\t0\t0\t0\n";
  EXPECT_EQ(TNkStackPosix::DefaultRouteInterface(table), "eth1");
  // A table with no default row, or no rows at all, gives an empty name.
  EXPECT_EQ(TNkStackPosix::DefaultRouteInterface(
                "Iface\tDestination\tGateway\n"
                "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"),
            "");
  EXPECT_EQ(TNkStackPosix::DefaultRouteInterface(""), "");
}

TEST(NkStackPosixOwnAddressTest, TheDefaultRouteInterfaceComesFirst) {
  using List = std::vector<std::pair<std::string, std::string>>;
  const List found = {{"docker0", "172.17.0.1"},
                      {"eth0", "192.168.1.10"},
                      {"wlan0", "10.0.0.7"},
                      {"eth0", "192.168.1.11"}};
  // Addresses of the named interface come first in the order they were found, followed by the rest
  // in their found order. An empty interface name leaves the order unchanged.
  EXPECT_EQ(TNkStackPosix::OrderOwnAddresses(found, "eth0"),
            (std::vector<std::string>{"192.168.1.10", "192.168.1.11", "172.17.0.1", "10.0.0.7"}));
  EXPECT_EQ(TNkStackPosix::OrderOwnAddresses(found, ""),
            (std::vector<std::string>{"172.17.0.1", "192.168.1.10", "10.0.0.7", "192.168.1.11"}));
  EXPECT_EQ(TNkStackPosix::OrderOwnAddresses({}, "eth0"),
            (std::vector<std::string>{"127.0.0.1"}));
  List many;
  for (int i = 0; i < 300; ++i) {
    many.emplace_back("eth0", "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  }
  // 300 inputs on the default interface yield 251 results.
  EXPECT_EQ(TNkStackPosix::OrderOwnAddresses(many, "eth0").size(), 251u);
}

TEST_F(NkStackPosixTest, OwnAddressesAreNeverLoopbackUnlessAlone) {
  TStringList& own = Stack().OwnAddressList();
  ASSERT_GE(own.Count(), 1);
  for (int i = 0; i < own.Count(); ++i) {
    EXPECT_FALSE(own[i].starts_with("127.") && own.Count() > 1) << own[i];
    EXPECT_NE(own[i], "127.0.1.1");
  }
}

// Numeric texts come back as they are. The IPv6 loopback comes back in long form.
TEST_F(NkStackPosixTest, LocalhostAndNumericTextsResolve) {
  EXPECT_EQ(Stack().LookupHostAddress("localhost", Nk_IPv4), "127.0.0.1");
  EXPECT_EQ(Stack().LookupHostAddress("127.0.0.1", Nk_IPv4), "127.0.0.1");
  EXPECT_EQ(Stack().LookupHostAddress("::1", Nk_IPv6), "0:0:0:0:0:0:0:1");
}

// A name lookup inside a private network with a hosts file of our own: no
// query can leave this machine, and the answers are known.
TEST(NkStackPosixResolverTest, UnknownNamesAndReverseLookupInAPrivateNetwork) {
  // NK_RESOLVER_SANDBOX is set only by the outer run below, so this branch runs only inside the
  // namespaces, where the hosts file is known.
  if (std::getenv("NK_RESOLVER_SANDBOX") != nullptr) {
    TNkStackUsage user;
    TNkStack& stack = *GlobalStack();
    for (TNkIPVersion version : {Nk_IPv4, Nk_IPv6}) {
      try {
        stack.LookupHostAddress("no-such-host.invalid", version);
        ADD_FAILURE() << "an unknown name was found";
      } catch (const ENkSocketError& e) {
        EXPECT_EQ(e.SocketErrorCode(), 11001);
        EXPECT_EQ(e.Message(), "Socket Error # 11001\r\nHost not found.");
      }
    }
    EXPECT_EQ(stack.ResolveAddress("printer.test", Nk_IPv4), "127.0.0.5");
    EXPECT_EQ(stack.LookupHostName("127.0.0.5", Nk_IPv4), "printer.test");
    EXPECT_THROW(stack.LookupHostName("127.0.0.9", Nk_IPv4), ENkSocketError);
    return;
  }
  // Probes whether unshare can create the namespaces at all; -r maps the current user to root
  // inside, which lets the mounts below succeed without privileges.
  if (std::system("unshare -r -m -n true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "private namespaces are not available here";
  }
  nktest::TempDir dir;
  nktest::WriteFile(dir.File("nsswitch.conf"), "hosts: files\n");
  nktest::WriteFile(dir.File("hosts"), "127.0.0.1 localhost\n127.0.0.5 printer.test\n");
  // readlink does not add a terminating zero; reading at most sizeof - 1 bytes into a zeroed
  // buffer keeps one.
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // The bind mounts replace /etc/nsswitch.conf and /etc/hosts only inside the mount namespace. The
  // tmpfs over /run/nscd hides a name cache daemon's files, so lookups read the mounted files. The
  // filter reruns only this test.
  std::string script =
      "mount --bind " + dir.File("nsswitch.conf") + " /etc/nsswitch.conf && " +
      "mount --bind " + dir.File("hosts") + " /etc/hosts && " +
      "if [ -d /run/nscd ]; then mount -t tmpfs none /run/nscd; fi && " +
      "NK_RESOLVER_SANDBOX=1 exec " + self +
      " --gtest_filter=NkStackPosixResolverTest.UnknownNamesAndReverseLookupInAPrivateNetwork";
  std::string command =
      "unshare -r -m -n sh -c '" + script + "' >" + dir.File("out") + " 2>&1";
  // The exit status is that of the inner test run, and its captured output is shown on failure.
  EXPECT_EQ(std::system(command.c_str()), 0) << nktest::ReadFile(dir.File("out"));
}

TEST_F(NkStackPosixTest, ServiceNames) {
  // A numeric service text is taken as the port itself. An unknown name raises
  // ENkInvalidServiceName with the text shown below.
  EXPECT_EQ(Stack().ServiceNameToPort("8080"), 8080);
  try {
    Stack().ServiceNameToPort("no-such-service");
    FAIL() << "no exception";
  } catch (const ENkInvalidServiceName& e) {
    EXPECT_EQ(e.Message(), "no-such-service is not a valid service.");
  }
  EXPECT_EQ(Stack().PortToServiceNames(65001)->Count(), 0);
  // The http checks need a /etc/services with an http line, which not every machine or container
  // has.
  if (nktest::ReadFile("/etc/services").find("\nhttp\t") == std::string::npos) {
    GTEST_SKIP() << "no service table";
  }
  EXPECT_EQ(Stack().ServiceNameToPort("http"), 80);
  auto names = Stack().PortToServiceNames(80);
  ASSERT_GE(names->Count(), 1);
  EXPECT_EQ((*names)[0], "http");
}

TEST_F(NkStackPosixTest, DatagramsWithTheirPacketInformation) {
  for (TNkIPVersion version : {Nk_IPv4, Nk_IPv6}) {
    SCOPED_TRACE(version);
    if (version == Nk_IPv6 && !nktest::HasIPv6Loopback()) {
      continue;
    }
    const std::string loopback = version == Nk_IPv4 ? "127.0.0.1" : "::1";
    const std::string loopback_text = version == Nk_IPv4 ? "127.0.0.1" : "0:0:0:0:0:0:0:1";
    int receiver = Open(NkSock::kDatagram, version);
    // Both ends are bound to loopback, so the sender's port is known in advance and can be
    // compared with what the receiver reports.
    Stack().Bind(receiver, loopback, version, 0);
    std::string ip;
    int port = 0;
    Stack().QuerySocketAddress(receiver, ip, port);
    int sender = Open(NkSock::kDatagram, version);
    Stack().Bind(sender, loopback, version, 0);
    int sender_port = 0;
    Stack().QuerySocketAddress(sender, ip, sender_port);

    EXPECT_EQ(Stack().SendTo(sender, TextToBytes("ping", beAnsi), loopback, port, version), 4);
    TBytes bytes(100);
    TNkPacketInfo info;
    // ReceiveWithInfo fills the source, the destination address, the receiving interface index
    // (that of "lo") and a positive TTL.
    ASSERT_EQ(Stack().ReceiveWithInfo(receiver, bytes, version, info), 4);
    EXPECT_EQ(BytesToText(bytes, 0, 4), "ping");
    EXPECT_EQ(info.source_ip, loopback_text);
    EXPECT_EQ(info.source_port, sender_port);
    EXPECT_EQ(info.dest_ip, loopback_text);
    EXPECT_EQ(info.dest_if, static_cast<int>(if_nametoindex("lo")));
    EXPECT_GT(info.ttl, 0);

    Stack().SendTo(sender, TextToBytes("pong", beAnsi), loopback, port, version);
    std::string from;
    int from_port = 0;
    EXPECT_EQ(Stack().ReceiveDatagram(receiver, bytes, from, from_port, version), 4);
    EXPECT_EQ(from, loopback_text);
    EXPECT_EQ(from_port, sender_port);

    // A 70000-byte datagram is larger than one datagram can carry, so SendTo raises
    // ENkPackageSizeTooBig.
    EXPECT_THROW(Stack().SendTo(sender, TBytes(70000), loopback, port, version),
                 ENkPackageSizeTooBig);
  }
}

TEST_F(NkStackPosixTest, MulticastOptions) {
  int socket = Open(NkSock::kDatagram);
  Stack().SetMulticastTimeToLive(socket, 5, Nk_IPv4);
  EXPECT_EQ(Stack().ReadSocketOption(socket, IPPROTO_IP, IP_MULTICAST_TTL), 5);
  Stack().SetMulticastLoop(socket, false, Nk_IPv4);
  // Only the low byte of the option value is compared.
  EXPECT_EQ(Stack().ReadSocketOption(socket, IPPROTO_IP, IP_MULTICAST_LOOP) & 0xFF, 0);
  Stack().SetMulticastLoop(socket, true, Nk_IPv4);
  EXPECT_EQ(Stack().ReadSocketOption(socket, IPPROTO_IP, IP_MULTICAST_LOOP) & 0xFF, 1);
  // Texts that are no group change nothing.
  Stack().JoinMulticastGroup(socket, "10.0.0.1", "", Nk_IPv4);
  Stack().LeaveMulticastGroup(socket, "printer", "", Nk_IPv4);
  EXPECT_THROW(Stack().SetMulticastLoop(socket, true, static_cast<TNkIPVersion>(5)),
               ENkIPVersionUnsupported);
}

TEST_F(NkStackPosixTest, ChecksumsOfRawPackets) {
  // An ICMP echo request whose checksum field (bytes 2-3) starts at zero. Once StoreChecksum has
  // filled it in, the internet checksum over the whole packet must be 0, which is how a correct
  // checksum verifies.
  TBytes packet = {0x08, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x01, 'h', 'i'};
  Stack().StoreChecksum(kNkInvalidSocket, packet, Nk_IPv4, 0, "127.0.0.1", 2);
  EXPECT_EQ(TNkStack::InternetChecksum(packet), 0);

  if (!nktest::HasIPv6Loopback()) {
    return;
  }
  // An ICMPv6 echo request to ::1, whose checksum field holds garbage.
  TBytes echo = {128, 0, 0xAA, 0xBB, 0x12, 0x34, 0x00, 0x01, 'h', 'i', '!'};
  Stack().StoreChecksum(kNkInvalidSocket, echo, Nk_IPv6, 0, "::1", 2);
  // The pseudo-header the sum covers, then the message itself.
  TBytes whole(40 + echo.size(), 0);
  whole[15] = 1;               // source ::1
  whole[31] = 1;               // destination ::1
  whole[35] = uint8_t(echo.size());  // length
  whole[39] = 58;              // next header: ICMPv6
  std::copy(echo.begin(), echo.end(), whole.begin() + 40);
  EXPECT_EQ(TNkStack::InternetChecksum(whole), 0);
}

// ---- Socket lists -------------------------------------------------------------------

TEST(NkSocketListPosixTest, AddRemoveAndTheSixtyFifthHandle) {
  // The list holds 64 handles. A 65th Add, or a HandleAt index outside 0..63, raises
  // ENkStackSetSizeExceeded and leaves the count at 64.
  TNkSocketListPosix list;
  for (int i = 0; i < 64; ++i) {
    list.Add(1000 + i);
  }
  try {
    list.Add(2000);
    FAIL() << "a 65th handle was added";
  } catch (const ENkStackSetSizeExceeded& e) {
    EXPECT_EQ(e.Message(), "Set Size Exceeded.");
  }
  EXPECT_EQ(list.Count(), 64);
  EXPECT_THROW(list.HandleAt(64), ENkStackSetSizeExceeded);
  EXPECT_THROW(list.HandleAt(-1), ENkStackSetSizeExceeded);

  list.Clear();
  list.Add(10);
  list.Add(11);
  list.Add(12);
  // Removing moves the last handle into the freed slot: 10,11,12 becomes 12,11. Removing a handle
  // that is not present changes nothing.
  list.Remove(10);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.HandleAt(0), 12) << "the last handle takes the removed one's place";
  EXPECT_EQ(list.HandleAt(1), 11);
  list.Remove(99);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_TRUE(list.Contains(11));
  EXPECT_FALSE(list.Contains(10));

  // The duplicate keeps its own handles after the original is cleared.
  std::unique_ptr<TNkSocketList> copy = list.DuplicateList();
  list.Clear();
  EXPECT_EQ(copy->Count(), 2);
  EXPECT_TRUE(copy->Contains(12));
  EXPECT_NE(dynamic_cast<TNkSocketListPosix*>(TNkSocketList::NewSocketList().get()), nullptr);
}

class NkSocketListWaitTest : public ::testing::Test {
 protected:
  // Makes two connected pairs through a plain listener. servers_ holds the accepted ends and
  // clients_ the connecting ends.
  void SetUp() override {
    for (int i = 0; i < 2; ++i) {
      clients_[i] = PlainConnect(listener_.Port());
      ASSERT_NE(clients_[i], -1);
      servers_[i] = listener_.Accept();
      ASSERT_NE(servers_[i], -1);
    }
  }
  void TearDown() override {
    for (int i = 0; i < 2; ++i) {
      ::close(clients_[i]);
      ::close(servers_[i]);
    }
  }

  TNkStackUsage user_;
  PlainSocket listener_;
  int clients_[2] = {-1, -1};
  int servers_[2] = {-1, -1};
};

TEST_F(NkSocketListWaitTest, ATimeOutOfZeroPollsAndMinusTwoWaitsForData) {
  TNkSocketListPosix list;
  list.Add(servers_[0]);
  list.Add(servers_[1]);
  const auto start = std::chrono::steady_clock::now();
  // A timeout of 0 polls and must return within 50 ms.
  EXPECT_FALSE(list.WaitReadable(0));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

  std::atomic<bool> done{false};
  std::atomic<bool> readable{false};
  // -2 waits without limit. The waiter must still be blocked after 100 ms, and it may return true
  // only after the send below.
  std::thread waiter([&] {
    readable = list.WaitReadable(-2);
    done = true;
  });
  EXPECT_FALSE(nktest::WaitUntil([&] { return done.load(); }, std::chrono::milliseconds(100)))
      << "an unlimited wait ended without data";
  ASSERT_EQ(::send(clients_[1], "x", 1, 0), 1);
  EXPECT_TRUE(nktest::WaitUntil([&] { return done.load(); })) << "the wait never ended";
  waiter.join();
  EXPECT_TRUE(readable);
  EXPECT_EQ(list.Count(), 2) << "WaitReadable leaves the list as it is";

  std::unique_ptr<TNkSocketList> ready;
  // With data waiting only on servers_[1], the list returned holds just that socket, while the
  // original list keeps both.
  ASSERT_TRUE(list.WaitReadableList(ready, 1000));
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->Count(), 1);
  EXPECT_TRUE(ready->Contains(servers_[1]));
}

TEST_F(NkSocketListWaitTest, SelectListsKeepsTheReadySockets) {
  TNkSocketListPosix read;
  read.Add(servers_[0]);
  read.Add(servers_[1]);
  TNkSocketListPosix write;
  write.Add(clients_[0]);
  ASSERT_EQ(::send(clients_[0], "x", 1, 0), 1);
  // SelectLists trims each list in place to its ready sockets. read keeps servers_[0], which has
  // data, and the connected clients_[0] stays in write.
  ASSERT_TRUE(TNkSocketList::SelectLists(&read, &write, nullptr, 1000));
  EXPECT_EQ(read.Count(), 1);
  EXPECT_TRUE(read.Contains(servers_[0]));
  EXPECT_EQ(write.Count(), 1);

  TNkSocketListPosix idle;
  idle.Add(servers_[1]);
  // With a 0 timeout and no data, idle is emptied and the result is false. With all lists null,
  // the result is false.
  EXPECT_FALSE(TNkSocketList::SelectLists(&idle, nullptr, nullptr, 0));
  EXPECT_EQ(idle.Count(), 0);
  EXPECT_FALSE(TNkSocketList::SelectLists(nullptr, nullptr, nullptr, 0));
}

TEST_F(NkSocketListWaitTest, DescriptorsAboveTheSelectLimitWork) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur <= 1500) {
    GTEST_SKIP() << "too few descriptors allowed";
  }
  // Descriptor 1500 lies well above the usual FD_SETSIZE of 1024, so the wait must not depend on a
  // select bit set. The test skips when the descriptor limit is 1500 or lower.
  int high = ::dup2(servers_[0], 1500);
  ASSERT_EQ(high, 1500);
  TNkSocketListPosix list;
  list.Add(high);
  EXPECT_FALSE(list.WaitReadable(0));
  ASSERT_EQ(::send(clients_[0], "x", 1, 0), 1);
  EXPECT_TRUE(list.WaitReadable(1000));
  ::close(high);
}

TEST(NkSocketListPosixTest, WaitingOnADescriptorThatIsNotOpenRaises) {
  TNkStackUsage user;
  TNkSocketListPosix list;
  // 1499 is closed after being added, so the wait meets a descriptor that is not open. EBADF then
  // maps to 10009.
  list.Add(1499);
  ::close(1499);
  try {
    list.WaitReadable(0);
    FAIL() << "no exception";
  } catch (const ENkSocketError& e) {
    EXPECT_EQ(e.SocketErrorCode(), 10009);
  }
}

}  // namespace

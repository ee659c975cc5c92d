/*
 * Tests the shared network stack and the address helpers it offers. The stack's lifetime is
 * reference-counted: the first AddStackUser builds a stack through the factory given to
 * SetStackClass, and the last ReleaseStackUser frees it. Lifetime tests run under a fixture that
 * expects no users at the start and puts back the factory that makes TNkStackPosix at the end,
 * because the factory is process-wide state that later tests reuse. Name resolution is checked
 * through a subclass that records lookups instead of asking the system, which shows what is
 * answered without one. Checksum, byte order and local-address queries are checked on real values.
 */
#include "NkStack.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "NkComponent.h"
#include "NkException.h"
#include "NkSocketTestSupport.h"
#include "NkStackPosix.h"

namespace {

// Makes the real stack again the stack class when the test ends.
class StackClassTest : public ::testing::Test {
 protected:
  // A user left over from an earlier test would keep a stack alive and break every count below, so
  // the test stops here.
  void SetUp() override { ASSERT_EQ(TNkStack::StackUsageCount(), 0); }
  void TearDown() override {
    // Puts back the default factory even after a test installed a null or throwing one, because
    // the stack class outlives each test.
    TNkStack::SetStackClass([] { return std::make_unique<TNkStackPosix>(); });
  }
};

using NkStackLifetimeTest = StackClassTest;

TEST_F(NkStackLifetimeTest, FirstUserCreatesAndLastUserFreesTheStack) {
  int created = 0;
  // Counting factory calls shows when a stack is built: once for two overlapping users, and again
  // after the count has fallen to zero.
  TNkStack::SetStackClass([&created] {
    ++created;
    return std::make_unique<TNkStackPosix>();
  });
  EXPECT_EQ(GlobalStack(), nullptr);

  TNkStack::AddStackUser();
  TNkStack::AddStackUser();
  TNkStack* stack = GlobalStack();
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(TNkStack::StackUsageCount(), 2);
  TNkStack::ReleaseStackUser();
  // Dropping from two users to one must keep the very same stack object.
  EXPECT_EQ(GlobalStack(), stack);
  EXPECT_EQ(created, 1);
  TNkStack::ReleaseStackUser();
  EXPECT_EQ(GlobalStack(), nullptr);
  EXPECT_EQ(TNkStack::StackUsageCount(), 0);

  TNkStack::AddStackUser();
  EXPECT_NE(GlobalStack(), nullptr);
  EXPECT_EQ(created, 2);
  TNkStack::ReleaseStackUser();
}

TEST_F(NkStackLifetimeTest, UsersComingAndGoingOnManyThreadsAlwaysHaveTheStack) {
  std::atomic<int> created{0};
  TNkStack::SetStackClass([&created] {
    ++created;
    return std::make_unique<TNkStackPosix>();
  });
  std::atomic<int> without_stack{0};
  std::vector<std::thread> threads;
  // Four threads each add and release 2000 times, so the count often falls to zero and rises again
  // while other threads are adding; any moment where a fresh user sees no stack is counted.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&without_stack] {
      for (int i = 0; i < 2000; ++i) {
        TNkStack::AddStackUser();
        if (GlobalStack() == nullptr) {
          ++without_stack;
        }
        TNkStack::ReleaseStackUser();
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(without_stack, 0);
  // The stack may be rebuilt many times as the count touches zero, so the test requires only at
  // least one creation.
  EXPECT_GE(created, 1);
  EXPECT_EQ(TNkStack::StackUsageCount(), 0);
  EXPECT_EQ(GlobalStack(), nullptr);
}

TEST_F(NkStackLifetimeTest, AFailedCreationLeavesNoUserBehind) {
  // A null factory must raise ENkException, and the failed AddStackUser must not leave the count
  // raised.
  TNkStack::SetStackClass(nullptr);
  try {
    TNkStack::AddStackUser();
    FAIL() << "a stack was created without a stack class";
  } catch (const ENkException& e) {
    EXPECT_EQ(e.Message(), "Stack Class is undefined.");
  }
  EXPECT_EQ(TNkStack::StackUsageCount(), 0);

  // A factory's own exception reaches the caller unchanged, again with no user recorded and no
  // stack installed.
  TNkStack::SetStackClass([]() -> std::unique_ptr<TNkStack> {
    throw std::runtime_error("the socket library did not start");
  });
  EXPECT_THROW(TNkStack::AddStackUser(), std::runtime_error);
  EXPECT_EQ(TNkStack::StackUsageCount(), 0);
  EXPECT_EQ(GlobalStack(), nullptr);

  // The next user, with a working class, gets a stack.
  TNkStack::SetStackClass([] { return std::make_unique<TNkStackPosix>(); });
  TNkStack::AddStackUser();
  EXPECT_NE(GlobalStack(), nullptr);
  TNkStack::ReleaseStackUser();
}

TEST_F(NkStackLifetimeTest, TheDefaultStackIsThePosixStackWithTheHostName) {
  // The test relies on the usage object holding a stack user for its scope, and on the default
  // factory that TearDown restores.
  TNkStackUsage user;
  ASSERT_NE(dynamic_cast<TNkStackPosix*>(GlobalStack()), nullptr);
  // The buffer is zeroed and gethostname is given one byte less, so the name stays terminated even
  // if it is cut.
  char name[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(GlobalStack()->LocalHostName(), name);
}

// The real stack, with every name lookup recorded and answered "looked-up".
class RecordingStack : public TNkStackPosix {
 public:
  // Records each request as the host plus /4 or /6 and answers a fixed text, so a test can tell
  // looked-up results from ones computed directly.
  std::string LookupHostAddress(const std::string& host, TNkIPVersion version) override {
    lookups.push_back(host + (version == Nk_IPv4 ? "/4" : "/6"));
    return "looked-up";
  }
  std::vector<std::string> lookups;
};

TEST(NkStackTest, ResolveAddressLooksUpOnlyWhatIsNoAddress) {
  struct Case {
    const char* host;
    TNkIPVersion version;
    const char* expected;
    const char* lookup;  // the recorded lookup, or empty
  };
  const Case cases[] = {
      {"localhost", Nk_IPv4, "127.0.0.1", ""},
      {"LocalHost", Nk_IPv4, "127.0.0.1", ""},
      {"10.0.0.5", Nk_IPv4, "10.0.0.5", ""},
      {"::1", Nk_IPv6, "0:0:0:0:0:0:0:1", ""},
      {"fe80::0202:b3ff:fe1e:8329", Nk_IPv6, "FE80:0:0:0:202:B3FF:FE1E:8329", ""},
      {"printer", Nk_IPv4, "looked-up", "printer/4"},
      {"1.2.3", Nk_IPv4, "looked-up", "1.2.3/4"},
      {"printer", Nk_IPv6, "looked-up", "printer/6"},
      {"localhost", Nk_IPv6, "looked-up", "localhost/6"},
      {"printer", static_cast<TNkIPVersion>(7), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // A fresh stack for each case keeps the recorded lookups from piling up.
    RecordingStack stack;
    EXPECT_EQ(stack.ResolveAddress(c.host, c.version), c.expected);
    std::vector<std::string> expected_lookups;
    if (*c.lookup != '\0') {
      expected_lookups.push_back(c.lookup);
    }
    EXPECT_EQ(stack.lookups, expected_lookups);
  }
}

TEST(NkStackTest, IsIPv4Text) {
  struct Case {
    const char* text;
    bool expected;
  };
  // Spaces around the parts are accepted. Exactly four parts, each 0 to 255, are required, and
  // empty or signed parts are refused.
  const Case cases[] = {
      {"0.0.0.0", true},      {"127.0.0.1", true},    {"255.255.255.255", true},
      {" 1 . 2 .3 . 4 ", true}, {"256.1.1.1", false},  {"1.2.3", false},
      {"1.2.3.4.5", false},   {"a.b.c.d", false},     {"1.2.3.-1", false},
      {"", false},            {"1..2.3", false},      {"::1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TNkStack::IsIPv4Text(c.text), c.expected) << c.text;
  }
}

TEST(NkStackTest, MulticastGroups) {
  // IPv4 groups have first octets 224 to 239, and an address cut to three parts is refused
  // outright. IPv6 groups start with ff in either case, and malformed or IPv4 text is refused.
  EXPECT_TRUE(TNkStack::IsIPv4MulticastGroup("239.255.255.250"));
  EXPECT_TRUE(TNkStack::IsIPv4MulticastGroup("224.0.0.1"));
  EXPECT_FALSE(TNkStack::IsIPv4MulticastGroup("240.0.0.1"));
  EXPECT_FALSE(TNkStack::IsIPv4MulticastGroup("223.255.255.255"));
  EXPECT_FALSE(TNkStack::IsIPv4MulticastGroup("224.0.0"));
  EXPECT_TRUE(TNkStack::IsIPv6MulticastGroup("ff02::1"));
  EXPECT_TRUE(TNkStack::IsIPv6MulticastGroup("FF05::1:3"));
  EXPECT_FALSE(TNkStack::IsIPv6MulticastGroup("fe80::1"));
  EXPECT_FALSE(TNkStack::IsIPv6MulticastGroup("ff02::1::2"));
  EXPECT_FALSE(TNkStack::IsIPv6MulticastGroup("239.1.1.1"));
}

TEST(NkStackTest, InternetChecksum) {
  // An empty packet sums to 0, whose complement is 0xFFFF. A single byte 0x01 gives 0xFFFE, so a
  // trailing odd byte enters the sum as 1.
  EXPECT_EQ(TNkStack::InternetChecksum({}), 0xFFFF);
  EXPECT_EQ(TNkStack::InternetChecksum({0x01}), 0xFFFE);

  // The example of RFC 1071: the sum of these words is DDF2 (network
  // order), so the checksum field reads 22 0D.
  TBytes packet = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
  TBytes field(2);
  PutUInt16(TNkStack::InternetChecksum(packet), field, 0);
  EXPECT_EQ(field, (TBytes{0x22, 0x0D}));

  // A packet that carries its own checksum sums to zero, also with an odd length.
  TBytes odd = {0x45, 0x00, 0x00, 0x00, 0x12, 0x34, 0xAB};
  // Bytes 2 and 3 are zero while the checksum is computed and then receive it, so summing again
  // yields zero.
  PutUInt16(TNkStack::InternetChecksum(odd), odd, 2);
  EXPECT_EQ(TNkStack::InternetChecksum(odd), 0);

  // Carries that need the second fold.
  TBytes ones(40000, 0xFF);
  // The 20000 words of 0xFFFF fold to an all-ones sum, whose complement is 0.
  EXPECT_EQ(TNkStack::InternetChecksum(ones), 0);
}

TEST(NkStackTest, IPv6ByteOrderConvertsEveryWord) {
  TNkStackPosix stack;
  const TNkIPv6Words host = {0x0102, 0x0304, 0, 0xFFFF, 0x00FF, 0xFF00, 0x1234, 0xABCD};
  TNkIPv6Words network = stack.ToNetworkOrderIPv6(host);
  // Read as raw bytes, each 16-bit word is stored high byte first: 0x0102 becomes 01 02, and the
  // last word 0xABCD lands at bytes 14 and 15.
  const auto* bytes = reinterpret_cast<const uint8_t*>(network.data());
  EXPECT_EQ(bytes[0], 0x01);
  EXPECT_EQ(bytes[1], 0x02);
  EXPECT_EQ(bytes[14], 0xAB);
  EXPECT_EQ(bytes[15], 0xCD);
  EXPECT_EQ(stack.ToHostOrderIPv6(network), host);
  // Both 64-bit directions are the same swap, and the network form puts the most significant byte
  // 0x01 first.
  EXPECT_EQ(stack.ToNetworkOrder64(0x0102030405060708ULL),
            stack.ToHostOrder64(0x0102030405060708ULL));
  uint64_t big_endian = stack.ToNetworkOrder64(0x0102030405060708ULL);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&big_endian)[0], 0x01);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&big_endian)[7], 0x08);
}

TEST(NkStackTest, PrimaryLocalAddressIsTheFirstOwnAddress) {
  TNkStackUsage user;
  TStringList& own = GlobalStack()->OwnAddressList();
  // There must be at least one own address, and every one is expected to be IPv4 text.
  ASSERT_GE(own.Count(), 1);
  for (int i = 0; i < own.Count(); ++i) {
    EXPECT_TRUE(TNkStack::IsIPv4Text(own[i])) << own[i];
  }
  const std::string first = own[0];
  EXPECT_EQ(GlobalStack()->PrimaryLocalAddress(), first);
  // Refilled on every query, never growing.
  int count = own.Count();
  EXPECT_EQ(GlobalStack()->OwnAddressList().Count(), count);
}

}  // namespace

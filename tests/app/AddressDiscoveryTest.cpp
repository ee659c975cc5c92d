#include "AddressDiscovery.h"

#include <gtest/gtest.h>

#include "NkComponent.h"
#include "NkStack.h"

namespace {

TEST(AddressDiscoveryTest, CutPublicAddress) {
  struct Case {
    const char* body;
    const char* expected;
  } cases[] = {
      {"<html><head><title>Current IP Check</title></head><body>Current IP Address: "
       "203.0.113.7</body></html>",
       " 203.0.113.7"},
      {"Address: 203.0.113.5</b>", " 203.0.113.5"},
      {"<p>no colon here</p>", ""},        // begins with a tag
      {"no colon and 1.2.3.4<br>", "no colon and 1.2.3.4"},
      {"Address: 203.0.113.5", ""},         // no "<" after the colon
      {"<a href=\"http://x/\">IP</a> 1.2.3.4<br>", "//x/\">IP"},  // first colon in a URL
      {":<", ""},
      {"", ""},
      {"a:b:c<d", "b:c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(c.expected, CutPublicAddress(c.body));
  }
}

TEST(AddressDiscoveryTest, LocalAddressTextHoldsTheStackOnlyForTheCall) {
  ASSERT_EQ(0, TNkStack::StackUsageCount());
  std::string first;
  try {
    first = LocalAddressText();
  } catch (const std::exception& error) {
    // A machine without any IPv4 address besides loopback: the list is empty.
    EXPECT_EQ(0, TNkStack::StackUsageCount()) << error.what();
    GTEST_SKIP() << "no local IPv4 address: " << error.what();
  }
  EXPECT_EQ(0, TNkStack::StackUsageCount()) << "the stack is released again";
  EXPECT_TRUE(TNkStack::IsIPv4Text(first)) << first;

  // With another user holding the stack, the same address comes from it.
  TNkStackUsage holder;
  EXPECT_EQ(first, LocalAddressText());
  EXPECT_EQ(1, TNkStack::StackUsageCount());
}

}  // namespace

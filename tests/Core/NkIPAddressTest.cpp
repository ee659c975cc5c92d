/*
 * Checks how TNkIPAddress::ParseAddress reads text: the IPv6 form, and the lenient IPv4 forms with
 * hex, octal, or fewer than four pieces. Text it cannot read gives null. An address gives its
 * value both as numbers and as bytes in network order.
 */
#include "NkIPAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NkIPAddressTest, ReadsIPv6FirstThenTheLenientIPv4Forms) {
  struct Case {
    std::string text;
    bool valid;
    TNkIPVersion type;
    // IPv6 text comes back as eight upper-case hex groups with no "::" shortening, as in "::1".
    std::string address;  // Text() of the result
  };
  // Worked values: "2130706433" is 0x7f000001, so 127.0.0.1. In "10.1.514", 514 is 0x0202 and
  // fills the last two bytes. In "10.65793", 65793 is 0x010101 and fills three bytes.
  const Case cases[] = {
      {"127.0.0.1", true, Nk_IPv4, "127.0.0.1"},
      {"0x7f.1", true, Nk_IPv4, "127.0.0.1"},
      {"127.1", true, Nk_IPv4, "127.0.0.1"},
      {"2130706433", true, Nk_IPv4, "127.0.0.1"},
      {"0177.0.0.1", true, Nk_IPv4, "127.0.0.1"},  // octal
      {"0X7F.0.0.0x1", true, Nk_IPv4, "127.0.0.1"},
      {"10.1.514", true, Nk_IPv4, "10.1.2.2"},  // the last piece fills 16 bits
      {"10.65793", true, Nk_IPv4, "10.1.1.1"},  // ... 24 bits
      {"08.1.2.3", true, Nk_IPv4, "8.1.2.3"},   // not octal: decimal
      {"256.1.2.3", true, Nk_IPv4, "0.1.2.3"},  // one byte each: the low 8 bits
      {"1.2.3.4.5", true, Nk_IPv4, "2.3.4.5"},  // the last four bytes remain
      {"127.1.", true, Nk_IPv4, "127.0.0.1"},
      {"::1", true, Nk_IPv6, "0:0:0:0:0:0:0:1"},
      {"fe80::1:2", true, Nk_IPv6, "FE80:0:0:0:0:0:1:2"},
      {"::ffff:1.2.3.4", true, Nk_IPv6, "0:0:0:0:0:FFFF:102:304"},
      {"localhost", false, Nk_IPv4, ""},
      {"www.example.test", false, Nk_IPv4, ""},
      {"0x.1", false, Nk_IPv4, ""},
      {"1.2a.3.4", false, Nk_IPv4, ""},
      {" 127.0.0.1", false, Nk_IPv4, ""},
      {"", false, Nk_IPv4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto address = TNkIPAddress::ParseAddress(c.text);
    // ASSERT ends the loop at the first wrong validity, so no field of a null result is read.
    ASSERT_EQ(address != nullptr, c.valid);
    if (address != nullptr) {
      EXPECT_EQ(address->AddrType(), c.type);
      EXPECT_EQ(address->Text(), c.address);
    }
  }
}

TEST(NkIPAddressTest, GivesItsBytesInNetworkOrder) {
  const auto v4 = TNkIPAddress::ParseAddress("0x7f.1");
  ASSERT_NE(v4, nullptr);
  EXPECT_EQ(v4->IPv4(), 0x7f000001u);
  EXPECT_EQ(v4->NetworkOrderBytes(), (TBytes{127, 0, 0, 1}));
  const auto v6 = TNkIPAddress::ParseAddress("102:304::f0f");
  ASSERT_NE(v6, nullptr);
  // Groups 0x102 and 0x304 give bytes 1,2,3,4; "::" fills five zero groups (ten zero bytes); 0xf0f
  // gives 0x0f,0x0f.
  EXPECT_EQ(v6->IPv6()[0], 0x102);
  EXPECT_EQ(v6->NetworkOrderBytes(),
            (TBytes{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0f, 0x0f}));
}

}  // namespace

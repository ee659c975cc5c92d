// TNkIPAddress: one IPv4 or IPv6 address read from text, able to give its
// bytes in network order. ParseAddress takes an IPv6 text, or an IPv4 text
// by the lenient rule (dotted pieces in decimal, octal "017" or hexadecimal
// "0x7f"; a shorter text's last piece fills the remaining bytes, so "127.1"
// and "2130706433" are 127.0.0.1). A plain value; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "NkGlobal.h"
#include "NkStack.h"
#include "Object.h"

class TNkIPAddress : public TObject {
 public:
  // Copying: none (TObject). An IPv4 address 0.0.0.0.
  TNkIPAddress() = default;

  // The address of `text`: an IPv6 text first, then the IPv4 rule above;
  // null when it is neither (a host name, empty text).
  static std::unique_ptr<TNkIPAddress> ParseAddress(const std::string& text);

  TNkIPVersion AddrType() const { return addr_type_; }
  // The IPv4 value, the first byte of the text in the highest 8 bits.
  uint32_t IPv4() const { return ipv4_; }
  // The IPv6 words, the first group of the text first.
  const TNkIPv6Words& IPv6() const { return ipv6_; }
  // The address bytes in network order: 4 for IPv4, 16 for IPv6.
  TBytes NetworkOrderBytes() const;
  // The address text: dotted decimal, or the eight-group IPv6 form.
  std::string Text() const;

 private:
  // The IPv4 rule; false when `text` is no IPv4 address.
  static bool ParseIPv4(const std::string& text, uint32_t& value);

  TNkIPVersion addr_type_ = Nk_IPv4;
  uint32_t ipv4_ = 0;
  TNkIPv6Words ipv6_{};
};

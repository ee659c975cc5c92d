/*
 * Reads IPv4 and IPv6 address text into TNkIPAddress and writes it back out. ParseAddress tries
 * the IPv6 form first and falls back to the lenient IPv4 rule, where ParseIPv4 splits on dots and
 * ParsePiece reads each piece's number. NetworkOrderBytes lays the stored value out high byte
 * first, and Text hands those bytes to the stack's formatter.
 */
#include "NkIPAddress.h"

#include <string_view>

#include "NkStackBSDBase.h"

namespace {

bool AllOf(std::string_view text, std::string_view digits) {
  return !text.empty() && text.find_first_not_of(digits) == std::string_view::npos;
}

// One piece of an IPv4 text, modulo 2^32 (only its low bytes count).
bool ParsePiece(std::string_view piece, uint32_t& value) {
  // The piece must not be empty, since ParseIPv4 stops before an empty one. A "0x" prefix selects
  // hex, and a leading 0 with only octal digits selects octal, so "08" falls through and reads as
  // decimal 8.
  int base = 10;
  if (piece.size() > 1 && piece[0] == '0' && (piece[1] == 'x' || piece[1] == 'X')) {
    piece.remove_prefix(2);
    if (!AllOf(piece, "0123456789abcdefABCDEF")) {
      return false;
    }
    base = 16;
  } else if (piece[0] == '0' && AllOf(piece, "01234567")) {
    base = 8;
  } else if (!AllOf(piece, "0123456789")) {
    return false;
  }
  value = 0;
  for (const char c : piece) {
    const uint32_t digit =
        c <= '9' ? static_cast<uint32_t>(c - '0') : static_cast<uint32_t>((c | 0x20) - 'a' + 10);
    value = value * static_cast<uint32_t>(base) + digit;
  }
  return true;
}

}  // namespace

std::unique_ptr<TNkIPAddress> TNkIPAddress::ParseAddress(const std::string& text) {
  auto address = std::make_unique<TNkIPAddress>();
  const std::string canonical = CanonicalIPv6Text(text);
  if (!canonical.empty()) {
    IPv6TextToWords(canonical, address->ipv6_);
    address->addr_type_ = Nk_IPv6;
    return address;
  }
  if (ParseIPv4(text, address->ipv4_)) {
    return address;
  }
  return nullptr;
}

bool TNkIPAddress::ParseIPv4(const std::string& text, uint32_t& value) {
  std::string rest = text;
  uint64_t result = 0;
  int count = 0;
  for (;;) {
    const std::string piece = CutToken(rest, ".");
    if (piece.empty()) {
      break;
    }
    uint32_t number = 0;
    if (!ParsePiece(piece, number)) {
      return false;
    }
    ++count;
    // Pieces before the last, and all from the fourth on, give one byte;
    // the last piece of a shorter text fills the bytes still open.
    const int bytes = (!rest.empty() || count >= 4) ? 1 : 5 - count;
    const uint64_t mask = (uint64_t{1} << (8 * bytes)) - 1;
    result = (result << (8 * bytes)) | (number & mask);
  }
  // With more than four pieces the cast keeps only the last four bytes; empty text leaves count at
  // 0 and gives false.
  value = static_cast<uint32_t>(result);
  return count > 0;
}

TBytes TNkIPAddress::NetworkOrderBytes() const {
  TBytes bytes;
  if (addr_type_ == Nk_IPv6) {
    for (const uint16_t word : ipv6_) {
      bytes.push_back(static_cast<uint8_t>(word >> 8));
      bytes.push_back(static_cast<uint8_t>(word & 0xFF));
    }
  } else {
    for (int shift = 24; shift >= 0; shift -= 8) {
      bytes.push_back(static_cast<uint8_t>((ipv4_ >> shift) & 0xFF));
    }
  }
  return bytes;
}

std::string TNkIPAddress::Text() const {
  return TNkStackBSDBase::AddressToText(NetworkOrderBytes().data(), addr_type_);
}

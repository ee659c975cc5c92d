/*
 * Converts between windows-1254 bytes and UTF-8 through one 128-entry table of the upper byte
 * half, built at compile time. Decoding maps each byte directly through the table. Encoding reads
 * UTF-8 one code point at a time and searches the table for the matching byte, writing "?" for
 * anything that has none.
 */
#include "Cp1254.h"

#include <array>
#include <cstdint>

namespace {

// Marks bytes that have no character, and the encoder never maps back to them.
constexpr char32_t kReplacement = 0xFFFD;

// The characters of the bytes 0x80..0xFF; 0xA0..0xFF are Latin-1 except
// the six Turkish letters at 0xD0, 0xDD, 0xDE, 0xF0, 0xFD and 0xFE.
constexpr std::array<char32_t, 128> kHighHalf = [] {
  std::array<char32_t, 128> table{};
  constexpr char32_t kControls[32] = {
      0x20AC, kReplacement, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, kReplacement, kReplacement, kReplacement,
      kReplacement, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, kReplacement, kReplacement, 0x0178};
  for (int i = 0; i < 32; ++i) {
    table[i] = kControls[i];
  }
  for (int i = 32; i < 128; ++i) {
    table[i] = 0x80 + static_cast<char32_t>(i);
  }
  table[0xD0 - 0x80] = 0x011E;  // Ğ
  table[0xDD - 0x80] = 0x0130;  // İ
  table[0xDE - 0x80] = 0x015E;  // Ş
  table[0xF0 - 0x80] = 0x011F;  // ğ
  table[0xFD - 0x80] = 0x0131;  // ı
  table[0xFE - 0x80] = 0x015F;  // ş
  return table;
}();

// Writes one to three bytes only, because every value in the table is below 0x10000.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char ToCp1254(char32_t c) {
  if (c < 0x80) {
    return static_cast<char>(c);
  }
  for (size_t i = 0; i < kHighHalf.size(); ++i) {
    // Without the kReplacement check, U+FFFD would encode as 0x81, the first unassigned byte. It
    // gives "?" instead, as do kInvalid and any character missing from the table.
    if (kHighHalf[i] == c && c != kReplacement) {
      return static_cast<char>(0x80 + i);
    }
  }
  return '?';
}

// Decodes one UTF-8 sequence at `pos` and advances past it; a malformed or
// overlong sequence, a surrogate or a value past U+10FFFF gives 0xFFFFFFFF
// and advances by one byte.
char32_t NextCodePoint(std::string_view text, size_t& pos) {
  constexpr char32_t kInvalid = 0xFFFFFFFF;
  const auto lead = static_cast<uint8_t>(text[pos]);
  int length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    // For example, C3 A9 gives length 2 and value 3, then (3 << 6) | 0x29 = 0xE9.
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return kInvalid;
  }
  // A sequence cut off by the end of the text is invalid. Advancing one byte keeps the caller's
  // loop moving, and each stray continuation byte then yields its own "?".
  if (pos + length > text.size()) {
    ++pos;
    return kInvalid;
  }
  for (int i = 1; i < length; ++i) {
    const auto next = static_cast<uint8_t>(text[pos + i]);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kInvalid;
    }
    value = (value << 6) | (next & 0x3F);
  }
  // Overlong forms fail the minimum check: C0 80 decodes to 0, which is below 0x80.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return kInvalid;
  }
  pos += length;
  return value;
}

}  // namespace

std::string Cp1254ToUtf8(std::string_view text) {
  std::string out;
  // This is only an estimate: one high byte can grow to three, as 0x80 does through table[0] =
  // 0x20AC.
  out.reserve(text.size() + text.size() / 4);
  for (char byte : text) {
    const auto b = static_cast<uint8_t>(byte);
    AppendUtf8(out, b < 0x80 ? char32_t{b} : kHighHalf[b - 0x80]);
  }
  return out;
}

std::string Utf8ToCp1254(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    out += ToCp1254(NextCodePoint(text, pos));
  }
  return out;
}

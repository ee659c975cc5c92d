#include "Cp1254.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace {

// glibc's own table, as the reference for every byte.
std::string IconvCp1254ToUtf8(char byte) {
  iconv_t converter = iconv_open("UTF-8", "CP1254");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    return "(no iconv)";
  }
  char in[1] = {byte};
  char out[8] = {};
  char* in_pointer = in;
  char* out_pointer = out;
  size_t in_left = 1;
  size_t out_left = sizeof out;
  const size_t result = iconv(converter, &in_pointer, &in_left, &out_pointer, &out_left);
  iconv_close(converter);
  if (result == static_cast<size_t>(-1)) {
    return "(undefined)";
  }
  return std::string(out, sizeof out - out_left);
}

TEST(Cp1254Test, EveryByteMatchesTheSystemTable) {
  for (int value = 0; value < 256; ++value) {
    SCOPED_TRACE(value);
    const char byte = static_cast<char>(value);
    std::string expected = IconvCp1254ToUtf8(byte);
    if (expected == "(undefined)") {
      expected = "\xEF\xBF\xBD";  // U+FFFD
    }
    const std::string utf8 = Cp1254ToUtf8(std::string(1, byte));
    EXPECT_EQ(expected, utf8);
    if (expected != "\xEF\xBF\xBD") {
      EXPECT_EQ(std::string(1, byte), Utf8ToCp1254(utf8)) << "round trip";
    }
  }
}

TEST(Cp1254Test, TurkishTextsBothWays) {
  struct Case {
    const char* cp1254;
    const char* utf8;
  } cases[] = {
      {"Ba\xFElat", "Başlat"},
      {"Yerel A\xF0 :", "Yerel Ağ :"},
      {"\xDDnternet :", "İnternet :"},
      {"A\xE7\xFDklama", "Açıklama"},
      {"\xD0\xDE\xDD\xF0\xFE\xFD\xD6\xDC\xC7\xF6\xFC\xE7", "ĞŞİğşıÖÜÇöüç"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(c.utf8, Cp1254ToUtf8(c.cp1254));
    EXPECT_EQ(c.cp1254, Utf8ToCp1254(c.utf8));
  }
}

TEST(Cp1254Test, WhatTheCodePageLacksBecomesQuestionMarks) {
  struct Case {
    std::string utf8;
    std::string cp1254;
  } cases[] = {
      {"\xE2\x82\xAC", "\x80"},              // the euro sign exists
      {"\xD0\x96", "?"},                     // Cyrillic Zhe does not
      {"8\xF0\x9F\x98\x80" "0", "8?0"},      // an emoji: one character, one "?"
      {"\xC2\x81", "?"},                     // U+0081: 0x81 is undefined
      {"\xEF\xBF\xBD", "?"},                 // U+FFFD itself
      {"a\xFF" "b", "a?b"},                  // a byte that starts nothing
      {"a\xC3", "a?"},                       // a cut-off sequence
      {"\xC3\x28", "?("},                    // a lead byte without its follower
      {"\xC0\xAF", "??"},                    // an overlong "/"
      {"\xED\xA0\x80", "???"},               // an encoded surrogate
      {"\xF4\x90\x80\x80", "????"},          // past U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cp1254);
    EXPECT_EQ(c.cp1254, Utf8ToCp1254(c.utf8));
  }
}

}  // namespace

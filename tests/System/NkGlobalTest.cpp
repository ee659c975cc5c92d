/*
 * Tests the global helpers, most of them through tables of cases. Byte arrays are packed in host
 * order, and any read or write outside the array is refused with an assertion failure. Text
 * search, tokenizing, case-insensitive comparison and HTTP dates also run under both the C and a
 * Turkish locale, so that case folding stays ASCII-only and date names stay English. Tick
 * arithmetic wraps at 32 bits and is compared with the monotonic clock, IPv6 text is parsed into
 * canonical form and words, and thread naming is checked on worker threads and on the main thread.
 */
#include "NkGlobal.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <bit>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include "Exception.h"
#include "NkException.h"
#include "NkResourceStrings.h"
#include "NkTestSupport.h"

namespace {

// Runs `body` under the C locale and again under the Turkish locale.
template <class Body>
void UnderEachLocale(Body body) {
  // A locale that is not installed fails the test but does not stop the loop, so the other locale
  // still runs.
  for (const char* name : {"C", nktest::kTurkishLocale}) {
    nktest::ScopedLocale locale(name);
    if (!locale.Available()) {
      ADD_FAILURE() << "locale " << name << " is not installed (scripts/install-deps.sh test)";
      continue;
    }
    SCOPED_TRACE(name);
    body();
  }
}

// Takes ints so that tables can write byte values such as 0xFF as plain literals; each value is
// narrowed to uint8_t.
TBytes Bytes(std::initializer_list<int> values) {
  TBytes bytes;
  for (int value : values) {
    bytes.push_back(static_cast<uint8_t>(value));
  }
  return bytes;
}

// ---- Byte arrays -----------------------------------------------------------

TEST(NkGlobalBytesTest, ValuesAreStoredInHostOrder) {
  // All expected byte orders below are least significant first, so the file will not build on a
  // big-endian host.
  static_assert(std::endian::native == std::endian::little, "tests assume a little-endian host");
  EXPECT_EQ(Int16ToBytes(0x0102), Bytes({2, 1}));
  EXPECT_EQ(Int32ToBytes(-2), Bytes({0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(UInt32ToBytes(0x01020304), Bytes({4, 3, 2, 1}));
  EXPECT_EQ(Int64ToBytes(0x0102030405060708), Bytes({8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(ByteToBytes(0xAB), Bytes({0xAB}));
  EXPECT_EQ(CharToBytes('\xFF'), Bytes({0xFF}));

  TBytes bytes(16, 0);
  // Trace of the writes: bytes 0..3 hold FD FF FF FF, bytes 4..7 first hold EF BE AD DE, and then
  // the 16-bit value at 5 overwrites bytes 5..6 with FE CA, leaving EF FE CA DE. That is why the
  // Int32 read at 4 gives 0xDECAFEEF.
  PutInt32(bytes, -3);
  PutUInt32(0xDEADBEEF, bytes, 4);
  PutUInt16(0xCAFE, bytes, 5);
  EXPECT_EQ(BufferToBytes(bytes, 8), Bytes({0xFD, 0xFF, 0xFF, 0xFF, 0xEF, 0xFE, 0xCA, 0xDE}));
  EXPECT_EQ(GetInt32(bytes, 0), -3);
  EXPECT_EQ(GetUInt16(bytes, 5), 0xCAFE);
  EXPECT_EQ(GetInt32(bytes, 4), static_cast<int32_t>(0xDECAFEEF));
  // Bytes 8..15 now hold 44 33 22 11 88 77 66 55, so the Int64 at 8 reads 0x5566778811223344, and
  // GetChar at 8 returns the lowest byte, 0x44.
  PutUInt32(0x11223344, bytes, 8);
  PutUInt32(0x55667788, bytes, 12);
  EXPECT_EQ(GetInt64(bytes, 8), 0x5566778811223344);
  EXPECT_EQ(GetChar(bytes, 8), '\x44');

  TNkIPv6Words words{};
  // GetIPv6 reads 16 bytes from index 0 as eight words in host order. Word 4 comes from bytes 8..9
  // (44 33, giving 0x3344) and word 7 from bytes 14..15, giving 0x5566.
  GetIPv6(bytes, 0, words);
  EXPECT_EQ(words[4], 0x3344);
  EXPECT_EQ(words[7], 0x5566);
}

TEST(NkGlobalBytesTest, CopiesAndTextConversions) {
  const TBytes source = Bytes({1, 2, 3, 4, 5});
  TBytes destination(6, 0);
  // Copies source[1..3], the values 2, 3 and 4, into destination[2..4] and leaves the other bytes
  // alone.
  CopyBytes(source, 1, destination, 2, 3);
  EXPECT_EQ(destination, Bytes({0, 0, 2, 3, 4, 0}));
  // An index equal to the destination size is accepted when the count is 0.
  CopyBytes(source, 0, destination, 6, 0);  // empty copy at the end
  // Overlapping ranges in one array copy as if through a temporary.
  TBytes overlap = Bytes({1, 2, 3, 4, 5});
  CopyBytes(overlap, 0, overlap, 1, 4);
  // A plain forward byte-by-byte copy would spread the first byte and give 1,1,1,1,1.
  EXPECT_EQ(overlap, Bytes({1, 1, 2, 3, 4}));

  EXPECT_EQ(BufferToBytes(source, 2), Bytes({1, 2}));
  EXPECT_EQ(BufferToBytes(TBytes(), 0), TBytes());

  EXPECT_EQ(TextToBytes("", beAnsi), TBytes());
  // ANSI encoding maps each char to one byte, keeping embedded zero bytes and 0xFF.
  EXPECT_EQ(TextToBytes(std::string("A\0\xFF", 3), beAnsi), Bytes({'A', 0, 0xFF}));
  try {
    // An unspecified encoding raises the base ENkException itself, which is why ClassName is
    // checked as well as the message.
    TextToBytes("x", beUnspecified);
    ADD_FAILURE() << "no exception";
  } catch (const ENkException& e) {
    EXPECT_EQ(e.ClassName(), "ENkException");
    EXPECT_EQ(e.Message(), "No encoding specified.");
  }
}

TEST(NkGlobalBytesTest, BytesToTextRangeRules) {
  const TBytes four = Bytes({'a', 0, 0xFF, 'd'});
  const struct {
    const char* name;
    TBytes bytes;
    int start;
    int max_count;
    std::string expected;
  } cases[] = {
      {"empty array from 0", {}, 0, 10, ""},
      {"all bytes, zero and high bytes kept", four, 0, 100, std::string("a\0\xFF" "d", 4)},
      {"from the last byte", four, 3, 10, "d"},
      {"count limits", four, 1, 2, std::string("\0\xFF", 2)},
      {"count 0", four, 0, 0, ""},
      {"negative count", four, 0, -5, ""},
  };
  // The start index must lie inside the array, except that index 0 is accepted on an empty array.
  // The count is clipped to the bytes left, and a zero or negative count gives an empty string.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BytesToText(c.bytes, c.start, c.max_count), c.expected);
  }
  EXPECT_EQ(BytesToText(four), std::string("a\0\xFF" "d", 4));

  const struct {
    TBytes bytes;
    int start;
  } out_of_range[] = {{{}, 1}, {four, 4}, {four, -1}, {{}, -1}};
  // A start past the end, a start at the end of a non-empty array, and any negative start all
  // raise ENkRangeException.
  for (const auto& c : out_of_range) {
    SCOPED_TRACE(c.start);
    try {
      BytesToText(c.bytes, c.start, 1);
      ADD_FAILURE() << "no exception";
    } catch (const ENkRangeException& e) {
      EXPECT_EQ(e.Message(), "Index out of bounds.");
    }
  }
}

TEST(NkGlobalBytesTest, ReadingOrWritingOutsideTheArrayIsAnAssertionFailure) {
  TBytes three(3, 0);
  const TBytes five(5, 0);
  TNkIPv6Words words{};
  const struct {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"GetChar at the end", [&] { GetChar(three, 3); }},
      {"GetChar before the start", [&] { GetChar(three, -1); }},
      {"GetUInt16 past the end", [&] { GetUInt16(three, 2); }},
      {"GetInt32 on 3 bytes", [&] { GetInt32(three, 0); }},
      {"GetInt64 needs 8 bytes", [&] { GetInt64(five, 0); }},
      {"GetIPv6 needs 16 bytes", [&] { GetIPv6(TBytes(15), 0, words); }},
      {"PutInt32 on 3 bytes", [&] { PutInt32(three, 1); }},
      {"PutUInt16 past the end", [&] { PutUInt16(1, three, 2); }},
      {"PutUInt32 past the end", [&] { PutUInt32(1, three, 0); }},
      {"CopyBytes more than the source holds", [&] { CopyBytes(three, 0, three, 0, 4); }},
      {"CopyBytes past the source", [&] { CopyBytes(five, 3, three, 0, 3); }},
      {"CopyBytes past the destination", [&] { CopyBytes(five, 0, three, 1, 3); }},
      {"CopyBytes negative index", [&] { CopyBytes(five, -1, three, 0, 1); }},
      {"BufferToBytes more than the source holds", [&] { BufferToBytes(three, 4); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each helper checks the whole span it needs: GetUInt16 at index 2 of three bytes fails
    // because it also needs index 3.
    EXPECT_THROW(c.call(), EAssertionFailed);
  }
  // Every write in the table targets `three`, so finding it still all zero shows that the bounds
  // are checked before any byte is written.
  EXPECT_EQ(three, TBytes(3, 0)) << "a refused write must not touch the array";
}

// ---- Text tokens and search ------------------------------------------------

TEST(NkGlobalTextTest, SearchTextIsOneBased) {
  const struct {
    std::string needle, haystack;
    int expected;
  } cases[] = {
      {"b", "abc", 2},          {"c", "abc", 3},         {"abc", "abc", 1}, {"x", "abc", 0},
      {"abcd", "abc", 0},       {"", "abc", 0},          {"a", "", 0},
      {std::string(1, '\0'), std::string("a\0b", 3), 2}, {"B", "abc", 0},
  };
  // Positions are one-based and 0 means not found. An empty needle gives 0, the search is
  // case-sensitive ("B" is not found in "abc"), and an embedded NUL is matched like any other
  // char.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.needle + " in " + c.haystack);
    EXPECT_EQ(SearchText(c.needle, c.haystack), c.expected);
  }
}

TEST(NkGlobalTextTest, CutTokenCases) {
  // When the delimiter is found, the token is the text before it, and with del true the input
  // keeps only the text after it. When it is not found, the whole input is the token and del true
  // empties the input. An empty delimiter counts as not found, and del false never changes the
  // input. With case_sensitive false, "id" finds "ID" and "TYPE" finds "Type".
  UnderEachLocale([] {
    const struct {
      std::string input, delimiter;
      bool del, case_sensitive;
      std::string token, rest;
    } cases[] = {
        {"GET / HTTP/1.1", " ", true, true, "GET", "/ HTTP/1.1"},
        {"abc", ":", true, true, "abc", ""},
        {"GET / HTTP/1.1", " ", false, true, "GET", "GET / HTTP/1.1"},
        {"abc", ":", false, true, "abc", "abc"},
        {":abc", ":", true, true, "", "abc"},
        {"abc:", ":", true, true, "abc", ""},
        {"line\r\nnext\r\n", "\r\n", true, true, "line", "next\r\n"},
        {std::string("a\0b", 3), std::string(1, '\0'), true, true, "a", "b"},
        {"Content-Type: X", "TYPE", true, true, "Content-Type: X", ""},
        {"Content-Type: X", "TYPE", true, false, "Content-", ": X"},
        {"a-ID-b", "id", true, false, "a-", "-b"},
        {"x", "", true, true, "x", ""},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.input + " / " + c.delimiter);
      std::string input = c.input;
      EXPECT_EQ(CutToken(input, c.delimiter, c.del, c.case_sensitive), c.token);
      EXPECT_EQ(input, c.rest);
    }
    std::string input = "Content-Type: X";
    // CutTokenNoCase matches without case. It removes the token when given no third argument, and
    // leaves the input as it was when given false.
    EXPECT_EQ(CutTokenNoCase(input, "TYPE"), "Content-");
    EXPECT_EQ(input, ": X");
    input = "Keep-ALIVE";
    EXPECT_EQ(CutTokenNoCase(input, "alive", false), "Keep-");
    EXPECT_EQ(input, "Keep-ALIVE");
  });
}

TEST(NkGlobalTextTest, CharIsInSet) {
  // Positions are one-based: position 4 on "abc" gives false without an error, while 0 and -1
  // raise ENkException. An empty set never matches.
  EXPECT_FALSE(CharIsInSet("abc", 4, "c"));
  EXPECT_TRUE(CharIsInSet("abc", 3, "c"));
  EXPECT_TRUE(CharIsInSet("abc", 1, "xya"));
  EXPECT_FALSE(CharIsInSet("abc", 2, "xya"));
  EXPECT_FALSE(CharIsInSet("abc", 1, ""));
  // Position 2 of "a\0" is the NUL, and the set contains a NUL, so embedded zeros count as
  // members.
  EXPECT_TRUE(CharIsInSet(std::string("a\0", 2), 2, std::string("x\0", 2)));
  for (int position : {0, -1}) {
    try {
      CharIsInSet("abc", position, "c");
      ADD_FAILURE() << "no exception at " << position;
    } catch (const ENkException& e) {
      EXPECT_EQ(e.Message(), "Invalid ACharPos in CharIsInSet.");
    }
  }
}

TEST(NkGlobalTextTest, SameTextLocaleFoldsAsciiOnlyUnderTheTurkishLocale) {
  // Only ASCII letters fold. Under the Turkish locale "i" and "I" must still match, and
  // single-byte Turkish or UTF-8 letters never match across case. Strings of different lengths
  // differ, and two empty strings are the same.
  UnderEachLocale([] {
    const struct {
      const char *a, *b;
      bool same;
    } cases[] = {
        {"AUTHORIZATION", "Authorization", true},
        {"i", "I", true},
        {"localhost", "LOCALHOST", true},
        {"\xDD", "i", false},   // windows-1254 dotted capital I
        {"\xFD", "I", false},   // windows-1254 dotless small i
        {"\xC3\xA7", "\xC3\x87", false},  // UTF-8 small and capital c-cedilla: not ASCII
        {"abc", "abcd", false},
        {"", "", true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.a) + " / " + c.b);
      EXPECT_EQ(SameTextLocale(c.a, c.b), c.same);
    }
    EXPECT_EQ(AsciiUpper("expires"), "EXPIRES");
    EXPECT_EQ(AsciiLower("SESSIONID"), "sessionid");
  });
}

TEST(NkGlobalTextTest, IndexOfTextAndSmallHelpers) {
  const std::vector<std::string> methods = {"GET", "POST", "post"};
  // Returns the zero-based index of the first match, or -1. A true third argument makes the match
  // case-sensitive, so "post" skips "POST" at 1 and finds index 2.
  EXPECT_EQ(IndexOfText("post", methods, false), 1);
  EXPECT_EQ(IndexOfText("post", methods, true), 2);
  EXPECT_EQ(IndexOfText("PUT", methods, false), -1);
  EXPECT_EQ(IndexOfText("GET", {}, false), -1);
  EXPECT_EQ(IndexOfText("GET", methods), 0);

  EXPECT_EQ(Choose(true, std::string("yes"), "no"), "yes");
  // Choose returns the second argument when the condition is true and the third when it is false.
  EXPECT_EQ(Choose(false, 1, 2), 2);
  EXPECT_EQ(Min64(-1, INT64_MAX), -1);
  EXPECT_EQ(Max64(INT64_MIN, 0), 0);
  // The numbers fill the resource pattern in order, giving the same text the socket bind test
  // expects for an inverted range.
  EXPECT_EQ(FormatEnglish(NkText::kInvalidPortRange, {20, 10}), "Invalid Port Range (20 - 10)");
}

// ---- Time ------------------------------------------------------------------

TEST(NkGlobalTimeTest, HttpDateTextIsEnglishWhateverTheLocale) {
  UnderEachLocale([] {
    const struct {
      int year, month, day, hour, minute, second;
      const char* expected;
    } cases[] = {
        {2024, 3, 5, 14, 7, 9, "Tue, 05 Mar 2024 14:07:09 GMT"},
        {1994, 11, 6, 8, 49, 37, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {1, 1, 1, 0, 0, 0, "Mon, 01 Jan 0001 00:00:00 GMT"},
        {9999, 12, 31, 23, 59, 59, "Fri, 31 Dec 9999 23:59:59 GMT"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.expected);
      // The date and time parts are added to make one TDateTime. The cases reach from year 1 to
      // year 9999, and each must give English day and month names under both locales.
      const TDateTime value = NkSys::EncodeDate(c.year, c.month, c.day) +
                              NkSys::EncodeTime(c.hour, c.minute, c.second, 0);
      EXPECT_EQ(HttpDateText(value), c.expected);
    }
  });
  // 1e10 days lies far beyond year 9999, so the conversion fails instead of giving text.
  EXPECT_THROW(HttpDateText(1e10), EConvertError);
}

TEST(NkGlobalTimeTest, TicksElapsedAcrossAWrap) {
  // The elapsed value is new minus old taken modulo 2^32. 4294967280 is 16 below the wrap, so
  // reaching 16 takes 32 ms, and a new value one below the old gives 0xFFFFFFFF rather than a
  // negative number.
  const struct {
    uint32_t old_ticks, new_ticks, elapsed;
  } cases[] = {
      {4294967280u, 16, 32}, {0, 1000, 1000}, {5, 5, 0}, {0xFFFFFFFFu, 0, 1}, {1, 0, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.old_ticks << " -> " << c.new_ticks);
    EXPECT_EQ(TicksElapsed(c.old_ticks, c.new_ticks), c.elapsed);
  }
}

// Milliseconds of the monotonic clock, cut to their low 32 bits so that they wrap at the same
// point as the tick values.
uint32_t MonotonicMsLow32() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
}

TEST(NkGlobalTimeTest, CurrentTicksIsTheMonotonicClockInMilliseconds) {
  // CurrentTicks is read between two clock readings. Its distance from `low` must not exceed the
  // distance of `high`, and measuring with TicksElapsed keeps this true across a wrap.
  const uint32_t low = MonotonicMsLow32();
  const uint32_t ticks = CurrentTicks();
  const uint32_t high = MonotonicMsLow32();
  EXPECT_LE(TicksElapsed(low, ticks), TicksElapsed(low, high));

  const uint32_t before = CurrentTicks();
  SleepMs(20);
  // Measured with ticks rather than the wall clock, so a 20 ms sleep must show at least 20 ticks.
  EXPECT_GE(TicksElapsed(before, CurrentTicks()), 20u) << "SleepMs returned early";
}

// ---- IPv6 text -------------------------------------------------------------

TEST(NkGlobalIPv6Test, CanonicalText) {
  // The canonical form uses upper-case hex without leading zeros and writes all eight groups,
  // filling "::" with zeros. A dotted IPv4 tail becomes two four-digit groups that keep their
  // leading zeros. Any text that is not an address gives an empty string, not an exception.
  const struct {
    const char *text, *expected;
  } cases[] = {
      {"::1", "0:0:0:0:0:0:0:1"},
      {"FE80::0202:B3FF:FE1E:8329", "FE80:0:0:0:202:B3FF:FE1E:8329"},
      {"::ffff:1.2.3.4", "0:0:0:0:0:FFFF:0102:0304"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"0001:0DB8::", "1:DB8:0:0:0:0:0:0"},
      {"::", "0:0:0:0:0:0:0:0"},
      {"fe80::1", "FE80:0:0:0:0:0:0:1"},
      {"1::2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
      {"::1.2.3.4", "0:0:0:0:0:0:0102:0304"},
      {"1:2:3:4:5:6:10.0.0.255", "1:2:3:4:5:6:0A00:00FF"},
      {"ffff:FFFF::", "FFFF:FFFF:0:0:0:0:0:0"},
      // Not addresses.
      {"", ""},
      {"1::2::3", ""},
      {"12345::", ""},
      {"1.2.3.4", ""},
      {"::G", ""},
      {":::", ""},
      {"1:2:3", ""},  // too few groups without "::"
      {"1:2:3:4:5:6:7:8:9", ""},
      {"1:2:3:4:5:6:1.2.3.4:5", ""},
      {"1:2:3:4:5:1.2.3.4", ""},  // too few groups before the dotted part
      {"::1.2.3", ""},
      {"::1.2.3.4.5", ""},
      {"::256.1.1.1", ""},
      {"::1.2.3.2555", ""},
      {"::1..3.4", ""},
      {"::a.2.3.4", ""},
      {"::1.2.3.a", ""},
      {"1.2.3.4::", ""},
      {" ::1", ""},
      {"::1%eth0", ""},
      {"-1::", ""},
      {"localhost", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CanonicalIPv6Text(c.text), c.expected);
  }
}

TEST(NkGlobalIPv6Test, TextToWords) {
  TNkIPv6Words words{};
  // IPv6TextToWords parses in the same way into numeric words. Invalid or empty text raises
  // ENkInvalidIPv6Address, whose message quotes the text.
  IPv6TextToWords("FE80::0202:B3FF:FE1E:8329", words);
  EXPECT_EQ(words, (TNkIPv6Words{0xFE80, 0, 0, 0, 0x202, 0xB3FF, 0xFE1E, 0x8329}));
  IPv6TextToWords("::ffff:1.2.3.4", words);
  EXPECT_EQ(words, (TNkIPv6Words{0, 0, 0, 0, 0, 0xFFFF, 0x0102, 0x0304}));
  for (const char* bad : {"1::2::3", ""}) {
    try {
      IPv6TextToWords(bad, words);
      ADD_FAILURE() << "no exception for " << bad;
    } catch (const ENkInvalidIPv6Address& e) {
      EXPECT_EQ(e.Message(), std::string(bad) + " is not a valid IPv6 address");
    }
  }
}

// ---- Threads ---------------------------------------------------------------

std::string CurrentThreadName() {
  // Thread names hold at most 15 bytes plus the terminator, so the 64-byte buffer always fits.
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(NkGlobalThreadTest, NamesWorkerThreadsCutTo15Bytes) {
  const struct {
    const char *name, *expected;
  } cases[] = {
      {"worker", "worker"},
      {"NkHTTPServer1 Listener #1", "NkHTTPServer1 L"},
      {"exactly15-bytes", "exactly15-bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seen;
    // Each case uses a new thread because NameCurrentThread renames the calling thread. `seen` is
    // written before join and read after it, so join orders the two accesses.
    std::thread worker([&] {
      NameCurrentThread(c.name);
      seen = CurrentThreadName();
    });
    worker.join();
    EXPECT_EQ(seen, c.expected);
  }
}

TEST(NkGlobalThreadTest, LeavesTheMainThreadsNameAlone) {
  // On Linux the main thread's id equals the process id. The assertion makes sure the test really
  // runs on the main thread, whose name must stay as it was.
  ASSERT_EQ(gettid(), getpid()) << "GoogleTest runs tests on the main thread";
  const std::string before = CurrentThreadName();
  NameCurrentThread("renamed");
  EXPECT_EQ(CurrentThreadName(), before);
}

}  // namespace

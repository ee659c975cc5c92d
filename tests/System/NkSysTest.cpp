/*
 * Tests the system helpers: formatting with English conventions, strict integer parsing,
 * ASCII-only text operations, file-name parts, and dates and times. A date value counts days since
 * 30 December 1899, with the time of day as the fraction. Results that must not vary with the
 * locale run through UnderEachLocale, once under the C locale and once under a Turkish one, whose
 * decimal comma and dotted and dotless i would show any leak of locale rules. Time-zone tests set
 * TZ through a scoped guard that restores it afterwards. Most tests are tables of inputs and
 * expected values, with each row named by SCOPED_TRACE.
 */
#include "NkSys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Exception.h"
#include "NkException.h"
#include "NkTestSupport.h"

namespace {

// Runs `body` under the C locale and again under the Turkish locale (when
// installed), so results that must not depend on the locale are checked
// under both.
template <class Body>
void UnderEachLocale(Body body) {
  // Each locale is tried in turn. A missing one is reported as a failure rather than skipped
  // silently, and the loop goes on to the next.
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

// Sets the TZ variable for the scope and restores it afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // previous_ stays empty when TZ was unset, so the destructor unsets it again instead of
    // setting it to an empty value.
    if (const char* current = std::getenv("TZ")) {
      previous_ = current;
    }
    setenv("TZ", zone, 1);
    // tzset makes the C time functions reread TZ, so later local-time calls use the new zone.
    tzset();
  }
  // Copying is deleted so that only one object restores the variable.
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

// Giving sa7 the explicit value 7 shows that an enumerator is formatted as its value, not as its
// position.
enum TSample { sa0, sa1, sa7 = 7 };

TEST(NkSysFormatEnglishTest, FormatsWithEnglishConventionsUnderAnyLocale) {
  UnderEachLocale([] {
    // Precision on %d pads with zeros after the sign, so -5 with %.2d gives -05, and a width never
    // cuts digits. %u and %x take the width of the argument's type: -1 as an int is 4294967295 or
    // ffffffff, while as an int64_t it has 20 or 16 digits. %f and %n default to two decimals, and
    // %n groups thousands with commas. 0.0625 with %.3f gives 0.062, and -0.04 with %.1f prints
    // 0.0 without a sign. Extra arguments are ignored.
    const struct {
      std::string actual;
      const char* expected;
    } cases[] = {
        {NkSys::FormatEnglish("Invalid Port Range (%d - %d)", {10, 5}), "Invalid Port Range (10 - 5)"},
        {NkSys::FormatEnglish("%s is not a valid IPv6 address", {"1::2::3"}),
         "1::2::3 is not a valid IPv6 address"},
        {NkSys::FormatEnglish("%s|%s|%s", {std::string("a"), std::string_view("b"), "c"}), "a|b|c"},
        {NkSys::FormatEnglish("%.2d:%.4d|%.2d|%.1d", {5, 12, -5, 123}), "05:0012|-05|123"},
        {NkSys::FormatEnglish("[%5d|%-5d|%05d|%3d]", {42, 42, -42, 12345}), "[   42|42   |-0042|12345]"},
        {NkSys::FormatEnglish("%d %d", {int64_t{-9223372036854775807 - 1}, uint32_t{4000000000u}}),
         "-9223372036854775808 4000000000"},
        {NkSys::FormatEnglish("%u %u", {-1, int64_t{-1}}), "4294967295 18446744073709551615"},
        {NkSys::FormatEnglish("%x %X %.4X %x", {255, 255, uint16_t{0xAB}, -1}), "ff FF 00AB ffffffff"},
        {NkSys::FormatEnglish("%X", {int64_t{-2}}), "FFFFFFFFFFFFFFFE"},
        {NkSys::FormatEnglish("%d %d %d", {'A', true, sa7}), "65 1 7"},
        {NkSys::FormatEnglish("[%.3s|%6s|%-6s]", {"abcdef", "ab", "ab"}), "[abc|    ab|ab    ]"},
        {NkSys::FormatEnglish("100%% %s", {"sure"}), "100% sure"},
        {NkSys::FormatEnglish("%f|%.3f|%.0f|%.1f", {1234.5, 0.0625, 7.0, -0.04}), "1234.50|0.062|7|0.0"},
        {NkSys::FormatEnglish("%n|%.3n|%.0n|%n", {-1234.5, 1234567.891, 999.0, 0.5}),
         "-1,234.50|1,234,567.891|999|0.50"},
        {NkSys::FormatEnglish("no directives", {1, "extra"}), "no directives"},
        {NkSys::FormatEnglish("", {}), ""},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(c.actual, c.expected);
    }
  });
}

TEST(NkSysFormatEnglishTest, MismatchedDirectivesRaiseConvertError) {
  // Each row breaks the directive rules and must raise EConvertError: a type mismatch, too few
  // arguments, a trailing percent, an unknown letter, a * width, an argument index or an oversized
  // width.
  const struct {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"text for %d", [] { NkSys::FormatEnglish("%d", {"x"}); }},
      {"number for %s", [] { NkSys::FormatEnglish("%s", {1}); }},
      {"float for %d", [] { NkSys::FormatEnglish("%d", {1.5}); }},
      {"integer for %f", [] { NkSys::FormatEnglish("%f", {1}); }},
      {"missing argument", [] { NkSys::FormatEnglish("%d and %d", {1}); }},
      {"lone percent at the end", [] { NkSys::FormatEnglish("50%", {1}); }},
      {"unknown type", [] { NkSys::FormatEnglish("%q", {1}); }},
      {"star width", [] { NkSys::FormatEnglish("%*d", {1, 2}); }},
      {"argument index", [] { NkSys::FormatEnglish("%0:s", {"a"}); }},
      {"huge width", [] { NkSys::FormatEnglish("%99999999d", {1}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.call(), EConvertError);
  }
  try {
    NkSys::FormatEnglish("%d", {"x"});
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Format '%d' invalid or incompatible with argument");
  }
}

TEST(NkSysParseIntTest, ReadsDecimalAndDollarHexAfterTrimming) {
  // Surrounding bytes up to 32 are trimmed, \x01 included. A leading + or - is allowed, also
  // before $, and $ starts hexadecimal digits in either case. Hex of up to 32 bits wraps into int,
  // so $FFFFFFFF is -1 and $80000000 is the minimum. Decimal text outside the int range, 0x
  // prefixes, inner spaces, signs after $ and fractions are all refused.
  const struct {
    const char* text;
    std::optional<int> expected;  // none: not an integer
  } cases[] = {
      {"42", 42},
      {" \t\r\n-17\x01 ", -17},
      {"+5", 5},
      {"007", 7},
      {"$FF", 255},
      {"$ff", 255},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"$80000000", std::numeric_limits<int>::min()},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<int>::min()},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"$100000000", std::nullopt},
      {"12a", std::nullopt},
      {"0x10", std::nullopt},
      {"1 2", std::nullopt},
      {"--1", std::nullopt},
      {"$-1", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    // 999 is the default returned for every refused text, and ParseInt raises EConvertError for
    // those same inputs.
    EXPECT_EQ(NkSys::ParseIntDef(c.text, 999), c.expected.value_or(999));
    if (c.expected) {
      EXPECT_EQ(NkSys::ParseInt(c.text), *c.expected);
    } else {
      EXPECT_THROW(NkSys::ParseInt(c.text), EConvertError);
    }
  }
  try {
    NkSys::ParseInt("abc");
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
  }
}

TEST(NkSysParseIntTest, SixtyFourBitForms) {
  // In 64 bits, $FFFFFFFF stays positive and sixteen hex Fs wrap to -1. A seventeenth hex digit,
  // or one past the int64 maximum, falls back to the default -7.
  const struct {
    const char* text;
    int64_t expected;
  } cases[] = {
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"4294967296", 4294967296},
      {"$FFFFFFFF", 4294967295},
      {"$FFFFFFFFFFFFFFFF", -1},
      {"9223372036854775808", -7},
      {"$10000000000000000", -7},
      {"x", -7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NkSys::ParseInt64Def(c.text, -7), c.expected);
  }
  EXPECT_THROW(NkSys::ParseInt64("x"), EConvertError);
}

TEST(NkSysTextTest, IntegerTexts) {
  // HexText pads to the minimum digit count but never cuts a longer value. A negative value shows
  // every digit of its type: 8 for int, 16 for int64_t and 4 for uint16_t.
  EXPECT_EQ(NkSys::IntText(-5), "-5");
  EXPECT_EQ(NkSys::IntText(std::numeric_limits<int64_t>::max()), "9223372036854775807");
  EXPECT_EQ(NkSys::HexText(255, 1), "FF");
  EXPECT_EQ(NkSys::HexText(255, 4), "00FF");
  EXPECT_EQ(NkSys::HexText(0, 0), "0");
  EXPECT_EQ(NkSys::HexText(0x12345, 2), "12345");
  EXPECT_EQ(NkSys::HexText(-1, 1), "FFFFFFFF");
  EXPECT_EQ(NkSys::HexText(int64_t{-1}, 1), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(NkSys::HexText(uint16_t{0xFFFF}, 1), "FFFF");
}

TEST(NkSysTextTest, TrimsDropCodesUpTo32Only) {
  // Only bytes 0 to 32 are trimmed, tabs and line ends included. TrimStart keeps the trailing
  // bytes, and TrimEnd keeps the leading control bytes.
  const std::string text = std::string("\0\x01\t ", 4) + "a b" + " \r\n\x1f";
  EXPECT_EQ(NkSys::TrimBoth(text), "a b");
  EXPECT_EQ(NkSys::TrimStart(text), "a b \r\n\x1f");
  EXPECT_EQ(NkSys::TrimEnd(text), std::string("\0\x01\t a b", 7));
  // Bytes above 127 (a non-breaking space in 8-bit code pages) and DEL stay.
  EXPECT_EQ(NkSys::TrimBoth("\xA0x\x7f"), "\xA0x\x7f");
  EXPECT_EQ(NkSys::TrimBoth(" \t "), "");
  EXPECT_EQ(NkSys::TrimBoth(""), "");
}

TEST(NkSysTextTest, CaseFoldsAsciiLettersOnlyUnderTheTurkishLocale) {
  UnderEachLocale([] {
    // "\xDD" and "\xFD" are the dotted capital I and dotless small i of
    // windows-1254; "\xC4\xB0" is the UTF-8 dotted capital I.
    EXPECT_EQ(NkSys::AsciiUpper("authorization-\xFD-\xC4\xB0-z"), "AUTHORIZATION-\xFD-\xC4\xB0-Z");
    EXPECT_EQ(NkSys::AsciiLower("IMAGE/TIFF-\xDD-@[`{"), "image/tiff-\xDD-@[`{");
    EXPECT_EQ(NkSys::LocaleLower(".TIF"), ".tif");
    EXPECT_TRUE(NkSys::SameText("AUTHORIZATION", "Authorization"));
    EXPECT_TRUE(NkSys::SameText("id", "ID"));
    EXPECT_FALSE(NkSys::SameText("\xDD", "i"));
    EXPECT_FALSE(NkSys::SameText("\xC7", "\xE7"));  // not ASCII: compared exactly
    EXPECT_FALSE(NkSys::SameText("ab", "abc"));
    EXPECT_FALSE(NkSys::SameText("@", "`"));  // neighbours of the letters
    EXPECT_TRUE(NkSys::SameText("", ""));
  });
}

TEST(NkSysTextTest, ReplaceAllAndFirst) {
  const struct {
    const char *text, *old_text, *new_text, *all, *first;
  } cases[] = {
      {"a+b+c", "+", " ", "a b c", "a b+c"},
      {"aaa", "aa", "b", "ba", "ba"},
      {"aXa", "a", "aa", "aaXaa", "aaXa"},
      {"abc", "", "x", "abc", "abc"},
      {"abc", "d", "x", "abc", "abc"},
      {"ABC", "b", "x", "ABC", "ABC"},
      {"", "a", "b", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NkSys::ReplaceAll(c.text, c.old_text, c.new_text), c.all);
    EXPECT_EQ(NkSys::ReplaceFirst(c.text, c.old_text, c.new_text), c.first);
  }
}

TEST(NkSysFileTest, FileNameParts) {
  // LastDelimiter gives the 1-based index of the last character from the set, or 0 when there is
  // none: in a/b.c the dot is at 4.
  EXPECT_EQ(NkSys::LastDelimiter("./", "a/b.c"), 4);
  EXPECT_EQ(NkSys::LastDelimiter("./", "abc"), 0);
  const struct {
    const char *name, *ext;
  } cases[] = {
      {"a/b.tar.gz", ".gz"}, {"page.HTML", ".HTML"}, {"a.b/c", ""}, {"file", ""},
      {".profile", ".profile"}, {"dir.x/", ""}, {"a.", "."}, {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NkSys::ExtractFileExt(c.name), c.ext);
  }
  EXPECT_EQ(NkSys::IncludeTrailingPathDelimiter("/tmp"), "/tmp/");
  EXPECT_EQ(NkSys::IncludeTrailingPathDelimiter("/tmp/"), "/tmp/");
  // An empty path becomes the bare delimiter.
  EXPECT_EQ(NkSys::IncludeTrailingPathDelimiter(""), "/");
}

TEST(NkSysFileTest, FileExistsForRegularFilesOnly) {
  nktest::TempDir dir;
  nktest::WriteFile(dir.File("a.txt"), "x");
  EXPECT_TRUE(NkSys::FileExists(dir.File("a.txt")));
  EXPECT_FALSE(NkSys::FileExists(dir.File("missing.txt")));
  // A directory does not count, and neither does an empty path.
  EXPECT_FALSE(NkSys::FileExists(dir.Path()));
  EXPECT_FALSE(NkSys::FileExists(""));
}

TEST(NkSysDateTest, EncodesDaysSinceThe30thOfDecember1899) {
  const struct {
    int year, month, day;
    double expected;
  } cases[] = {
      {1899, 12, 30, 0},      {1900, 1, 1, 2},          {2024, 3, 5, 45356},
      {2000, 2, 29, 36585},   {1, 1, 1, -693593},       {9999, 12, 31, 2958465},
      {1899, 12, 29, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    EXPECT_EQ(NkSys::EncodeDate(c.year, c.month, c.day), c.expected);
    int year = 0, month = 0, day = 0;
    NkSys::DecodeDate(c.expected, year, month, day);
    EXPECT_EQ(year, c.year);
    EXPECT_EQ(month, c.month);
    EXPECT_EQ(day, c.day);
  }
  EXPECT_EQ(NkSys::EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(NkSys::EncodeTime(6, 0, 0, 0), 0.25);
}

TEST(NkSysDateTest, InvalidFieldsAreRefused) {
  const struct {
    int year, month, day;
  } bad_dates[] = {{2023, 2, 29}, {1900, 2, 29}, {2024, 2, 30}, {2024, 4, 31}, {2024, 1, 0},
                   {2024, 0, 1},  {2024, 13, 1}, {0, 1, 1},     {10000, 1, 1}, {2024, 1, 32}};
  for (const auto& c : bad_dates) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    TDateTime result = 123;
    // TryEncodeDate leaves result at 123 on refusal, while EncodeDate raises EConvertError for the
    // same fields.
    EXPECT_FALSE(NkSys::TryEncodeDate(c.year, c.month, c.day, result));
    EXPECT_EQ(result, 123);
    EXPECT_THROW(NkSys::EncodeDate(c.year, c.month, c.day), EConvertError);
  }
  const struct {
    int hour, minute, second, ms;
  } bad_times[] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}, {0, 0, 0, -1}};
  for (const auto& c : bad_times) {
    SCOPED_TRACE(testing::Message() << c.hour << ":" << c.minute << ":" << c.second << "." << c.ms);
    TDateTime result = 123;
    EXPECT_FALSE(NkSys::TryEncodeTime(c.hour, c.minute, c.second, c.ms, result));
    EXPECT_EQ(result, 123);
    EXPECT_THROW(NkSys::EncodeTime(c.hour, c.minute, c.second, c.ms), EConvertError);
  }
  try {
    NkSys::EncodeDate(2023, 2, 29);
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Invalid argument to date encode");
  }
}

// Every day of the valid range decodes to the day after the previous one.
TEST(NkSysDateTest, DecodingWalksTheCalendarWithoutGaps) {
  int year = 1, month = 1, day = 1;
  const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Steps through every one of the 3652059 days from year 1 to year 9999, tracking the expected
  // date by hand with the month-length table and the leap-year test.
  for (int n = -693593; n <= 2958465; ++n) {
    int y = 0, m = 0, d = 0;
    NkSys::DecodeDate(n, y, m, d);
    if (y != year || m != month || d != day) {
      FAIL() << "day " << n << " decodes to " << y << "-" << m << "-" << d << ", expected "
             << year << "-" << month << "-" << day;
    }
    if (n % 1000 == 0) {
      // Day 0 is a Saturday, which is 7 when Sunday is 1. Adding 7 corrects the negative
      // remainders of C++, so n = -1 gives (-1 + 7 + 6) % 7 + 1 = 6.
      ASSERT_EQ(NkSys::DayOfWeek(n), ((n % 7) + 7 + 6) % 7 + 1);
    }
    const int length = kMonthDays[month - 1] + (month == 2 && NkSys::IsLeapYear(year) ? 1 : 0);
    if (++day > length) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
}

TEST(NkSysDateTest, DecodesTimeRoundedToTheMillisecond) {
  const double date = NkSys::EncodeDate(2024, 3, 5);
  // The date comes from the whole-day part truncated toward zero, and the time from the size of
  // the fraction: -1.25 is 29 December at 06:00, and -0.5 is 30 December at noon. Values are first
  // rounded to the millisecond, so a hair below the next day becomes that day's midnight, and
  // -1.99999999999 becomes -2.
  const struct {
    const char* name;
    double value;
    int year, month, day, hour, minute, second, ms;
  } cases[] = {
      {"afternoon", date + NkSys::EncodeTime(14, 7, 9, 123), 2024, 3, 5, 14, 7, 9, 123},
      {"last millisecond", date + NkSys::EncodeTime(23, 59, 59, 999), 2024, 3, 5, 23, 59, 59, 999},
      {"rounds up into the next day", date + 0.99999999999, 2024, 3, 6, 0, 0, 0, 0},
      {"before 1899 the fraction still counts forward", -1.25, 1899, 12, 29, 6, 0, 0, 0},
      {"just below -2 rounds to -2", -1.99999999999, 1899, 12, 28, 0, 0, 0, 0},
      {"minus a half is 30 December noon", -0.5, 1899, 12, 30, 12, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    NkSys::DecodeDate(c.value, year, month, day);
    NkSys::DecodeTime(c.value, hour, minute, second, ms);
    EXPECT_EQ((std::vector<int>{year, month, day, hour, minute, second, ms}),
              (std::vector<int>{c.year, c.month, c.day, c.hour, c.minute, c.second, c.ms}));
  }
}

TEST(NkSysDateTest, OutOfRangeValuesRaiseConvertError) {
  int a = 0, b = 0, c = 0, d = 0;
  // NaN, infinity, huge values and the days just outside year 1 to year 9999 are refused.
  // 2958465.9999999999 rounds to the millisecond into day 2958466, so it is refused as well.
  for (double value : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 1e10,
                       -693594.0, 2958466.0, 2958465.9999999999}) {
    SCOPED_TRACE(value);
    EXPECT_THROW(NkSys::DecodeDate(value, a, b, c), EConvertError);
    EXPECT_THROW(NkSys::DecodeTime(value, a, b, c, d), EConvertError);
    EXPECT_THROW(NkSys::DayOfWeek(value), EConvertError);
  }
}

TEST(NkSysDateTest, DayOfWeekCountsFromSunday) {
  EXPECT_EQ(NkSys::DayOfWeek(0), 7);  // 30 December 1899, a Saturday
  EXPECT_EQ(NkSys::DayOfWeek(-1), 6);
  // The fraction is ignored, so 0.9 of a day past midnight, 21:36, is still Sunday, 1.
  EXPECT_EQ(NkSys::DayOfWeek(NkSys::EncodeDate(1994, 11, 6) + 0.9), 1);
  EXPECT_EQ(NkSys::DayOfWeek(NkSys::EncodeDate(2024, 3, 5)), 3);
  EXPECT_EQ(NkSys::DayOfWeek(NkSys::EncodeDate(1, 1, 1)), 2);
  EXPECT_STREQ(NkSys::ShortDayName(1), "Sun");
  EXPECT_STREQ(NkSys::ShortDayName(7), "Sat");
  EXPECT_STREQ(NkSys::ShortMonthName(12), "Dec");
  // Indexes outside 1 to 7 for days or 1 to 12 for months raise EAssertionFailed.
  EXPECT_THROW(NkSys::ShortDayName(0), EAssertionFailed);
  EXPECT_THROW(NkSys::ShortMonthName(13), EAssertionFailed);
}

TEST(NkSysDateTest, FormatDateTimePatterns) {
  UnderEachLocale([] {
    const double value = NkSys::EncodeDate(2024, 3, 5) + NkSys::EncodeTime(14, 7, 9, 45);
    // mm right after hh reads as minutes, mmm is the short month name and ddd the short day name.
    // zzz pads milliseconds to three digits while z does not, text in double or single quotes is
    // copied as it stands, and letters match in either case.
    const struct {
      const char *pattern, *expected;
    } cases[] = {
        {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-05 14:07:09.045"},
        {"ddd, d-mmm-yyyy hh:mm:ss", "Tue, 5-Mar-2024 14:07:09"},
        {"yy/m/d h:n:s z", "24/3/5 14:7:9 45"},
        {"\"day\" d 'of' mmm", "day 5 of Mar"},
        {"YYYY", "2024"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.pattern);
      EXPECT_EQ(NkSys::FormatDateTime(c.pattern, value), c.expected);
    }
  });
}

TEST(NkSysDateTest, NowIsTheLocalWallClock) {
  // In TZ, UTC-3 names a zone three hours ahead of UTC, so local time is UTC plus three hours.
  ScopedTimeZone zone("UTC-3");
  const std::time_t before = std::time(nullptr);
  const double now = NkSys::Now();
  const std::time_t after = std::time(nullptr);
  // Unix seconds to days since 1899-12-30, shifted by the zone's three hours.
  const auto to_local_days = [](std::time_t t) { return double(t) / 86400.0 + 25569.0 + 3.0 / 24; };
  EXPECT_GE(now, to_local_days(before) - 1e-9);
  // time() drops fractions of a second, so Now may lie up to one second past the after reading.
  EXPECT_LT(now, to_local_days(after + 1));
}

TEST(NkSysUtcOffsetTest, FollowsTheLocalTimeZone) {
  const std::time_t winter = 1704067200;  // 2024-01-01 00:00 UTC
  const std::time_t summer = 1719792000;  // 2024-07-01 00:00 UTC
  // TZ offsets count westward as positive, so EST5 gives -5 hours and IST-5:30 gives +5.5 hours,
  // each expressed as a fraction of a day. The CET rule gives one hour in winter and two in
  // summer, once daylight saving applies.
  const struct {
    const char* zone;
    std::time_t at;
    double expected;
  } cases[] = {
      {"UTC", winter, 0},
      {"UTC-3", winter, 3.0 / 24},
      {"EST5", winter, -5.0 / 24},
      {"IST-5:30", winter, 5.5 / 24},
      {"CET-1CEST,M3.5.0,M10.5.0/3", winter, 1.0 / 24},
      {"CET-1CEST,M3.5.0,M10.5.0/3", summer, 2.0 / 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    ScopedTimeZone zone(c.zone);
    EXPECT_DOUBLE_EQ(NkSys::UtcOffsetAt(c.at), c.expected);
  }
  ScopedTimeZone zone("UTC-3");
  // UtcOffset gives the offset of the same zone at the current moment.
  EXPECT_DOUBLE_EQ(NkSys::UtcOffset(), 3.0 / 24);
}

TEST(NkSysUtcOffsetTest, UnreadableZoneRaises) {
  try {
    // The test expects the largest time_t to be a moment whose local zone data cannot be read, so
    // this exception is raised with its fixed message.
    NkSys::UtcOffsetAt(std::numeric_limits<std::time_t>::max());
    ADD_FAILURE() << "no exception";
  } catch (const ENkFailedToRetreiveTimeZoneInfo& e) {
    EXPECT_EQ(e.Message(), "Failed attempting to retrieve time zone information.");
  }
}

}  // namespace

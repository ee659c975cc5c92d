/*
 * Tests the HTTP date helpers: day and month name lookup, ParseInternetDate, ZoneOffsetFromText,
 * LocalTimeFromHttpDate and HttpDateText. ParseInternetDate reads a date from the front of a
 * string and leaves only the unread zone text in it. LocalTimeFromHttpDate applies the zone and
 * the process offset to give local time. ScopedTimeZone pins the process zone so expected local
 * times are fixed, and At builds the expected values as days plus a fraction of a day.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "NkGlobal.h"
#include "NkGlobalProtocols.h"
#include "NkSys.h"
#include "NkTestSupport.h"

namespace {

// One hour as a fraction of a day, the unit that TDateTime counts in.
constexpr TDateTime kHour = 1.0 / 24;

// Sets the process time zone (TZ) for the scope.
class ScopedTimeZone {
 public:
  // Records whether TZ was set at all, so the destructor can either restore it or unset it. tzset
  // makes the C library reread the zone at once.
  explicit ScopedTimeZone(const char* zone) {
    const char* previous = std::getenv("TZ");
    had_previous_ = previous != nullptr;
    previous_ = had_previous_ ? previous : "";
    setenv("TZ", zone, 1);
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
  ~ScopedTimeZone() {
    if (had_previous_) {
      setenv("TZ", previous_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_previous_ = false;
  std::string previous_;
};

TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return NkSys::EncodeDate(year, month, day) + NkSys::EncodeTime(hour, minute, second, 0);
}

// Names match without regard to case and give 1-based indexes, with Sunday as 1. Any text that is
// not exactly a three-letter name, "Sun," included, gives 0.
TEST(NkHttpDateTest, DayAndMonthNames) {
  const char* days[] = {"Sun", "mon", "TUE", "wEd", "Thu", "fri", "SAT"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(DayNameIndex(days[i]), i + 1) << days[i];
  }
  const char* months[] = {"Jan", "feb", "MAR", "Apr", "may", "Jun",
                          "jul", "Aug", "SEP", "oct", "Nov", "dec"};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(MonthIndex(months[i]), i + 1) << months[i];
  }
  for (const char* other : {"", "Su", "Sunday", "xyz", "Sun,"}) {
    EXPECT_EQ(DayNameIndex(other), 0) << other;
  }
  for (const char* other : {"", "November", "Ja", "13"}) {
    EXPECT_EQ(MonthIndex(other), 0) << other;
  }
}

TEST(NkHttpDateTest, ParseInternetDateReadsEveryForm) {
  struct Case {
    std::string text;
    TDateTime date;
    std::string rest;
  };
  const TDateTime moment = At(1994, 11, 6, 8, 49, 37);
  // Comma, dashed and month-first forms are accepted, in any case and with surrounding blanks.
  // Two-digit years 79 and below fall in the 2000s and 80 and above in the 1900s. 12 AM becomes
  // hour 0 and 01 PM hour 13. Seconds or the whole time may be missing. The zone is not applied
  // but left in the string.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", moment, "GMT"},
      {"Sunday, 06-Nov-94 08:49:37 GMT", moment, "GMT"},
      {"Sun Nov  6 08:49:37 1994", moment, ""},
      {"  Sun,06 Nov 1994 08:49:37 GMT  ", moment, "GMT"},
      {"06 Nov 1994 08:49:37 +0200", moment, "+0200"},
      {"Nov 06 1994 08:49:37 GMT", moment, "GMT"},
      {"sun, 06 nov 1994 08:49:37 gmt", moment, "gmt"},
      {"Fri, 7 Sep 2001", At(2001, 9, 7), ""},
      {"Thu, 01 Jan 79 00:00:00 GMT", At(2079, 1, 1), "GMT"},
      {"Tue, 01 Jan 80 00:00:00 GMT", At(1980, 1, 1), "GMT"},
      {"01 Jan 00 10:00:00 GMT", At(2000, 1, 1, 10), "GMT"},
      {"01 Jan 99 10:00:00 GMT", At(1999, 1, 1, 10), "GMT"},
      {"Sun, 06 Nov 1994 12:30:00 PM", At(1994, 11, 6, 12, 30), ""},
      {"Sun, 06 Nov 1994 12:30:00 AM", At(1994, 11, 6, 0, 30), ""},
      {"Sun, 06 Nov 1994 01:15:00 PM", At(1994, 11, 6, 13, 15), ""},
      {"Sun, 06 Nov 1994 08:49 GMT", At(1994, 11, 6, 8, 49), "GMT"},
      {"Thu, 29 Feb 2024 23:59:59 GMT", At(2024, 2, 29, 23, 59, 59), "GMT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    EXPECT_DOUBLE_EQ(ParseInternetDate(text), c.date);
    EXPECT_EQ(text, c.rest);
  }
}

// Unreadable text, impossible dates included, gives 0 and leaves the string empty.
TEST(NkHttpDateTest, UnreadableDatesGiveZero) {
  const char* texts[] = {
      "",
      "   ",
      "garbage",
      "Wed, 31 Apr 2024 10:00:00 GMT",  // April has 30 days
      "Wed, 29 Feb 2023 10:00:00 GMT",
      "Sun, 06 November 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 25:00:00 GMT",
      "Sun, 06 Nov 1994 10:61:00 GMT",
      "Sun, 00 Nov 1994 10:00:00 GMT",
  };
  for (const char* original : texts) {
    SCOPED_TRACE(original);
    std::string text = original;
    EXPECT_EQ(ParseInternetDate(text), 0.0);
    EXPECT_EQ(text, "");
  }
}

TEST(NkHttpDateTest, ZoneOffsetFromText) {
  struct Case {
    std::string text;
    TDateTime offset;
  };
  // Only a sign with exactly four digits, hours below 24 and minutes below 60 yields an offset;
  // "-0530" is -5.5 hours. Names such as GMT give 0, and so does any malformed text. Text after
  // the digits is ignored.
  const Case cases[] = {
      {"+0200", 2 * kHour},
      {"-0530", -5.5 * kHour},
      {"  +0100 (CET)", 1 * kHour},
      {"-0000", 0},
      {"GMT", 0},
      {"UTC", 0},
      {"+02", 0},
      {"+02x0", 0},
      {"+2400", 0},
      {"+0060", 0},
      {"0200", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_NEAR(ZoneOffsetFromText(c.text), c.offset, 1e-12);
  }
}

// The date's UTC moment is shifted by the process offset: a "+0200" date is two hours earlier in
// UTC, "-0130" one and a half hours later. An unreadable date gives 0 plus that offset, while the
// empty string gives exactly 0.
TEST(NkHttpDateTest, LocalTimeFromHttpDateInFixedZones) {
  const TDateTime moment = At(1994, 11, 6, 8, 49, 37);
  struct Zone {
    const char* tz;
    TDateTime offset;
  };
  // POSIX zone strings count west of Greenwich as positive.
  const Zone zones[] = {{"UTC0", 0}, {"<+03>-3", 3 * kHour}, {"<-05>5", -5 * kHour}};
  for (const Zone& zone : zones) {
    SCOPED_TRACE(zone.tz);
    ScopedTimeZone tz(zone.tz);
    ASSERT_NEAR(NkSys::UtcOffset(), zone.offset, 1e-9);
    // One millisecond expressed in days.
    const double ms = 1.0 / 86400000;
    EXPECT_NEAR(LocalTimeFromHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), moment + zone.offset, ms);
    EXPECT_NEAR(LocalTimeFromHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), moment + zone.offset, ms);
    EXPECT_NEAR(LocalTimeFromHttpDate("Sun Nov  6 08:49:37 1994"), moment + zone.offset, ms);
    EXPECT_NEAR(LocalTimeFromHttpDate("Sun, 06 Nov 1994 08:49:37 +0200"),
                moment - 2 * kHour + zone.offset, ms);
    EXPECT_NEAR(LocalTimeFromHttpDate("Sun, 06 Nov 1994 08:49:37 -0130"),
                moment + 1.5 * kHour + zone.offset, ms);
    // Unreadable: the date 0 in local time.
    EXPECT_NEAR(LocalTimeFromHttpDate("Sun, 31 Nov 1994 08:49:37 +0200"), zone.offset, ms);
    EXPECT_NEAR(LocalTimeFromHttpDate("Sun, 06 Nov 1994 99:49:37 +0200"), zone.offset, ms);
    EXPECT_EQ(LocalTimeFromHttpDate(""), 0.0);
  }
}

// A date written by HttpDateText reads back as the same moment.
TEST(NkHttpDateTest, WrittenDatesReadBack) {
  // With UTC0, local time equals UTC, so each written text must read back to its moment within a
  // millisecond.
  ScopedTimeZone tz("UTC0");
  for (const TDateTime moment :
       {At(1994, 11, 6, 8, 49, 37), At(2024, 3, 5, 14, 7, 9), At(1980, 1, 1), At(2079, 12, 31, 23, 59, 59)}) {
    const std::string text = HttpDateText(moment);
    SCOPED_TRACE(text);
    EXPECT_NEAR(LocalTimeFromHttpDate(text), moment, 1.0 / 86400000);
  }
}

TEST(NkHttpDateTest, NamesReadUnderTheTurkishLocale) {
  nktest::ScopedLocale turkish(nktest::kTurkishLocale);
  if (!turkish.Available()) {
    GTEST_SKIP() << nktest::kTurkishLocale << " is not installed";
  }
  // Under the Turkish locale, lower- and upper-case "fri" must both give 6, and lower-case month
  // and zone names must still parse.
  EXPECT_EQ(DayNameIndex("fri"), 6);
  EXPECT_EQ(DayNameIndex("FRI"), 6);
  std::string text = "fri, 07 sep 2001 10:00:00 gmt";
  EXPECT_DOUBLE_EQ(ParseInternetDate(text), At(2001, 9, 7, 10));
}

}  // namespace

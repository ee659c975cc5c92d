/*
 * Tests the cookie classes one by one. Header text is parsed into TNkCookieRFC2109 fields by
 * ParseCookie, where Expires and MaxAge decide the cookie's Kind and derive each other.
 * HeaderText, ServerHeaderText and RequestPair write cookies back out, and TNkCookieRFC2965 adds
 * ports, CommentURL and Discard. The free functions LooksLikeIPv4, IsHostName and DomainOf feed
 * AcceptableFor's domain rules. TNkCookies makes each kind, finds names, and through StoreCookie
 * keeps one cookie per domain and name in an index that readers share under TNkCookieIndexLock.
 */
#include "NkCookie.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "Exception.h"
#include "NkException.h"
#include "NkGlobal.h"
#include "NkGlobalProtocols.h"
#include "NkTestSupport.h"

namespace {

// TDateTime counts days, so this is one hour.
constexpr double kOneHour = 1.0 / 24;

// The HTTP date text of now (UTC) moved by `days`.
std::string HttpDateFromNow(double days) {
  // HTTP dates are UTC, so the local Now() is moved back by the UTC offset first.
  return HttpDateText(NkSys::Now() - NkSys::UtcOffset() + days);
}

// A collection without owner to make cookies in.
class CookieTest : public ::testing::Test {
 protected:
  // Owning collections are covered in the manager tests; here nothing owns the cookies.
  TNkCookies cookies_{nullptr};
};

TEST_F(CookieTest, ParseCookieSplitsThePairAndReadsTheAttributes) {
  struct Case {
    const char* text;
    const char* name;
    const char* value;
    const char* path;
    const char* domain;
    bool secure;
    const char* version;
    const char* comment;
  };
  // Rows worth noting: attribute names ignore case and a quoted path loses its quotes; the value
  // is split at the first "=" only; leading blanks are dropped but the blanks around "=" stay; an
  // unclosed quote gives an empty path; secure=no does not set Secure.
  const Case cases[] = {
      {"a=1", "a", "1", "/", "", false, "", ""},
      {"SID=abc; Path=/; Domain=.h.test", "SID", "abc", "/", ".h.test", false, "", ""},
      {"id=7; pAtH=\"/q\"; secure", "id", "7", "/q", "", true, "", ""},
      {"x=a=b; path=/d/; DOMAIN=h", "x", "a=b", "/d/", "h", false, "", ""},
      {"  sp = 1 ;path=/p", "sp ", " 1", "/p", "", false, "", ""},
      {"a=1; Version=1; Comment=say hi; Secure", "a", "1", "/", "", true, "1", "say hi"},
      {"a=1;", "a", "1", "/", "", false, "", ""},
      {"a=1; path=\"", "a", "1", "", "", false, "", ""},
      {"a=1; secure=no", "a", "1", "/", "", false, "", ""},
      // A single word is no pair: no name, no value.
      {"secure", "", "", "/", "", false, "", ""},
      {"=v", "", "v", "/", "", false, "", ""},
      // Without ";" the text is split at line breaks, untrimmed.
      {" a=1\r\npath=/x", " a", "1", "/x", "", false, "", ""},
  };
  // Each case uses a fresh cookie from the collection, so no earlier case leaks into the next.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    TNkCookieRFC2109* cookie = cookies_.NewCookie();
    cookie->ParseCookie(test.text);
    EXPECT_EQ(test.text, cookie->CookieText());
    EXPECT_EQ(test.name, cookie->Name());
    EXPECT_EQ(test.value, cookie->Value());
    EXPECT_EQ(test.path, cookie->Path());
    EXPECT_EQ(test.domain, cookie->Domain());
    EXPECT_EQ(test.secure, cookie->Secure());
    EXPECT_EQ(test.version, cookie->Version());
    EXPECT_EQ(test.comment, cookie->Comment());
    // Plain text without expires or max-age leaves the cookie undated, with MaxAge -1 and the
    // Netscape kind.
    EXPECT_EQ("", cookie->Expires());
    EXPECT_EQ(-1, cookie->MaxAge());
    EXPECT_EQ(ckNetscape, cookie->Kind());
  }
}

TEST_F(CookieTest, ParsingTheSameTextAgainChangesNothing) {
  TNkCookieRFC2109* cookie = cookies_.AddFromText("a=1; path=/x");
  cookie->SetValue("changed");
  // Parsing the very text the cookie already holds is skipped, so the value changed by hand
  // survives.
  cookie->ParseCookie("a=1; path=/x");
  EXPECT_EQ("changed", cookie->Value());
  // Different text is parsed from scratch, so the earlier path /x falls back to the default "/".
  cookie->ParseCookie("a=2");
  EXPECT_EQ("2", cookie->Value());
  EXPECT_EQ("/", cookie->Path());
}

TEST_F(CookieTest, ExpiresAndMaxAgeDecideTheKindAndEachOther) {
  const std::string future = HttpDateFromNow(kOneHour);

  // An expiry date alone switches the kind to RFC 2109, while MaxAge stays -1.
  TNkCookieRFC2109* dated = cookies_.AddFromText("a=1; expires=" + future);
  EXPECT_EQ(future, dated->Expires());
  EXPECT_EQ(ckRFC2109, dated->Kind()) << "an expiry text keeps the RFC 2109 kind";
  EXPECT_EQ(-1, dated->MaxAge()) << "MAX-AGE is read after the expiry";

  TNkCookieRFC2109* aged = cookies_.AddFromText("a=1; Max-Age=60");
  EXPECT_EQ(ckNetscape, aged->Kind());
  ASSERT_FALSE(aged->Expires().empty());
  // Max-Age=60 sets Expires to now plus 60 seconds; the tolerance is two seconds, expressed in
  // days.
  const double expiry = LocalTimeFromHttpDate(aged->Expires());
  EXPECT_NEAR(NkSys::Now() + 60.0 / 86400, expiry, 2.0 / 86400);
  // The MaxAge read back may have dropped by up to two seconds, hence 58 to 60.
  EXPECT_GE(aged->MaxAge(), 58);
  EXPECT_LE(aged->MaxAge(), 60);

  struct Case {
    const char* max_age;
    int64_t expected;
  };
  // Unreadable and empty values give -1, a negative number is kept as is, and none of them sets
  // Expires.
  for (const Case& test : {Case{"abc", -1}, Case{"-5", -5}, Case{"", -1}}) {
    SCOPED_TRACE(test.max_age);
    TNkCookieRFC2109* cookie = cookies_.AddFromText(std::string("a=1; max-age=") + test.max_age);
    EXPECT_EQ(test.expected, cookie->MaxAge());
    EXPECT_EQ("", cookie->Expires());
  }

  // A Max-Age beyond the calendar leaves the cookie without expiry instead
  // of failing the answer that carried it.
  TNkCookieRFC2109* endless = cookies_.AddFromText("a=1; max-age=9000000000000000000");
  EXPECT_EQ("", endless->Expires());
  // 9e18 still fits in int64_t, whose maximum is about 9.22e18, so MaxAge keeps it even though no
  // date can be formed from it.
  EXPECT_EQ(9000000000000000000, endless->MaxAge());
}

TEST_F(CookieTest, SetExpiresDerivesMaxAgeForTheRFC2109Kinds) {
  TNkCookieRFC2109* cookie = cookies_.NewCookie();
  cookie->SetExpires(HttpDateFromNow(kOneHour));
  // MaxAge is the seconds from now until the date, 3600 for an hour ahead, within two seconds.
  EXPECT_NEAR(3600, cookie->MaxAge(), 2);
  cookie->SetExpires(HttpDateFromNow(-kOneHour));
  EXPECT_NEAR(-3600, cookie->MaxAge(), 2);
  cookie->SetExpires("");
  // An empty text changes nothing, so MaxAge keeps the previous -3600.
  EXPECT_NEAR(-3600, cookie->MaxAge(), 2) << "an empty text leaves MaxAge";
  cookie->SetExpires("not a date");
  // Less than minus 100 years in seconds; the unreadable text itself is kept as the Expires value.
  EXPECT_LT(cookie->MaxAge(), -86400LL * 365 * 100) << "an unreadable date is long past";
  EXPECT_EQ("not a date", cookie->Expires());
}

TEST_F(CookieTest, HeaderTextWritesTheSetAttributesInOrder) {
  TNkCookieRFC2109* cookie = cookies_.NewCookie();
  cookie->SetName("id");
  cookie->SetValue("7");
  cookie->SetPath("/");
  cookie->SetDomain("h");
  cookie->SetSecure(true);
  cookie->SetMaxAge(60);
  cookie->SetVersion("1");
  ASSERT_EQ(ckRFC2109, cookie->Kind());
  // Attributes are written in a fixed order, and for this class the server text equals the client
  // text.
  EXPECT_EQ("id=7; path=/; domain=h; secure; max-age=60; version=1", cookie->HeaderText());
  EXPECT_EQ(cookie->HeaderText(), cookie->ServerHeaderText());
  EXPECT_EQ("id=7", cookie->RequestPair());

  cookie->SetComment("c");
  cookie->SetExpires("Sun, 06 Nov 1994 08:49:37 GMT");
  // Once an expiry is set, max-age is no longer written, and the RFC 2109 kind never writes
  // expires.
  EXPECT_EQ("id=7; path=/; domain=h; secure; comment=c; version=1", cookie->HeaderText())
      << "neither expires (RFC 2109 kind) nor max-age (an expiry is set)";
  // Switching to the Netscape kind writes expires, placed after path and before domain.
  cookie->SetKind(ckNetscape);
  EXPECT_EQ("id=7; path=/; expires=Sun, 06 Nov 1994 08:49:37 GMT; domain=h; secure; comment=c; "
            "version=1",
            cookie->HeaderText());

  TNkCookieRFC2109* empty = cookies_.AddFromText("gone=; path=/x; domain=h");
  // With an empty value, even the "name=" part is left out.
  EXPECT_EQ("path=/x; domain=h", empty->HeaderText()) << "no value, no name";

  TNkCookieRFC2965* cookie2 = cookies_.NewCookie2965();
  cookie2->ParseCookie("b=2; CommentURL=http://h/; Discard; Port=\"81\"; Version=1");
  // CommentURL, Discard and Port are read but not written into HeaderText.
  EXPECT_EQ("b=2; path=/; version=1", cookie2->HeaderText());
}

TEST_F(CookieTest, ServerCookiesWriteExpiresNeverMaxAge) {
  TNkServerCookie* cookie = cookies_.NewServerCookie();
  // A new server cookie starts as Netscape kind with MaxAge -1, so no expires is written until
  // MaxAge is set.
  EXPECT_EQ(ckNetscape, cookie->Kind());
  EXPECT_EQ(-1, cookie->MaxAge());
  cookie->SetName("x");
  cookie->SetValue("y");
  cookie->SetPath("/");
  EXPECT_EQ("x=y; path=/", cookie->ServerHeaderText());

  // MaxAge 0 means it expires at once, so the written expires is the current time.
  cookie->SetMaxAge(0);
  const std::string text = cookie->ServerHeaderText();
  const std::string prefix = "x=y; path=/; expires=";
  ASSERT_EQ(prefix, text.substr(0, prefix.size())) << text;
  const std::string expires = text.substr(prefix.size());
  EXPECT_EQ(expires, cookie->Expires());
  // "Sun, 5-Jan-2025 13:05:09 GMT": no leading zero in the day, dashes.
  int year, month, day;
  const TDateTime utc_now = NkSys::Now() - NkSys::UtcOffset();
  NkSys::DecodeDate(utc_now, year, month, day);
  // The date part is "Ddd, d-Mon-yyyy ": %d gives the day without a leading zero, and find(' ', 5)
  // skips the five-character weekday prefix to reach the blank after the year.
  EXPECT_EQ(FormatEnglish("%s, %d-%s-%d ", {NkSys::ShortDayName(NkSys::DayOfWeek(utc_now)), day,
                                            NkSys::ShortMonthName(month), year}),
            expires.substr(0, expires.find(' ', 5) + 1))
      << expires;
  EXPECT_EQ(" GMT", expires.substr(expires.size() - 4));
  EXPECT_NEAR(NkSys::Now(), LocalTimeFromHttpDate(expires), 2.0 / 86400);

  cookie->SetMaxAge(3600);
  // Each call recomputes expires from MaxAge, so repeated writes must leave MaxAge at 3600 and
  // move expires to now plus an hour.
  for (int i = 0; i < 3; ++i) cookie->ServerHeaderText();
  EXPECT_EQ(3600, cookie->MaxAge()) << "writing the header must not shorten MaxAge";
  EXPECT_NEAR(NkSys::Now() + kOneHour, LocalTimeFromHttpDate(cookie->Expires()), 2.0 / 86400);
}

TEST_F(CookieTest, RFC2965ReadsItsCommentURLDiscardAndPorts) {
  struct Case {
    const char* port;  // the Port attribute, or null for none
    std::vector<int32_t> expected;
  };
  // No Port attribute, a bare Port, or an empty quoted list all give {80}; an unquoted value gives
  // an empty list.
  const Case cases[] = {
      {nullptr, {80}},
      {"Port", {80}},
      {"Port=\"\"", {80}},
      {"Port=\"8080\"", {8080}},
      {"Port=\"80, 8080,443\"", {80, 8080, 443}},
      {"Port=81", {}},  // without quotes the list stays as it was
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.port ? test.port : "(none)");
    TNkCookieRFC2965* cookie = cookies_.NewCookie2965();
    ASSERT_EQ(ckRFC2965, cookie->Kind());
    std::string text = "a=1; CommentURL=http://h/c; discard";
    if (test.port) text += std::string("; ") + test.port;
    cookie->ParseCookie(text);
    EXPECT_EQ(test.expected, cookie->PortList());
    EXPECT_EQ("http://h/c", cookie->CommentURL());
    EXPECT_TRUE(cookie->Discard());
  }

  TNkCookieRFC2965* cookie = cookies_.NewCookie2965();
  EXPECT_THROW(cookie->ParseCookie("a=1; Port=\"80,x\""), EConvertError);
}

TEST_F(CookieTest, PortIndexesOutsideTheListRaise) {
  TNkCookieRFC2965* cookie = cookies_.NewCookie2965();
  // Index 0 on an empty list and index 1 after it both append, while index 0 again replaces 80
  // with 8080.
  cookie->SetPort(0, 80);
  cookie->SetPort(1, 81);
  cookie->SetPort(0, 8080);
  EXPECT_EQ((std::vector<int32_t>{8080, 81}), cookie->PortList());
  EXPECT_EQ(81, cookie->Port(1));
  // With two ports, -1 and 3 are both out of range; the message is checked exactly.
  for (int index : {-1, 3}) {
    SCOPED_TRACE(index);
    try {
      cookie->SetPort(index, 1);
      FAIL() << "no exception";
    } catch (const ENkException& error) {
      EXPECT_EQ("Index out of range.", error.Message());
    }
  }
  // Reading is stricter than writing: index 2, which equals Count, raises.
  EXPECT_THROW(cookie->Port(2), ENkException);
}

TEST(CookieHostTest, HostTexts) {
  struct Case {
    const char* host;
    bool ipv4;
    bool host_name;
    const char* domain_of;
  };
  // Rows: LooksLikeIPv4 ignores outer blanks and accepts more than four groups, but rejects three
  // groups and 256; DomainOf drops the first label and keeps its dot; one label, a leading dot or
  // an empty text come back unchanged.
  const Case cases[] = {
      {"10.0.0.1", true, false, ".0.0.1"},
      {" 255.0.0.255 ", true, false, ".0.0.255 "},
      {"1.2.3.4.5", true, false, ".2.3.4.5"},
      {"1.2.3", false, true, ".2.3"},
      {"1.2.3.256", false, true, ".2.3.256"},
      {"a.bh.test", false, true, ".bh.test"},
      {".bh.test", false, false, ".bh.test"},
      {"localhost", false, true, "localhost"},
      {"", false, true, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.host);
    EXPECT_EQ(test.ipv4, LooksLikeIPv4(test.host));
    EXPECT_EQ(test.host_name, IsHostName(test.host));
    EXPECT_EQ(test.domain_of, DomainOf(test.host));
  }
}

TEST_F(CookieTest, AcceptableForFollowsTheDomainRules) {
  nktest::ScopedLocale turkish(nktest::kTurkishLocale);
  if (!turkish.Available()) {
    FAIL() << nktest::kTurkishLocale << " is not installed";
  }
  struct Case {
    const char* domain;
    const char* host;
    bool acceptable;
  };
  const Case cases[] = {
      {".bh.test", "a.bh.test", true},
      {"bh.test", "a.bh.test", true},
      {"h.test", "a.bh.test", false},
      {"a.bh.test", "a.bh.test", true},
      {".a.bh.test", "a.bh.test", false},
      {"x.a.bh.test", "a.bh.test", false},
      {"h", "h", true},
      {"h", "x.h", true},
      {"h", "xh", false},
      {"WIKI.TEST", "wiki.test", true},  // ASCII case only, under the Turkish locale too
      {"10.0.0.1", "10.0.0.1", true},
      {".0.0.1", "10.0.0.1", false},
      {"10.0.0.1", "110.0.0.1", false},
      // A host text beginning with "." is its own DomainOf.
      {".BH.test", ".bh.test", true},
      {".bh.test", ".x.bh.test", false},
      {"bh.test", ".bh.test", false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.domain) + " from " + test.host);
    TNkCookieRFC2109* cookie = cookies_.NewCookie();
    cookie->SetDomain(test.domain);
    EXPECT_EQ(test.acceptable, cookie->AcceptableFor(test.host));
  }
}

TEST_F(CookieTest, CollectionMakesEachKindAndFindsNames) {
  cookies_.AddFromText("a=1");
  cookies_.NewCookie2965()->ParseCookie("B=2");
  cookies_.NewServerCookie()->ParseCookie("b=3");
  ASSERT_EQ(3, cookies_.Count());
  EXPECT_EQ(ckNetscape, cookies_.CookieAt(0)->Kind());
  EXPECT_NE(nullptr, dynamic_cast<TNkCookieRFC2965*>(cookies_.CookieAt(1)));
  EXPECT_NE(nullptr, dynamic_cast<TNkServerCookie*>(cookies_.CookieAt(2)));
  EXPECT_NE(nullptr, dynamic_cast<TNkCookieRFC2109*>(cookies_.NewCookie()));
  // NewCookie makes a plain RFC 2109 cookie as the fourth item, not an RFC 2965 one.
  EXPECT_EQ(nullptr, dynamic_cast<TNkCookieRFC2965*>(cookies_.CookieAt(3)));

  // FindByName starts at the given index and ignores case: from 0 it finds "B" at 1, from 2 it
  // finds "b" at 2, and from 3 nothing is left.
  EXPECT_EQ(1, cookies_.FindByName(0, "b"));
  EXPECT_EQ(2, cookies_.FindByName(2, "B"));
  EXPECT_EQ(-1, cookies_.FindByName(3, "b"));
  EXPECT_EQ(-1, cookies_.FindByName(9, "a"));
  // A negative start searches from the beginning, so "A" matches "a" at 0.
  EXPECT_EQ(0, cookies_.FindByName(-1, "A"));
  EXPECT_THROW(cookies_.CookieAt(4), EListError);
}

// The cookies the index lists for `domain`, as name=value in index order.
std::vector<std::string> Indexed(TNkCookies& cookies, const std::string& domain) {
  // Reads happen under a read lock, and an unknown domain gives an empty list.
  TNkCookieIndexLock hold(cookies, iaRead);
  const int entry = hold.Index().IndexOf(domain);
  std::vector<std::string> pairs;
  if (entry >= 0) {
    const TNkCookieList* names = hold.Index().ListAt(entry);
    for (int i = 0; i < names->Count(); ++i) pairs.push_back(names->CookieAt(i)->RequestPair());
  }
  return pairs;
}

TEST_F(CookieTest, StoreCookieKeepsOneCookiePerDomainAndName) {
  TNkCookieRFC2109* first = cookies_.AddFromText("id=1; domain=h.test");
  // A cookie already in the index is returned unchanged, so storing it twice makes no second
  // entry.
  EXPECT_EQ(first, cookies_.StoreCookie(first));
  EXPECT_EQ(first, cookies_.StoreCookie(first)) << "storing twice changes nothing";
  cookies_.StoreCookie(cookies_.AddFromText("other=2; domain=h.test"));

  TNkCookieRFC2109* again = cookies_.AddFromText("ID=3; domain=H.TEST; path=/x");
  // Domain and name match without regard to case, so the stored cookie copies the new one's
  // fields, the new one is deleted, and `first` is returned.
  EXPECT_EQ(first, cookies_.StoreCookie(again)) << "the stored cookie takes the new one over";
  EXPECT_EQ(2, cookies_.Count()) << "the new cookie left the collection";
  EXPECT_EQ("ID=3", first->RequestPair());
  EXPECT_EQ("/x", first->Path());
  // The taken-over cookie keeps its first place in the domain list, with the newer spelling "ID".
  EXPECT_EQ((std::vector<std::string>{"ID=3", "other=2"}), Indexed(cookies_, "h.test"));

  cookies_.RemoveCookie(first);
  EXPECT_EQ(1, cookies_.Count());
  EXPECT_EQ(std::vector<std::string>{"other=2"}, Indexed(cookies_, "h.test"));

  // A cookie whose domain was changed after storing still leaves the index.
  TNkCookieRFC2109* other = cookies_.CookieAt(0);
  // Delete still drops the entry made under h.test, even though Domain now reads "elsewhere".
  other->SetDomain("elsewhere");
  cookies_.Delete(0);
  EXPECT_EQ(std::vector<std::string>{}, Indexed(cookies_, "h.test"));
}

TEST_F(CookieTest, ACookieReceivedAgainKeepsItsNewExpiry) {
  const std::string later = HttpDateFromNow(2 * kOneHour);
  TNkCookieRFC2109* stored = cookies_.StoreCookie(
      cookies_.AddFromText("SID=old; expires=" + HttpDateFromNow(kOneHour)));
  ASSERT_EQ(ckRFC2109, stored->Kind());

  // The new value and expiry go into the stored cookie, which stays RFC 2109 kind.
  cookies_.StoreCookie(cookies_.AddFromText("SID=new; expires=" + later));
  EXPECT_EQ("SID=new", stored->RequestPair());
  EXPECT_EQ(later, stored->Expires());
  EXPECT_EQ(ckRFC2109, stored->Kind());

  // A deletion: empty value, past date. The name stays, so the index entry
  // and the cookie still agree.
  const std::string past = HttpDateFromNow(-kOneHour);
  cookies_.StoreCookie(cookies_.AddFromText("SID=; expires=" + past));
  EXPECT_EQ("SID", stored->Name());
  EXPECT_EQ("", stored->Value());
  EXPECT_EQ(past, stored->Expires());
  EXPECT_EQ(1, cookies_.Count());
}

TEST_F(CookieTest, TakeOverFromCopiesOnlyFromTheRFC2109Family) {
  TNkCookieRFC2965* source = cookies_.NewCookie2965();
  source->ParseCookie("n=v; path=/p; domain=d; secure; max-age=5; version=1; Port=\"81\"");
  TNkCookieRFC2109* target = cookies_.NewCookie();
  // A TNkCookieRFC2965 belongs to the RFC 2109 family, so every field shown is copied, Kind
  // included.
  target->TakeOverFrom(*source);
  EXPECT_EQ("n=v", target->RequestPair());
  EXPECT_EQ("/p", target->Path());
  EXPECT_EQ("d", target->Domain());
  EXPECT_TRUE(target->Secure());
  EXPECT_EQ(source->MaxAge(), target->MaxAge());
  EXPECT_EQ("1", target->Version());
  EXPECT_EQ(source->Kind(), target->Kind());

  // The factory makes this collection build TNkNetscapeCookie items, which lie outside the RFC
  // 2109 family.
  TCollection plain(NkItemFactory<TNkNetscapeCookie>());
  auto* netscape = static_cast<TNkNetscapeCookie*>(plain.Add());
  netscape->ParseCookie("z=9");
  target->TakeOverFrom(*netscape);
  // The earlier values stay, so taking over from a plain Netscape cookie does nothing.
  EXPECT_EQ("n=v", target->RequestPair()) << "a plain Netscape cookie is not taken over";
}

TEST_F(CookieTest, ReadersShareTheIndex) {
  for (int i = 0; i < 20; ++i) {
    // Twenty cookies spread over d0 to d3 give each domain five, and twenty across the index.
    cookies_.StoreCookie(cookies_.AddFromText("c" + std::to_string(i) + "=v; domain=d" +
                                              std::to_string(i % 4)));
  }
  std::vector<std::thread> readers;
  std::vector<int> counted(3, 0);
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      for (int round = 0; round < 200; ++round) {
        // Each round takes its own read lock; three readers holding it at once must all count the
        // full twenty.
        TNkCookieIndexLock hold(cookies_, iaRead);
        int total = 0;
        for (int d = 0; d < hold.Index().Count(); ++d) total += hold.Index().ListAt(d)->Count();
        counted[static_cast<size_t>(r)] = total;
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ((std::vector<int>{20, 20, 20}), counted);
}

}  // namespace

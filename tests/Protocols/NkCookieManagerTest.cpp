/*
 * Exercises TNkCookieManager from both sides. AcceptSetCookie and AcceptSetCookie2 take a header
 * text and the sending host, drop cookies whose domain the host may not set, ask OnNewCookie, and
 * store the rest in CookieStore, one per domain and name. CookieHeaderFor builds the request
 * header for a URI and a secure flag after expired cookies have been removed. The Domains helper
 * reads the store's domain index under a read lock. Further tests cover ownership, OnDestroy at
 * destruction and headers built on several threads.
 */
#include "NkCookieManager.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Exception.h"
#include "NkGlobal.h"
#include "NkTestSupport.h"

namespace {

// Times are TDateTime values counted in days, so one hour is 1/24.
constexpr double kOneHour = 1.0 / 24;

std::string HttpDateFromNow(double days) {
  // Now() is local time; subtracting UtcOffset() gives the UTC time that the HTTP date text
  // carries.
  return HttpDateText(NkSys::Now() - NkSys::UtcOffset() + days);
}

std::string HeaderFor(TNkCookieManager& manager, const std::string& url, bool secure = false) {
  return manager.CookieHeaderFor(TNkURI(url), secure);
}

// The domains of the index, in order.
std::vector<std::string> Domains(TNkCookieManager& manager) {
  // The read lock is held for the whole copy, so the index cannot change between Count() and the
  // indexed reads.
  TNkCookieIndexLock hold(manager.CookieStore(), iaRead);
  std::vector<std::string> domains;
  for (int i = 0; i < hold.Index().Count(); ++i) domains.push_back(hold.Index()[i]);
  return domains;
}

TEST(NkCookieManagerTest, StoresADomainCookieAndSendsItBack) {
  TNkCookieManager manager;
  manager.AcceptSetCookie("SID=abc; Path=/; Domain=.h.test", "a.h.test");

  // The index lists the domain as the cookie gave it, leading dot included.
  EXPECT_EQ(std::vector<std::string>{".h.test"}, Domains(manager));
  ASSERT_EQ(1, manager.CookieStore().Count());
  EXPECT_EQ("/", manager.CookieStore().CookieAt(0)->Path());
  EXPECT_EQ("SID=abc", HeaderFor(manager, "http://a.h.test/x/"));
  EXPECT_EQ("SID=abc", HeaderFor(manager, "http://b.h.test/"));
  // A domain with a leading dot matches only hosts below h.test, not h.test itself.
  EXPECT_EQ("", HeaderFor(manager, "http://h.test/")) << "the leading dot needs a subdomain";
  EXPECT_EQ("", HeaderFor(manager, "http://other.test/"));
}

TEST(NkCookieManagerTest, TheSameNameAgainReplacesTheValue) {
  TNkCookieManager manager;
  manager.AcceptSetCookie("SID=abc; Domain=.h.test", "a.h.test");
  // Name and domain compare without regard to ASCII case, and the stored cookie takes the newer
  // spelling, "sid".
  manager.AcceptSetCookie("sid=xyz; Domain=.H.TEST", "a.h.test");

  EXPECT_EQ(1, manager.CookieStore().Count());
  EXPECT_EQ("sid=xyz", HeaderFor(manager, "http://a.h.test/"));
}

TEST(NkCookieManagerTest, AcceptanceFollowsTheSendingHost) {
  struct Case {
    const char* text;
    const char* host;
    const char* stored_domain;  // null when dropped
  };
  // Rows: h.test is not a domain of a.bh.test because bh is not h; a cookie without Domain is
  // stored under the sending host; an IPv4 address matches only itself, never ".0.0.1".
  const Case cases[] = {
      {"a=1; Domain=h.test", "a.bh.test", nullptr},
      {"a=1; Domain=bh.test", "a.bh.test", "bh.test"},
      {"a=1; Domain=.bh.test", "a.bh.test", ".bh.test"},
      {"a=1", "h", "h"},
      {"a=1; Domain=10.0.0.1", "10.0.0.1", "10.0.0.1"},
      {"a=1; Domain=.0.0.1", "10.0.0.1", nullptr},
      {"a=1; Domain=other.test", "h.test", nullptr},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.text) + " from " + test.host);
    TNkCookieManager manager;
    manager.AcceptSetCookie(test.text, test.host);
    if (test.stored_domain == nullptr) {
      EXPECT_EQ(0, manager.CookieStore().Count());
      EXPECT_EQ(std::vector<std::string>{}, Domains(manager));
    } else {
      EXPECT_EQ(1, manager.CookieStore().Count());
      EXPECT_EQ(std::vector<std::string>{test.stored_domain}, Domains(manager));
    }
  }
}

TEST(NkCookieManagerTest, AHostCookieGoesToItsHostAndTheHostsBelowIt) {
  TNkCookieManager manager;
  manager.AcceptSetCookie("a=1", "h");
  EXPECT_EQ("a=1", HeaderFor(manager, "http://h/"));
  EXPECT_EQ("a=1", HeaderFor(manager, "http://x.h/"));
  // "xh" ends in h but not at a dot, and "h.x" is a different domain.
  EXPECT_EQ("", HeaderFor(manager, "http://xh/"));
  EXPECT_EQ("", HeaderFor(manager, "http://h.x/"));
}

TEST(NkCookieManagerTest, MatchingUsesPathPrefixValueAndSecurity) {
  TNkCookieManager manager;
  manager.AcceptSetCookie("dir=1; path=/a/", "h");
  manager.AcceptSetCookie("doc=2; path=/a/page.html", "h");
  manager.AcceptSetCookie("safe=3; secure", "h");
  manager.AcceptSetCookie("empty=; path=/", "h");
  // Neither this bare flag nor "empty=" shows up in any expected header below, because a cookie
  // without a value adds nothing.
  manager.AcceptSetCookie("secure", "h");  // a bare flag: no name, no value

  struct Case {
    const char* url;
    bool secure;
    const char* header;
  };
  // The doc cookie never matches: its path /a/page.html is not a prefix of the request directory
  // /a/, and /A/ fails because paths keep letter case.
  const Case cases[] = {
      {"http://h/a/b/", false, "dir=1"},
      {"http://h/a/", false, "dir=1"},
      {"http://h/b/", false, ""},
      {"http://h/A/", false, ""},  // letter case counts in paths
      {"http://h/a/page.html", false, "dir=1"},  // the request's path is its directory
      {"http://h/a/b/", true, "dir=1; safe=3"},
      {"http://h/", true, "safe=3"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.url);
    // The secure cookie appears only when the request is secure, and then in every path, since its
    // path defaults to "/".
    EXPECT_EQ(test.header, HeaderFor(manager, test.url, test.secure));
  }
}

TEST(NkCookieManagerTest, LaterDomainsComeFirstAndNamesInTheOrderFirstStored) {
  TNkCookieManager manager;
  manager.AcceptSetCookie("one=1; domain=.h.test", "www.h.test");
  manager.AcceptSetCookie("two=2; domain=.h.test", "www.h.test");
  manager.AcceptSetCookie("three=3", "www.h.test");
  manager.AcceptSetCookie("four=4; domain=.h.test", "www.h.test");
  manager.AcceptSetCookie("one=5; domain=.h.test", "www.h.test");

  EXPECT_EQ("three=3; one=5; two=2; four=4", HeaderFor(manager, "http://www.h.test/"));
}

TEST(NkCookieManagerTest, ExpiredCookiesAreRemovedBeforeTheHeaderIsBuilt) {
  TNkCookieManager manager;
  manager.AcceptSetCookie("old=1; expires=" + HttpDateFromNow(-kOneHour), "h");
  manager.AcceptSetCookie("new=2; expires=" + HttpDateFromNow(kOneHour), "h");
  manager.AcceptSetCookie("aged=3; max-age=3600", "h");
  // An unreadable expiry counts as long past, so bad=4 goes with old=1 and the header keeps new=2
  // and aged=3.
  manager.AcceptSetCookie("bad=4; expires=someday", "h");
  ASSERT_EQ(4, manager.CookieStore().Count());

  // Building the header removed the two expired cookies from the store itself, not only from the
  // output.
  EXPECT_EQ("new=2; aged=3", HeaderFor(manager, "http://h/"));
  EXPECT_EQ(2, manager.CookieStore().Count());
}

TEST(NkCookieManagerTest, ADeletionWithAPastDateRemovesTheStoredCookie) {
  TNkCookieManager manager;
  manager.AcceptSetCookie("SID=abc; expires=" + HttpDateFromNow(kOneHour), "h");
  manager.AcceptSetCookie("keep=1", "h");
  // An empty value with a past date replaces the stored SID, which then expires and is removed
  // when the header is built.
  manager.AcceptSetCookie("SID=; expires=" + HttpDateFromNow(-kOneHour), "h");

  EXPECT_EQ("keep=1", HeaderFor(manager, "http://h/"));
  EXPECT_EQ(1, manager.CookieStore().Count());
}

TEST(NkCookieManagerTest, OnNewCookieMayRefuseACookie) {
  TNkCookieManager manager;
  std::vector<std::string> asked;
  manager.OnNewCookie = [&](TObject* sender, TNkCookieRFC2109* cookie, bool& accept) {
    EXPECT_EQ(&manager, sender);
    asked.push_back(cookie->Name());
    accept = cookie->Name() != "track";
  };
  manager.AcceptSetCookie("track=1", "h");
  manager.AcceptSetCookie("keep=2", "h");
  // The domain check runs before the callback, so "foreign" never appears in `asked`.
  manager.AcceptSetCookie("foreign=3; domain=other", "h");  // dropped before asking

  EXPECT_EQ((std::vector<std::string>{"track", "keep"}), asked);
  EXPECT_EQ(1, manager.CookieStore().Count());
  EXPECT_EQ("keep=2", HeaderFor(manager, "http://h/"));
}

TEST(NkCookieManagerTest, SetCookie2StoresRFC2965CookiesAndRejectsBadPorts) {
  TNkCookieManager manager;
  manager.AcceptSetCookie2("b=2; Version=1; Port=\"80,8080\"", "h");
  ASSERT_EQ(1, manager.CookieStore().Count());
  auto* cookie = dynamic_cast<TNkCookieRFC2965*>(manager.CookieStore().CookieAt(0));
  ASSERT_NE(nullptr, cookie);
  EXPECT_EQ((std::vector<int32_t>{80, 8080}), cookie->PortList());
  EXPECT_EQ("b=2", HeaderFor(manager, "http://h/"));

  // The unreadable port raises EConvertError out of AcceptSetCookie2, and the store still holds
  // only the earlier cookie.
  EXPECT_THROW(manager.AcceptSetCookie2("c=3; Port=\"80,eighty\"", "h"), EConvertError);
  EXPECT_EQ(1, manager.CookieStore().Count()) << "the failed cookie is not kept";
}

TEST(NkCookieManagerTest, NamesAndDomainsIgnoreAsciiCaseUnderTheTurkishLocale) {
  nktest::ScopedLocale turkish(nktest::kTurkishLocale);
  if (!turkish.Available()) {
    FAIL() << nktest::kTurkishLocale << " is not installed";
  }
  TNkCookieManager manager;
  manager.AcceptSetCookie("ID=1; Domain=WIKI.TEST", "wiki.test");
  manager.AcceptSetCookie("id=2; Domain=wiki.test", "WIKI.test");
  EXPECT_EQ(1, manager.CookieStore().Count());
  EXPECT_EQ("id=2", HeaderFor(manager, "http://wiki.test/"));
  // Upper-case subdomains still match the lower-case stored domain.
  EXPECT_EQ("id=2", HeaderFor(manager, "http://IMI.WIKI.TEST/"));
}

TEST(NkCookieManagerTest, DestructionRemovesExpiredCookiesBeforeOnDestroy) {
  int count_at_destroy = -1;
  {
    TNkCookieManager manager;
    manager.OnDestroy = [&](TObject* sender, TNkCookies* store) {
      EXPECT_EQ(&manager, sender);
      EXPECT_EQ(&manager.CookieStore(), store);
      // The count seen inside OnDestroy shows whether expired cookies were removed before the
      // event fired.
      count_at_destroy = store->Count();
    };
    manager.AcceptSetCookie("old=1; expires=" + HttpDateFromNow(-kOneHour), "h");
    manager.AcceptSetCookie("new=2", "h");
  }
  // Only new=2 survived, so the expired cookie was removed before OnDestroy.
  EXPECT_EQ(1, count_at_destroy);
}

TEST(NkCookieManagerTest, AnOwnedManagerGoesWithItsOwner) {
  TComponent owner(nullptr);
  auto* manager = new TNkCookieManager(&owner);
  manager->AcceptSetCookie("a=1", "h");
  EXPECT_EQ(1, owner.ComponentCount());
  EXPECT_EQ(manager, owner.Components(0));
  // The manager owns its own store.
  EXPECT_EQ(manager, manager->CookieStore().Owner());
}

TEST(NkCookieManagerTest, HeadersMayBeBuiltOnSeveralThreads) {
  TNkCookieManager manager;
  for (int i = 0; i < 10; ++i) {
    manager.AcceptSetCookie("c" + std::to_string(i) + "=" + std::to_string(i), "h");
  }
  // The expected header is built once on this thread; each worker then builds it 100 times
  // alongside the others and must get the same text.
  const std::string expected = HeaderFor(manager, "http://h/");
  std::vector<std::string> seen(3);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 100; ++round) seen[t] = HeaderFor(manager, "http://h/");
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::vector<std::string>(3, expected), seen);
}

}  // namespace

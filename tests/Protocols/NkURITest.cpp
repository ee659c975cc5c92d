/*
 * Checks the URI class that splits a URL into protocol, user info, host, port, path, document,
 * params and fragment, and composes a URL back from those parts. The constructor, SetText and
 * Parse each replace every part. Compose and Text rebuild a string from the parts, while
 * StoredText keeps the text last parsed. Free helpers for percent-decoding, merging paths and
 * case-insensitive backward search are tested with tables of cases.
 */
#include "NkURI.h"

#include <gtest/gtest.h>

#include <string>

#include "NkException.h"
#include "NkTestSupport.h"

namespace {

// One parse expectation; the field order matches the brace-initialised rows, and IPv4 is assumed
// unless a row names IPv6.
struct ParseCase {
  std::string input;
  std::string protocol;
  std::string username;
  std::string password;
  std::string host;
  std::string port;
  std::string path;
  std::string document;
  std::string params;
  std::string fragment;
  TNkIPVersion ip_version = Nk_IPv4;
};

void ExpectParts(const TNkURI& uri, const ParseCase& c) {
  EXPECT_EQ(uri.Protocol(), c.protocol);
  EXPECT_EQ(uri.Username(), c.username);
  EXPECT_EQ(uri.Password(), c.password);
  EXPECT_EQ(uri.Host(), c.host);
  EXPECT_EQ(uri.Port(), c.port);
  EXPECT_EQ(uri.Path(), c.path);
  EXPECT_EQ(uri.Document(), c.document);
  EXPECT_EQ(uri.Params(), c.params);
  EXPECT_EQ(uri.Fragment(), c.fragment);
  EXPECT_EQ(uri.IPVersion(), c.ip_version);
}

TEST(NkURITest, ParsesEveryFormLeniently) {
  // The parser never rejects input. Text after a bracketed IPv6 host that is not a port is
  // dropped, a "?" with no path slash stays inside the host, "=" as well as "?" starts the params,
  // and backslashes count as slashes. The password is everything after the first colon, and an
  // empty username drops the password. Without "://" a "#" is only split off after a "?". A
  // non-numeric port is kept as text.
  const ParseCase cases[] = {
      // input, protocol, user, password, host, port, path, document, params, fragment
      {"http://host", "http", "", "", "host", "", "/", "", "", ""},
      {"http://user@host:8080/dir/sub/page.php?a=1&b=2#top", "http", "user", "", "host", "8080",
       "/dir/sub/", "page.php", "?a=1&b=2", "top"},
      {"http://[::1]:8080/x", "http", "", "", "::1", "8080", "/", "x", "", "", Nk_IPv6},
      {"http://[fe80::1]/", "http", "", "", "fe80::1", "", "/", "", "", "", Nk_IPv6},
      {"http://[::1]x/", "http", "", "", "::1", "", "/", "", "", "", Nk_IPv6},
      {"http://host/a=b", "http", "", "", "host", "", "/", "a", "=b", ""},
      {"http://host?x=1", "http", "", "", "host?x=1", "", "/", "", "", ""},
      {"/abs/doc.html", "", "", "", "", "", "/abs/", "doc.html", "", ""},
      {"rel/doc.html?q", "", "", "", "", "", "rel/", "doc.html", "?q", ""},
      {"http:\\\\host\\dir\\file", "http", "", "", "host", "", "/dir/", "file", "", ""},
      {"http://host/page#frag?x", "http", "", "", "host", "", "/", "page", "?x", "frag"},
      {"http://host/d/p?q=1#f", "http", "", "", "host", "", "/d/", "p", "?q=1", "f"},
      {"http://host/d/e/?q=/x", "http", "", "", "host", "", "/d/e/", "", "?q=/x", ""},
      {"http://u:p:w@host/", "http", "u", "p:w", "host", "", "/", "", "", ""},
      {"http://:secret@host/", "http", "", "", "host", "", "/", "", "", ""},
      {"HTTPS://Host:abc/", "HTTPS", "", "", "Host", "abc", "/", "", "", ""},
      {"/page#frag", "", "", "", "", "", "/", "page#frag", "", ""},  // no fragment without "://"
      {"/p?a#f", "", "", "", "", "", "/", "p", "?a", "f"},
      {"", "", "", "", "", "", "", "", "", ""},
      {"://", "", "", "", "", "", "/", "", "", ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.input);
    TNkURI uri(c.input);
    ExpectParts(uri, c);
  }
}

TEST(NkURITest, ParseReplacesEveryPart) {
  TNkURI uri("http://u:p@[::1]:81/d/x?q#f");
  // SetText parses like the constructor, so the IPv6 host, port and user info of the earlier URL
  // are all cleared, and a bare name lands in the document with an empty path.
  uri.SetText("rel");
  ExpectParts(uri, {"rel", "", "", "", "", "", "", "rel", "", ""});
  EXPECT_EQ(uri.StoredText(), "rel");
  // Parse also rewrites backslashes in the stored text, not only in the parts.
  uri.Parse("a\\b");
  EXPECT_EQ(uri.StoredText(), "a/b");
  EXPECT_EQ(uri.Path(), "a/");
}

TEST(NkURITest, ComposeRebuildsTheUrl) {
  const std::string full = "http://user:pw@host:8080/dir/sub/page.php?a=1&b=2#top";
  TNkURI uri(full);
  // IncludeUserInfo and IncludeFragment are separate flags, so each can be added alone.
  EXPECT_EQ(uri.Compose(IncludeUserInfo | IncludeFragment), full);
  EXPECT_EQ(uri.Compose(IncludeUserInfo), "http://user:pw@host:8080/dir/sub/page.php?a=1&b=2");
  EXPECT_EQ(uri.Compose(IncludeFragment), "http://host:8080/dir/sub/page.php?a=1&b=2#top");
  // Text composes with neither flag, and composing here leaves StoredText at the parsed input.
  EXPECT_EQ(uri.Text(), "http://host:8080/dir/sub/page.php?a=1&b=2");
  EXPECT_EQ(uri.StoredText(), full);

  uri.SetPassword("");
  // An empty password drops only the colon and the password; with no username, a password is not
  // written at all.
  EXPECT_EQ(uri.Compose(IncludeUserInfo), "http://user@host:8080/dir/sub/page.php?a=1&b=2");
  uri.SetUsername("");
  uri.SetPassword("ignored");
  EXPECT_EQ(uri.Compose(IncludeUserInfo), "http://host:8080/dir/sub/page.php?a=1&b=2");

  // Port 80 is never written, whatever the protocol; IPv6 hosts go without brackets.
  EXPECT_EQ(TNkURI("http://host:80/").Compose(), "http://host/");
  EXPECT_EQ(TNkURI("https://host:80/").Compose(), "https://host/");
  // The port is matched against 80 as text, so "080" is kept.
  EXPECT_EQ(TNkURI("http://host:080/").Compose(), "http://host:080/");
  EXPECT_EQ(TNkURI("http://[::1]:8080/x").Compose(), "http://::1:8080/x");
}

TEST(NkURITest, ComposeNeedsProtocolThenHost) {
  struct Case {
    std::string protocol;
    std::string host;
    std::string message;
  };
  // The protocol is checked before the host, so with both empty the protocol message is the one
  // raised.
  const Case cases[] = {
      {"", "host", "Protocol field is empty"},
      {"", "", "Protocol field is empty"},
      {"http", "", "Host field is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol + "|" + c.host);
    TNkURI uri;
    uri.SetProtocol(c.protocol);
    uri.SetHost(c.host);
    try {
      uri.Text();
      FAIL() << "expected ENkURIException";
    } catch (const ENkURIException& caught) {
      EXPECT_EQ(caught.Message(), c.message);
    }
    EXPECT_EQ(uri.StoredText(), "");  // nothing stored when composing fails
  }
}

TEST(NkURITest, DecodeURL) {
  struct Case {
    std::string input;
    std::string output;
  };
  // Each "%" consumes itself and the next two characters even when they are not hex. Valid digits
  // in either case give one byte, invalid ones give nothing, and a single digit before the end or
  // before a blank still decodes. "+" is not turned into a space. For "%%41", "%%4" is dropped,
  // leaving "1".
  const Case cases[] = {
      {"a%20b", "a b"},
      {"100%25", "100%"},
      {"a+b", "a+b"},
      {"%41%42C", "ABC"},
      {"%4a%4A", "JJ"},
      {"x%zzy", "xy"},
      {"x%", "x"},
      {"x%4", std::string("x\x04")},
      {"%00z", std::string("\0z", 2)},
      {"%ff", "\xff"},
      {"%4 x", "\x04x"},  // trailing blanks of the digits are ignored
      {"% 4x", "x"},
      {"%-1x", "x"},
      {"%%41", "1"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(TNkURI::DecodeURL(c.input), c.output);
  }
}

TEST(NkURITest, MergePath) {
  struct Case {
    std::string base;
    std::string path;
    std::string result;
  };
  // Relative paths are appended to the base, and each ".." removes one directory but never goes
  // above the root or before an empty base. Empty segments collapse, a lone "." stays, and an
  // absolute path is returned as given. A separator is added between a base and path that lack
  // one, and "/a/" plus "b/.." ends without a trailing separator, as "/a".
  const Case cases[] = {
      {"/dir/", "sub/", "/dir/sub/"},
      {"/dir/sub/", "../", "/dir/"},
      {"/a/b/", "../../", "/"},
      {"/a//b/", "c/", "/a/b/c/"},
      {"/a/", "/abs/", "/abs/"},
      {"/a/", "/x//../y", "/x//../y"},  // an absolute path is not normalised
      {"/a/", "", "/a/"},
      {"", "x/", "x/"},
      {"/a/", "./x/", "/a/./x/"},
      {"/a", "b", "/a/b"},
      {"/a/", "b/..", "/a"},
      {"/", "../../", "/"},
      {"", "../x", "../x"},  // nothing to remove: the dots stay
      {"/a/", "..b/", "/b/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.path);
    EXPECT_EQ(MergePath(c.base, c.path, "/"), c.result);
  }
}

TEST(NkURITest, SearchTextBackward) {
  struct Case {
    std::string needle;
    std::string haystack;
    int start;
    int position;
  };
  // Positions are 1-based, with 0 meaning no match; in "a/b/c?d/e" the last "/" is at 8. A match
  // must begin at or before the start, but may run past it, so "bc" in "abcbc" from 4 gives 4. A
  // start of -1 or past the end searches from the end.
  const Case cases[] = {
      {"/", "a/b/c?d/e", 6, 4},
      {"/", "a/b/c?d/e", 4, 4},
      {"/", "a/b/c?d/e", 3, 2},
      {"/", "a/b/c?d/e", -1, 8},
      {"/", "a/b/c?d/e", 100, 8},
      {"/", "abc", -1, 0},
      {"/", "a/b", 1, 0},
      {"B", "abcb", -1, 4},  // letter case ignored
      {"bc", "abcbc", 4, 4},
      {"bc", "abcbc", 3, 2},
      {"abcd", "abc", -1, 0},
      {"/", "", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.needle + " in " + c.haystack + " from " + std::to_string(c.start));
    EXPECT_EQ(SearchTextBackward(c.needle, c.haystack, c.start), c.position);
  }
}

TEST(NkURITest, SearchTextBackwardIgnoresAsciiCaseUnderTheTurkishLocale) {
  nktest::ScopedLocale turkish(nktest::kTurkishLocale);
  if (!turkish.Available()) {
    GTEST_SKIP() << nktest::kTurkishLocale << " is not installed";
  }
  // Locale-aware case folding under Turkish does not pair "I" with "i", yet "FILE" is found at 6
  // and "i" in "LIST" at 2.
  EXPECT_EQ(SearchTextBackward("FILE", "/dir/file.txt"), 6);
  EXPECT_EQ(SearchTextBackward("i", "LIST"), 2);
}

}  // namespace

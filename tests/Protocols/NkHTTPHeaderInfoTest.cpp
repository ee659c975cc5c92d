#include "NkHTTPHeaderInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Exception.h"
#include "NkGlobal.h"
#include "NkGlobalProtocols.h"
#include "StringList.h"

namespace {

std::vector<std::string> Lines(const TStringList& list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list.Count(); ++i) {
    lines.push_back(list[i]);
  }
  return lines;
}

// Reads the header block `text` (lines ended by CR LF) into a fresh record.
template <class Record>
void ReadBlock(Record& record, const std::string& text) {
  record.HeaderLines().SetText(text);
  record.ReadFromLines();
}

// ---- Reading -------------------------------------------------------------------

TEST(NkHTTPHeaderInfoTest, ContentLengthReading) {
  const struct {
    const char* line;
    int64_t length;
    bool known;
  } cases[] = {
      {"Content-Length: 10", 10, true},
      {"Content-Length: 0", 0, true},
      {"Content-Length: abc", -1, false},
      {"Content-Length: 3000000000", -1, false},  // a 32-bit reading
      {"Content-Length: -5", -5, false},
      {"X-Other: 1", -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TNkEntityHeaderInfo entity;
    ReadBlock(entity, std::string(c.line) + "\r\n");
    EXPECT_EQ(c.length, entity.ContentLength());
    EXPECT_EQ(c.known, entity.ContentLengthKnown());
  }
}

TEST(NkHTTPHeaderInfoTest, ContentRangeReading) {
  const struct {
    const char* value;
    int64_t start, end, instance;
  } cases[] = {
      {"bytes 0-499/1234", 0, 499, 1234},
      {"bytes */1234", 0, 0, 1234},
      {"bytes 500-999/*", 500, 999, 0},
      {"bytes 21010-47021/47022", 21010, 47021, 47022},
      {"bytes 0-6000000000/9000000000", 0, 6000000000, 9000000000},
      {"bytes", 0, 0, 0},
      {"nonsense", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TNkEntityHeaderInfo entity;
    entity.SetContentRangeEnd(77);  // reading sets all three anew
    ReadBlock(entity, std::string("Content-Range: ") + c.value + "\r\n");
    EXPECT_EQ(c.start, entity.ContentRangeStart());
    EXPECT_EQ(c.end, entity.ContentRangeEnd());
    EXPECT_EQ(c.instance, entity.ContentRangeInstanceLength());
  }
}

TEST(NkHTTPHeaderInfoTest, ExpiresIsSecondsFromNowOrADate) {
  const double second = 1.0 / 86400;
  for (int seconds : {0, 3600}) {
    SCOPED_TRACE(seconds);
    TNkEntityHeaderInfo entity;
    const TDateTime before = NkSys::Now();
    ReadBlock(entity, "Expires: " + std::to_string(seconds) + "\r\n");
    const TDateTime after = NkSys::Now();
    EXPECT_GE(entity.Expires(), before + seconds * second - second / 1000);
    EXPECT_LE(entity.Expires(), after + seconds * second + second / 1000);
  }
  for (const char* value : {"-1", "Sun, 06 Nov 1994 08:49:37 GMT", "soon"}) {
    SCOPED_TRACE(value);
    TNkEntityHeaderInfo entity;
    ReadBlock(entity, std::string("Expires: ") + value + "\r\n");
    EXPECT_EQ(LocalTimeFromHttpDate(value), entity.Expires());
  }
  TNkEntityHeaderInfo entity;
  entity.SetExpires(5);
  ReadBlock(entity, "Date: x\r\n");
  EXPECT_EQ(0, entity.Expires()) << "a missing Expires header gives no date";
}

TEST(NkHTTPHeaderInfoTest, EntityReadingFillsEveryField) {
  TNkEntityHeaderInfo entity;
  entity.SetCacheControl("kept");
  ReadBlock(entity,
            "connection: close\r\n"
            "Content-Version: 2\r\n"
            "Content-Encoding: gzip\r\n"
            "Content-Language: tr\r\n"
            "Content-Type: text/plain;\r\n"
            "  charset=windows-1254\r\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "Last-Modified: Sat, 05 Nov 1994 08:49:37 GMT\r\n"
            "Pragma: no-cache\r\n"
            "Cache-Control: no-store\r\n");
  EXPECT_EQ("close", entity.Connection());
  EXPECT_EQ("2", entity.ContentVersion());
  EXPECT_EQ("gzip", entity.ContentEncoding());
  EXPECT_EQ("tr", entity.ContentLanguage());
  EXPECT_EQ("text/plain; charset=windows-1254", entity.ContentType()) << "continuation joined";
  EXPECT_EQ(LocalTimeFromHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), entity.Date());
  EXPECT_GT(entity.Date(), 0);
  EXPECT_NEAR(1.0, entity.Date() - entity.LastModified(), 1e-9);
  EXPECT_EQ("no-cache", entity.Pragma());
  EXPECT_EQ("kept", entity.CacheControl()) << "Cache-control is not read";
}

TEST(NkHTTPHeaderInfoTest, RequestReading) {
  TNkRequestHeaderInfo request;
  ReadBlock(request,
            "Accept: */*\r\n"
            "Accept-Charset: utf-8\r\n"
            "Accept-Encoding: gzip\r\n"
            "Accept-Language: tr-TR\r\n"
            "Host: example.test:8080\r\n"
            "From: a@b.test\r\n"
            "Referer: http://r.test/\r\n"
            "User-Agent: curl/7.88\r\n"
            "Range: bytes=0-499\r\n"
            "Content-Length: 3\r\n");
  EXPECT_EQ("*/*", request.Accept());
  EXPECT_EQ("utf-8", request.AcceptCharSet());
  EXPECT_EQ("gzip", request.AcceptEncoding());
  EXPECT_EQ("tr-TR", request.AcceptLanguage());
  EXPECT_EQ("example.test:8080", request.Host());
  EXPECT_EQ("a@b.test", request.From());
  EXPECT_EQ("http://r.test/", request.Referer());
  EXPECT_EQ("curl/7.88", request.UserAgent());
  EXPECT_EQ("0-499", request.Range());
  EXPECT_EQ(3, request.ContentLength()) << "the entity part is read too";

  const struct {
    const char* block;
    const char* range;
  } ranges[] = {
      {"Range: bytes=500-\r\n", "500-"},
      {"Range: 0-499\r\n", ""},
      {"Range: a=b=c\r\n", "b=c"},
      {"", ""},
  };
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.block);
    ReadBlock(request, r.block);
    EXPECT_EQ(r.range, request.Range());
    EXPECT_EQ("", request.Accept()) << "a missing header reads as empty";
  }
}

TEST(NkHTTPHeaderInfoTest, ResponseReadingCollectsChallenges) {
  TNkResponseHeaderInfo response;
  response.WWWAuthenticate().Add("stale");
  ReadBlock(response,
            "Location: /next\r\n"
            "Server: nginx\r\n"
            "Proxy-Connection: keep-alive\r\n"
            "WWW-Authenticate: Negotiate\r\n"
            "Accept-Ranges: bytes\r\n"
            "www-authenticate: Basic realm=\"r\"\r\n"
            "Proxy-Authenticate: Basic realm=\"p\"\r\n");
  EXPECT_EQ("/next", response.Location());
  EXPECT_EQ("nginx", response.Server());
  EXPECT_EQ("keep-alive", response.ProxyConnection());
  EXPECT_EQ("bytes", response.AcceptRanges());
  EXPECT_EQ((std::vector<std::string>{"Negotiate", "Basic realm=\"r\""}),
            Lines(response.WWWAuthenticate()));
  EXPECT_EQ((std::vector<std::string>{"Basic realm=\"p\""}), Lines(response.ProxyAuthenticate()));
  EXPECT_EQ("", response.ContentType()) << "read from the lines, where it is missing";
}

// ---- Writing -------------------------------------------------------------------

TEST(NkHTTPHeaderInfoTest, EntityWritesItsFieldsInOrder) {
  TNkEntityHeaderInfo entity;
  entity.HeaderLines().Add("Stale: line");
  entity.SetPragma("no-cache");
  entity.SetExpires(NkSys::EncodeDate(2000, 1, 2));
  entity.SetDate(NkSys::EncodeDate(2000, 1, 1) + NkSys::EncodeTime(12, 30, 0, 0));
  entity.SetCacheControl("private");
  entity.SetContentLength(0);
  entity.SetContentType("text/plain");
  entity.SetContentLanguage("tr");
  entity.SetContentEncoding("gzip");
  entity.SetContentVersion("1");
  entity.SetConnection("keep-alive");
  entity.WriteToLines();
  EXPECT_EQ((std::vector<std::string>{
                "Connection: keep-alive",
                "Content-Version: 1",
                "Content-Encoding: gzip",
                "Content-Language: tr",
                "Content-Type: text/plain",
                "Content-Length: 0",
                "Cache-control: private",
                "Date: Sat, 01 Jan 2000 12:30:00 GMT",
                "Expires: Sun, 02 Jan 2000 00:00:00 GMT",
                "Pragma: no-cache",
            }),
            Lines(entity.HeaderLines()));

  TNkEntityHeaderInfo empty;
  empty.WriteToLines();
  EXPECT_EQ(0, empty.HeaderLines().Count()) << "length -1 and dates 0 are not written";
}

TEST(NkHTTPHeaderInfoTest, FreshRequestWritesItsDefaults) {
  TNkRequestHeaderInfo request;
  request.WriteToLines();
  EXPECT_EQ((std::vector<std::string>{"Accept: text/html, */*",
                                      "User-Agent: Mozilla/3.0 (compatible; NetKit Library)"}),
            Lines(request.HeaderLines()));
  EXPECT_EQ(-1, request.ContentLength());
  EXPECT_FALSE(request.ContentLengthKnown());
}

TEST(NkHTTPHeaderInfoTest, RequestWritesItsFieldsAfterTheEntityOnes) {
  TNkRequestHeaderInfo request;
  request.SetContentType("application/x-www-form-urlencoded");
  request.SetRange("0-499");
  request.SetReferer("http://r.test/");
  request.SetFrom("a@b.test");
  request.SetAcceptLanguage("tr");
  request.SetAcceptEncoding("gzip, deflate");
  request.SetAcceptCharSet("utf-8");
  request.SetHost("h.test");
  request.SetProxyConnection("keep-alive");
  request.SetLastModified(NkSys::EncodeDate(1994, 11, 6) + NkSys::EncodeTime(8, 49, 37, 0));
  request.WriteToLines();
  EXPECT_EQ((std::vector<std::string>{
                "Content-Type: application/x-www-form-urlencoded",
                "Proxy-Connection: keep-alive",
                "Host: h.test",
                "Accept: text/html, */*",
                "Accept-Charset: utf-8",
                "Accept-Encoding: gzip, deflate",
                "Accept-Language: tr",
                "From: a@b.test",
                "Referer: http://r.test/",
                "User-Agent: Mozilla/3.0 (compatible; NetKit Library)",
                "Range: bytes=0-499",
                "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT",
            }),
            Lines(request.HeaderLines()));

  TNkRequestHeaderInfo reader;
  reader.HeaderLines().Assign(request.HeaderLines());
  reader.ReadFromLines();
  EXPECT_EQ("0-499", reader.Range()) << "the Range line reads back";
}

TEST(NkHTTPHeaderInfoTest, CustomHeadersFollowTheEntityLinesAndYieldToOwnFields) {
  TNkRequestHeaderInfo request;
  request.SetContentType("text/plain");
  request.CustomHeaders().Add("X-Custom: 1");
  request.CustomHeaders().Add("Host: custom.test");
  request.CustomHeaders().Add("X-Second: 2");
  request.WriteToLines();
  EXPECT_EQ((std::vector<std::string>{
                "Content-Type: text/plain",
                "X-Custom: 1",
                "Host: custom.test",
                "X-Second: 2",
                "Accept: text/html, */*",
                "User-Agent: Mozilla/3.0 (compatible; NetKit Library)",
            }),
            Lines(request.HeaderLines()))
      << "with no Host of its own the custom one stays";

  request.SetHost("own.test");
  request.WriteToLines();
  EXPECT_EQ((std::vector<std::string>{
                "Content-Type: text/plain",
                "X-Custom: 1",
                "Host: own.test",
                "X-Second: 2",
                "Accept: text/html, */*",
                "User-Agent: Mozilla/3.0 (compatible; NetKit Library)",
            }),
            Lines(request.HeaderLines()))
      << "the record's own Host replaces the custom line in place";
}

TEST(NkHTTPHeaderInfoTest, LongValuesFoldAtTheHeaderLinesWidth) {
  std::string value;
  while (value.size() < 3000) {
    value += "word" + std::to_string(value.size()) + " ";
  }
  value.pop_back();
  TNkEntityHeaderInfo entity;
  entity.SetContentType(value);
  entity.WriteToLines();
  ASSERT_GT(entity.HeaderLines().Count(), 2);
  for (int i = 0; i < entity.HeaderLines().Count(); ++i) {
    EXPECT_LE(entity.HeaderLines()[i].size(), 1024u);
    if (i > 0) {
      EXPECT_EQ(' ', entity.HeaderLines()[i][0]);
    }
  }
  EXPECT_EQ(value, entity.HeaderLines().HeaderValue("Content-Type"));
  EXPECT_EQ(1024, entity.HeaderLines().FoldWidth());
  EXPECT_EQ(78, entity.CustomHeaders().FoldWidth());
}

TEST(NkHTTPHeaderInfoTest, ResponseWritesContentRange) {
  const struct {
    int64_t start, end, instance;
    const char* expected;  // nullptr: no line
  } cases[] = {
      {0, 499, 1234, "bytes 0-499/1234"},
      {0, 0, 1234, "bytes */1234"},
      {500, 999, 0, "bytes 500-999/*"},
      {0, 0, 0, nullptr},
      {7, 0, 0, nullptr},
      {0, 6000000000, 9000000000, "bytes 0-6000000000/9000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "-" << c.end << "/" << c.instance);
    TNkResponseHeaderInfo response;
    response.SetContentRangeStart(c.start);
    response.SetContentRangeEnd(c.end);
    response.SetContentRangeInstanceLength(c.instance);
    response.WriteToLines();
    EXPECT_EQ(c.expected ? c.expected : "", response.HeaderLines().HeaderValue("Content-Range"));
  }

  TNkResponseHeaderInfo response;
  response.SetAcceptRanges("bytes");
  response.SetLocation("/x");
  response.SetServer("NetKit/1.0");
  response.SetContentRangeEnd(9);
  response.WriteToLines();
  EXPECT_EQ((std::vector<std::string>{"Content-Type: text/html", "Content-Range: bytes 0-9/*",
                                      "Accept-Ranges: bytes"}),
            Lines(response.HeaderLines()))
      << "Location and Server are left to the derived records";
}

// ---- Authorization -------------------------------------------------------------

TEST(NkHTTPHeaderInfoTest, BasicAuthorizationUsesALazyAuthenticator) {
  TNkRequestHeaderInfo request;
  request.SetUsername("user");
  request.SetPassword("pass");
  request.WriteToLines();
  EXPECT_EQ("", request.HeaderLines().HeaderValue("Authorization")) << "basic is off";
  EXPECT_EQ(nullptr, request.Authenticator());

  request.SetBasicAuthentication(true);
  request.WriteToLines();
  EXPECT_EQ("Basic dXNlcjpwYXNz", request.HeaderLines().HeaderValue("Authorization"));
  TNkAuthentication* made = request.Authenticator();
  ASSERT_NE(nullptr, dynamic_cast<TNkBasicAuthentication*>(made));
  EXPECT_EQ("user", made->Username());
  EXPECT_EQ("pass", made->Password());

  request.SetPassword("changed");
  request.WriteToLines();
  EXPECT_EQ(made, request.Authenticator()) << "made once, then reused";
  EXPECT_EQ("Basic dXNlcjpwYXNz", request.HeaderLines().HeaderValue("Authorization"));
}

TEST(NkHTTPHeaderInfoTest, AnAssignedAuthenticatorWritesTheAuthorization) {
  TNkRequestHeaderInfo request;
  auto basic = std::make_unique<TNkBasicAuthentication>();
  basic->SetUsername("Aladdin");
  basic->SetPassword("open sesame");
  request.SetAuthenticator(std::move(basic));
  request.WriteToLines();
  EXPECT_EQ("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==",
            request.HeaderLines().HeaderValue("Authorization"));
  EXPECT_EQ("Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==",
            request.HeaderLines()[request.HeaderLines().Count() - 1])
      << "the last line";
  request.SetAuthenticator(nullptr);
  request.WriteToLines();
  EXPECT_EQ(-1, request.HeaderLines().IndexOfHeader("Authorization"));
}

TEST(NkHTTPHeaderInfoTest, ProxyAuthorization) {
  TNkProxyConnectionInfo proxy;
  proxy.SetProxyUsername("puser");
  proxy.SetProxyPassword("ppass");
  TNkHeaderList target;
  target.Add("Host: h.test");
  proxy.WriteProxyAuthorization(target);
  EXPECT_EQ(1, target.Count()) << "basic is off and no authenticator";

  proxy.SetBasicAuthentication(true);
  proxy.WriteProxyAuthorization(target);
  EXPECT_EQ((std::vector<std::string>{"Host: h.test", "Proxy-Authorization: Basic cHVzZXI6cHBhc3M="}),
            Lines(target));
  ASSERT_NE(nullptr, proxy.Authenticator());
  TNkAuthentication* made = proxy.Authenticator();
  proxy.WriteProxyAuthorization(target);
  EXPECT_EQ(made, proxy.Authenticator());
  EXPECT_EQ(2, target.Count()) << "stored in place";
}

TEST(NkHTTPHeaderInfoTest, ProxyChangesDiscardTheAuthenticator) {
  const auto with_authenticator = [](TNkProxyConnectionInfo& proxy) {
    proxy.SetAuthenticator(std::make_unique<TNkBasicAuthentication>());
  };
  TNkProxyConnectionInfo proxy;
  proxy.SetProxyServer("Proxy.Test");
  proxy.SetProxyPort(3128);

  with_authenticator(proxy);
  proxy.SetProxyPort(3128);
  proxy.SetProxyServer("proxy.TEST");
  EXPECT_NE(nullptr, proxy.Authenticator()) << "same port, server differing in case only";

  proxy.SetProxyPort(8080);
  EXPECT_EQ(nullptr, proxy.Authenticator()) << "another port";

  with_authenticator(proxy);
  proxy.SetProxyServer("other.test");
  EXPECT_EQ(nullptr, proxy.Authenticator()) << "another server";

  with_authenticator(proxy);
  proxy.SetBasicAuthentication(true);
  proxy.SetProxyUsername("u");
  proxy.SetProxyPassword("p");
  proxy.Reset();
  EXPECT_EQ("", proxy.ProxyServer());
  EXPECT_EQ(0, proxy.ProxyPort());
  EXPECT_EQ("", proxy.ProxyUsername());
  EXPECT_EQ("", proxy.ProxyPassword());
  EXPECT_TRUE(proxy.BasicAuthentication());
  EXPECT_NE(nullptr, proxy.Authenticator()) << "Reset keeps the authenticator";
}

// ---- Reset ---------------------------------------------------------------------

TEST(NkHTTPHeaderInfoTest, ResetKeepsWhatTheDesignKeeps) {
  TNkRequestHeaderInfo request;
  request.SetCacheControl("c");
  request.SetPragma("p");
  request.CustomHeaders().Add("X: 1");
  request.SetContentLength(5);
  request.SetConnection("close");
  request.SetContentType("t");
  request.SetContentRangeEnd(9);
  request.SetDate(1);
  request.HeaderLines().Add("A: b");
  request.SetAccept("a");
  request.SetAcceptCharSet("cs");
  request.SetAcceptEncoding("gzip");
  request.SetUserAgent("ua");
  request.SetRange("1-2");
  request.SetBasicAuthentication(true);
  request.SetUsername("u");
  request.SetHost("h");
  request.Reset();

  EXPECT_EQ("c", request.CacheControl());
  EXPECT_EQ("p", request.Pragma());
  EXPECT_EQ(1, request.CustomHeaders().Count());
  EXPECT_TRUE(request.ContentLengthKnown()) << "reset writes -1 without the setter";
  EXPECT_EQ(-1, request.ContentLength());
  EXPECT_EQ("", request.Connection());
  EXPECT_EQ("", request.ContentType());
  EXPECT_EQ(0, request.ContentRangeEnd());
  EXPECT_EQ(0, request.Date());
  EXPECT_EQ(0, request.HeaderLines().Count());
  EXPECT_EQ("text/html, */*", request.Accept());
  EXPECT_EQ("", request.AcceptCharSet());
  EXPECT_EQ("gzip", request.AcceptEncoding());
  EXPECT_EQ("Mozilla/3.0 (compatible; NetKit Library)", request.UserAgent());
  EXPECT_EQ("", request.Range());
  EXPECT_FALSE(request.BasicAuthentication());
  EXPECT_EQ("u", request.Username());
  EXPECT_EQ("h", request.Host());

  TNkResponseHeaderInfo response;
  EXPECT_EQ("text/html", response.ContentType());
  response.SetContentType("image/png");
  response.SetServer("s");
  response.SetLocation("l");
  response.SetAcceptRanges("bytes");
  response.SetProxyConnection("keep-alive");
  response.WWWAuthenticate().Add("Basic");
  response.ProxyAuthenticate().Add("Basic");
  response.Reset();
  EXPECT_EQ("text/html", response.ContentType());
  EXPECT_EQ("", response.Server());
  EXPECT_EQ("", response.Location());
  EXPECT_EQ("", response.AcceptRanges());
  EXPECT_EQ("keep-alive", response.ProxyConnection());
  EXPECT_EQ(0, response.WWWAuthenticate().Count());
  EXPECT_EQ(0, response.ProxyAuthenticate().Count());
}

// ---- Copying -------------------------------------------------------------------

void FillEntity(TNkEntityHeaderInfo& e) {
  e.HeaderLines().Add("Line: 1");
  e.SetContentEncoding("gzip");
  e.SetContentLanguage("tr");
  e.SetContentType("text/plain");
  e.SetContentVersion("2");
  e.SetContentLength(42);
  e.SetContentRangeStart(1);
  e.SetContentRangeEnd(2);
  e.SetContentRangeInstanceLength(3);
  e.SetDate(4);
  e.SetExpires(5);
  e.SetLastModified(6);
  e.SetCacheControl("cc");
  e.SetConnection("close");
  e.SetPragma("p");
  e.CustomHeaders().Add("X: 1");
}

void ExpectEntityCopied(const TNkEntityHeaderInfo& d) {
  EXPECT_EQ((std::vector<std::string>{"Line: 1"}), Lines(d.HeaderLines()));
  EXPECT_EQ("gzip", d.ContentEncoding());
  EXPECT_EQ("tr", d.ContentLanguage());
  EXPECT_EQ("text/plain", d.ContentType());
  EXPECT_EQ("2", d.ContentVersion());
  EXPECT_EQ(42, d.ContentLength());
  EXPECT_EQ(1, d.ContentRangeStart());
  EXPECT_EQ(2, d.ContentRangeEnd());
  EXPECT_EQ(3, d.ContentRangeInstanceLength());
  EXPECT_EQ(4, d.Date());
  EXPECT_EQ(5, d.Expires());
  EXPECT_EQ(6, d.LastModified());
  EXPECT_EQ("", d.CacheControl());
  EXPECT_EQ("", d.Connection());
  EXPECT_EQ("", d.Pragma());
  EXPECT_EQ(0, d.CustomHeaders().Count());
  EXPECT_FALSE(d.ContentLengthKnown());
}

TEST(NkHTTPHeaderInfoCopyTest, EntityCopiesItsContentFields) {
  TNkEntityHeaderInfo source;
  FillEntity(source);
  TNkEntityHeaderInfo dest;
  source.CopyTo(dest);
  ExpectEntityCopied(dest);

  TNkResponseHeaderInfo response;
  response.Assign(source);
  ExpectEntityCopied(response);

  TStringList list;
  EXPECT_THROW(source.CopyTo(list), EConvertError);
  EXPECT_THROW(list.Assign(source), EConvertError);
}

TEST(NkHTTPHeaderInfoCopyTest, RequestIntoRequestCopiesOnlyRequestFields) {
  TNkRequestHeaderInfo source;
  FillEntity(source);
  source.SetAccept("a");
  source.SetAcceptCharSet("cs");
  source.SetAcceptEncoding("ae");
  source.SetAcceptLanguage("al");
  source.SetFrom("f");
  source.SetUsername("u");
  source.SetPassword("pw");
  source.SetReferer("r");
  source.SetUserAgent("ua");
  source.SetBasicAuthentication(true);
  source.SetRange("0-1");
  source.SetHost("h");
  source.SetProxyConnection("pc");

  TNkRequestHeaderInfo dest;
  dest.Assign(source);
  EXPECT_EQ("a", dest.Accept());
  EXPECT_EQ("cs", dest.AcceptCharSet());
  EXPECT_EQ("ae", dest.AcceptEncoding());
  EXPECT_EQ("al", dest.AcceptLanguage());
  EXPECT_EQ("f", dest.From());
  EXPECT_EQ("u", dest.Username());
  EXPECT_EQ("pw", dest.Password());
  EXPECT_EQ("r", dest.Referer());
  EXPECT_EQ("ua", dest.UserAgent());
  EXPECT_TRUE(dest.BasicAuthentication());
  EXPECT_EQ("0-1", dest.Range());
  EXPECT_EQ("", dest.Host());
  EXPECT_EQ("", dest.ProxyConnection());
  EXPECT_EQ("", dest.ContentType()) << "no entity fields";
  EXPECT_EQ(0, dest.HeaderLines().Count());

  TNkResponseHeaderInfo response;
  source.CopyTo(response);
  ExpectEntityCopied(response);
}

TEST(NkHTTPHeaderInfoCopyTest, ProxySettingsCopy) {
  TNkProxyConnectionInfo source;
  source.SetProxyServer("p.test");
  source.SetProxyPort(3128);
  source.SetProxyUsername("u");
  source.SetProxyPassword("pw");
  source.SetBasicAuthentication(true);
  source.SetAuthenticator(std::make_unique<TNkBasicAuthentication>());

  TNkProxyConnectionInfo dest;
  dest.SetProxyServer("old.test");
  dest.SetAuthenticator(std::make_unique<TNkBasicAuthentication>());
  dest.Assign(source);
  EXPECT_EQ("p.test", dest.ProxyServer());
  EXPECT_EQ(3128, dest.ProxyPort());
  EXPECT_EQ("u", dest.ProxyUsername());
  EXPECT_EQ("pw", dest.ProxyPassword());
  EXPECT_TRUE(dest.BasicAuthentication());
  EXPECT_EQ(nullptr, dest.Authenticator()) << "the old proxy's authenticator is discarded";

  TNkEntityHeaderInfo entity;
  EXPECT_THROW(source.CopyTo(entity), EConvertError);
  EXPECT_THROW(dest.Assign(entity), EConvertError);
}

}  // namespace

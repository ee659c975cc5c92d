// The HTTP client against real servers on loopback: nginx (bodies,
// redirects, basic auth, gzip, keep-alive), httpbin under waitress
// (redirect chains, cookies, codings, streamed bodies, status codes) and
// tinyproxy (absolute-form requests and the CONNECT tunnel).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "NkCompressorZLib.h"
#include "NkException.h"
#include "NkHTTP.h"
#include "NkPeers.h"
#include "NkScriptedPeer.h"

namespace {

constexpr char kPage[] = "the plain page\n";

// nginx with a page, redirects, a protected folder, gzip and the number of
// the connection of every answer in "X-Connection".
class NginxFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    NK_REQUIRE_PROGRAM(nginx_path, "nginx");
    ASSERT_TRUE(nginx.Start(
        "add_header X-Connection $connection always;\n"
        "gzip on; gzip_min_length 0; gzip_types text/plain;\n"
        "location = /rel { return 302 /plain.txt; }\n"
        "location = /abs { return 302 http://127.0.0.1:$server_port/plain.txt; }\n"
        "location /secret/ { auth_basic \"area\"; auth_basic_user_file " +
        nginx.Dir() + "/htpasswd; }\n"))
        << nginx.Log();
    nktest::WriteFile(nginx.Dir() + "/htpasswd", "u:{PLAIN}p\n");
    nktest::WriteFile(nginx.Root() + "/plain.txt", kPage);
    std::filesystem::create_directories(nginx.Root() + "/secret");
    nktest::WriteFile(nginx.Root() + "/secret/a.txt", "secret\n");
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(nginx.Port()) + path;
  }

  nktest::NginxPeer nginx;
  TNkHTTP http;
};

TEST_F(NginxFixture, PlainBodiesReuseOneConnection) {
  EXPECT_EQ(http.Get(Url("/plain.txt")), kPage);
  const std::string first = http.Response().HeaderLines().HeaderValue("X-Connection");
  EXPECT_EQ(http.Get(Url("/plain.txt")), kPage);
  EXPECT_EQ(http.Response().HeaderLines().HeaderValue("X-Connection"), first);
  EXPECT_EQ(http.ResponseText(), "HTTP/1.1 200 OK");
}

TEST_F(NginxFixture, RedirectsAreReportedOrFollowed) {
  try {
    http.Get(Url("/rel"));
    ADD_FAILURE() << "no exception";
  } catch (const ENkHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode(), 302);
    EXPECT_EQ(e.Message(), "HTTP/1.1 302 Moved Temporarily");
  }
  http.SetHandleRedirects(true);
  EXPECT_EQ(http.Get(Url("/rel")), kPage);
  EXPECT_EQ(http.Get(Url("/abs")), kPage);
  EXPECT_EQ(http.RedirectCount(), 1);
}

TEST_F(NginxFixture, MissingPageRaisesWithItsBodyUnlessIgnored) {
  try {
    http.Get(Url("/none"));
    ADD_FAILURE() << "no exception";
  } catch (const ENkHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode(), 404);
    EXPECT_EQ(e.Message(), "HTTP/1.1 404 Not Found");
    EXPECT_NE(e.ResponseBody().find("<title>404 Not Found</title>"), std::string::npos);
  }
  EXPECT_EQ(http.Get(Url("/none"), {404}), "");
  EXPECT_EQ(http.Get(Url("/plain.txt")), kPage);
}

TEST_F(NginxFixture, BasicAuthInProcessAndByTheCaller) {
  http.Request().SetUsername("u");
  http.Request().SetPassword("p");
  const std::string body = http.Get(Url("/secret/a.txt"));
  EXPECT_EQ(http.ResponseCode(), 401) << "without hoInProcessAuth the 401 is the answer";
  EXPECT_NE(body.find("401 Authorization Required"), std::string::npos) << body;
  EXPECT_EQ(http.Get(Url("/secret/a.txt")), "secret\n") << "the caller's repeat carries it";

  TNkHTTP in_process;
  in_process.SetHTTPOptions(hoInProcessAuth);
  EXPECT_EQ(in_process.Get("http://u:p@127.0.0.1:" + std::to_string(nginx.Port()) +
                           "/secret/a.txt"),
            "secret\n");
  EXPECT_EQ(in_process.AuthRetries(), 1);

  TNkHTTP wrong;
  wrong.SetHTTPOptions(hoInProcessAuth);
  wrong.Request().SetUsername("u");
  wrong.Request().SetPassword("wrong");
  try {
    wrong.Get(Url("/secret/a.txt"));
    ADD_FAILURE() << "no exception";
  } catch (const ENkHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode(), 401);
  }
  EXPECT_EQ(wrong.AuthRetries(), 3);
}

TEST_F(NginxFixture, GzipBodyIsDecodedByTheCompressor) {
  TNkCompressorZLib zlib;
  http.SetCompressor(&zlib);
  EXPECT_EQ(http.Get(Url("/plain.txt")), kPage);
  EXPECT_EQ(http.Response().ContentEncoding(), "gzip");
}

TEST_F(NginxFixture, ProxyRequestsAndTheTunnelThroughTinyproxy) {
  NK_REQUIRE_PROGRAM(tinyproxy_path, "tinyproxy");
  nktest::TinyproxyPeer proxy;
  ASSERT_TRUE(proxy.Start(nginx.Port())) << proxy.Log();
  http.ProxyParams().SetProxyServer("127.0.0.1");
  http.ProxyParams().SetProxyPort(proxy.Port());
  EXPECT_EQ(http.Get(Url("/plain.txt")), kPage);

  TNkHTTP tunnelled;
  tunnelled.ProxyParams().SetProxyServer("127.0.0.1");
  tunnelled.ProxyParams().SetProxyPort(proxy.Port());
  EXPECT_EQ(tunnelled.Get("https://127.0.0.1:" + std::to_string(nginx.Port()) + "/plain.txt"),
            kPage);
}

TEST_F(NginxFixture, TunnelThroughAProxyThatWantsCredentials) {
  NK_REQUIRE_PROGRAM(tinyproxy_path, "tinyproxy");
  nktest::TinyproxyPeer proxy;
  ASSERT_TRUE(proxy.Start(nginx.Port(), "pu", "pp")) << proxy.Log();
  const std::string url = "https://127.0.0.1:" + std::to_string(nginx.Port()) + "/plain.txt";
  http.ProxyParams().SetProxyServer("127.0.0.1");
  http.ProxyParams().SetProxyPort(proxy.Port());
  try {
    http.Get(url);
    ADD_FAILURE() << "no exception";
  } catch (const ENkHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode(), 407) << "without a handler a 407 is final";
  }

  TNkHTTP allowed;
  allowed.ProxyParams().SetProxyServer("127.0.0.1");
  allowed.ProxyParams().SetProxyPort(proxy.Port());
  allowed.OnProxyAuthorization = [](TObject*, TNkAuthentication* authentication, bool& handled) {
    authentication->SetUsername("pu");
    authentication->SetPassword("pp");
    handled = true;
  };
  EXPECT_EQ(allowed.Get(url), kPage);
  EXPECT_EQ(allowed.ProxyParams().ProxyUsername(), "pu");
}

class HttpbinFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    httpbin = new nktest::HttpbinPeer;
    if (!httpbin->Start()) {
      delete httpbin;
      httpbin = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete httpbin;
    httpbin = nullptr;
  }
  void SetUp() override {
    if (httpbin == nullptr) {
      if (nktest::PeersRequired()) {
        FAIL() << "httpbin under waitress did not start";
      }
      GTEST_SKIP() << "httpbin under waitress is not available";
    }
    http.SetHandleRedirects(true);
  }
  static std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(httpbin->Port()) + path;
  }

  static nktest::HttpbinPeer* httpbin;
  TNkHTTP http;
};

nktest::HttpbinPeer* HttpbinFixture::httpbin = nullptr;

TEST_F(HttpbinFixture, RedirectChainsAbsoluteAndRelative) {
  for (const char* path : {"/redirect/3", "/relative-redirect/3", "/absolute-redirect/2"}) {
    SCOPED_TRACE(path);
    const std::string body = http.Get(Url(path));
    EXPECT_EQ(http.ResponseCode(), 200);
    EXPECT_NE(body.find("\"url\":\"" + Url("/get") + "\""), std::string::npos) << body;
  }
  EXPECT_EQ(http.RedirectCount(), 2);
  http.SetRedirectMaximum(3);
  EXPECT_EQ(http.Get(Url("/redirect/5")), "") << "the third redirect ends the request";
  EXPECT_EQ(http.ResponseCode(), 302);
}

TEST_F(HttpbinFixture, BasicAuthAndCookies) {
  http.SetHTTPOptions(hoInProcessAuth);
  http.Request().SetUsername("u");
  http.Request().SetPassword("p");
  EXPECT_NE(http.Get(Url("/basic-auth/u/p")).find("\"authenticated\":true"), std::string::npos);

  const std::string cookies = http.Get(Url("/cookies/set?flavour=oat"));
  EXPECT_NE(cookies.find("\"flavour\":\"oat\""), std::string::npos) << cookies;
}

TEST_F(HttpbinFixture, CodingsStreamsAndStatusCodes) {
  TNkCompressorZLib zlib;
  http.SetCompressor(&zlib);
  EXPECT_NE(http.Get(Url("/gzip")).find("\"gzipped\":true"), std::string::npos);
  EXPECT_NE(http.Get(Url("/deflate")).find("\"deflated\":true"), std::string::npos);
  http.SetCompressor(nullptr);

  const std::string stream = http.Get(Url("/stream/5"));
  EXPECT_EQ(std::count(stream.begin(), stream.end(), '\n'), 5) << stream;

  try {
    http.Get(Url("/status/418"));
    ADD_FAILURE() << "no exception";
  } catch (const ENkHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode(), 418);
  }
  EXPECT_EQ(http.Get(Url("/status/418"), {418}), "");
  EXPECT_EQ(http.Get(Url("/status/204")), "");
}

}  // namespace

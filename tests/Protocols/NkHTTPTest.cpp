// The HTTP client's request side against a scripted loopback peer: the
// request head, how a URL becomes the target, the connection's reuse and
// end, and the settings that pass through to the connection.
#include "NkHTTP.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "NkCompressorZLib.h"
#include "NkCookieManager.h"
#include "NkException.h"
#include "NkIOHandler.h"
#include "NkScriptedPeer.h"
#include "NkTestSupport.h"

namespace {

using namespace std::chrono_literals;
using nktest::ScriptedPeer;

// The five-byte body matches Content-Length, so the client reads the whole answer, and later tests
// show that the connection then stays open.
constexpr char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

// Opens the request preparation to the tests.
class PreparedHTTP : public TNkHTTP {
 public:
  using TNkCustomHTTP::PrepareTarget;
};

// Builds the exact bytes expected for a GET with default settings, ending with the blank line that
// closes the head. Tests compare whole strings, so header order matters.
std::string HeadFor(const std::string& target, const std::string& host) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host +
         "\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n"
         "User-Agent: Mozilla/3.0 (compatible; NetKit Library)\r\n\r\n";
}

// The first request checks that the fragment "#f" is dropped from the target while the query
// stays. The second checks that a URL without a path gets the target "/". Host carries the peer's
// port.
TEST(NkHTTPRequestTest, FreshGetSendsExactlyTheDefaultHead) {
  ScriptedPeer peer;
  peer.Answer(kOk);
  TNkHTTP http;
  EXPECT_EQ(http.Get(peer.Url("/a/b.txt?x=1#f")), "hello");
  EXPECT_EQ(peer.Request(0), HeadFor("/a/b.txt?x=1", "127.0.0.1:" + std::to_string(peer.Port())));

  peer.Answer(kOk);
  EXPECT_EQ(http.Get("http://127.0.0.1:" + std::to_string(peer.Port())), "hello");
  EXPECT_EQ(peer.Request(1), HeadFor("/", "127.0.0.1:" + std::to_string(peer.Port())));
}

TEST(NkHTTPRequestTest, TargetAndHostFollowTheUrl) {
  struct Case {
    const char* previous;  // an earlier URL on the same client, or ""
    const char* url;
    const char* method;
    const char* target;
    const char* host;
  } cases[] = {
      {"", "http://h:80/", "GET", "/", "h"},
      {"", "http://h/", "GET", "/", "h"},
      {"", "http://h:8080/", "GET", "/", "h:8080"},
      {"", "https://h/x", "GET", "/x", "h:443"},
      {"", "http://h/a/b.txt?x=1#f", "GET", "/a/b.txt?x=1", "h"},
      {"http://h/a/b/c", "../x", "GET", "/a/x", "h"},
      {"http://h:81/a/", "/y?q", "GET", "/y?q", "h:81"},
      {"http://h/a/", "http://g/z", "GET", "/z", "g"},
      {"", "http://h/*", "OPTIONS", "*", "h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.previous) + " then " + c.url);
    PreparedHTTP http;
    if (*c.previous != '\0') {
      http.Request().SetURL(c.previous);
      http.PrepareTarget(http.Request());
    }
    http.Request().SetMethod(c.method);
    http.Request().SetURL(c.url);
    http.PrepareTarget(http.Request());
    EXPECT_EQ(http.Request().URL(), c.target);
    EXPECT_EQ(http.Request().Host(), c.host);
    EXPECT_EQ(http.Request().ContentLength(), -1);
  }
}

// Each failure must come from checking the URL alone. https without a handler fails the IOHandler
// check, and a foreign or missing scheme is an unknown protocol. IOHandler must stay null
// afterwards.
TEST(NkHTTPRequestTest, UrlsWithoutUsablePortOrSchemeFailBeforeConnecting) {
  struct Case {
    const char* url;
    const char* exception;
    const char* message;
  } cases[] = {
      {"https://127.0.0.1:1/", "ENkIOHandlerPropInvalid", "IOHandler value is not valid"},
      {"ftp://127.0.0.1/x", "ENkUnknownProtocol", "Unknown Protocol"},
      {"/index.html", "ENkUnknownProtocol", "Unknown Protocol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    TNkHTTP http;
    try {
      http.Get(c.url);
      ADD_FAILURE() << "no exception";
    } catch (const ENkException& e) {
      EXPECT_EQ(e.ClassName(), c.exception);
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(http.IOHandler(), nullptr) << "a connection was attempted";
  }
}

// Under pv1_0 these four methods throw before anything is sent, so the port 1 URL and the null
// streams never come into play.
TEST(NkHTTPRequestTest, MethodsOfVersionOneOneAreRefusedUnderOneZero) {
  TNkHTTP http;
  http.SetProtocolVersion(pv1_0);
  for (const char* method : {"TRACE", "PUT", "OPTIONS", "DELETE"}) {
    SCOPED_TRACE(method);
    try {
      http.PerformRequest(method, "http://127.0.0.1:1/", nullptr, nullptr, {});
      ADD_FAILURE() << "no exception";
    } catch (const ENkException& e) {
      EXPECT_EQ(e.ClassName(), "ENkException");
      EXPECT_EQ(e.Message(), "Request method requires HTTP version 1.1");
    }
  }
}

// The first answer leaves the connection open. The second's "Connection: close" ends it once its
// body is read, so the third Get must open a second connection. Connections counts the connections
// the peer accepted.
TEST(NkHTTPRequestTest, ConnectionIsReusedUntilTheServerSaysClose) {
  ScriptedPeer peer;
  peer.Answer(kOk);
  peer.Answer("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok");
  peer.Answer(kOk);
  TNkHTTP http;
  EXPECT_EQ(http.Get(peer.Url("/1")), "hello");
  EXPECT_TRUE(http.Connected());
  EXPECT_EQ(http.Get(peer.Url("/2")), "ok");
  EXPECT_EQ(peer.Connections(), 1) << "the second request did not reuse the connection";
  EXPECT_FALSE(http.Connected());
  EXPECT_EQ(http.Get(peer.Url("/3")), "hello");
  EXPECT_EQ(peer.Connections(), 2);
}

// Under HTTP/1.0 the client sends "Connection: keep-alive" straight after the request line. It
// keeps the connection only when the answer grants it through Connection or Proxy-Connection, in
// any letter case. Without a grant the second Get reconnects, which gives 2.
TEST(NkHTTPRequestTest, VersionOneZeroAsksForKeepAliveAndKeepsOnlyWhenGranted) {
  struct Case {
    const char* answer_header;  // added to the first answer
    int connections;            // after the second request
  } cases[] = {
      {"", 2},
      {"Connection: Keep-Alive\r\n", 1},
      {"Proxy-Connection: keep-alive\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer_header);
    ScriptedPeer peer;
    peer.Answer(std::string("HTTP/1.0 200 OK\r\n") + c.answer_header +
                "Content-Length: 5\r\n\r\nhello");
    peer.Answer(kOk);
    TNkHTTP http;
    http.SetProtocolVersion(pv1_0);
    EXPECT_EQ(http.Get(peer.Url()), "hello");
    EXPECT_EQ(http.Get(peer.Url()), "hello");
    EXPECT_EQ(peer.Connections(), c.connections);
    // rfind at position 0 checks that the request starts with these bytes.
    EXPECT_EQ(peer.Request(0).rfind("GET / HTTP/1.0\r\nConnection: keep-alive\r\n", 0), 0u)
        << peer.Request(0);
  }
}

// The peer closes after its first answer. The second Get must notice the dead connection and open
// a new one rather than fail.
TEST(NkHTTPRequestTest, ServerThatClosedAnIdleConnectionIsNoticedAndReconnected) {
  ScriptedPeer peer;
  peer.Answer(kOk, /*close=*/true);
  peer.Answer(kOk);
  TNkHTTP http;
  EXPECT_EQ(http.Get(peer.Url()), "hello");
  // The client may read the answer before the peer has closed; an idle
  // connection is one the server closed while the client was not asking.
  ASSERT_TRUE(nktest::WaitUntil([&] { return peer.Closed() == 1; }, 5s));
  EXPECT_EQ(http.Get(peer.Url()), "hello");
  EXPECT_EQ(peer.Connections(), 2);
}

// No cookie manager exists until an answer sets a cookie. The client then creates and owns one,
// and the next request carries the cookie as its last header. Setting an outside manager clears
// the ownership flag.
TEST(NkHTTPRequestTest, CookiesOfAnAnswerGoBackWithTheNextRequest) {
  ScriptedPeer peer;
  peer.Answer("HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nContent-Length: 0\r\n\r\n");
  peer.Answer(kOk);
  TNkHTTP http;
  EXPECT_EQ(http.CookieManager(), nullptr);
  http.Get(peer.Url("/one"));
  ASSERT_NE(http.CookieManager(), nullptr);
  EXPECT_TRUE(http.OwnsCookieManager());
  http.Get(peer.Url("/two"));
  const std::string second = peer.Request(1);
  EXPECT_NE(second.find("\r\nCookie: a=1\r\n\r\n"), std::string::npos) << second;

  TNkCookieManager shared;
  http.SetCookieManager(&shared);
  EXPECT_FALSE(http.OwnsCookieManager());
}

// A manager or compressor that is destroyed is dropped from the client and reads back as null.
// With cookies off, a Set-Cookie answer creates no new manager.
TEST(NkHTTPRequestTest, DestroyedCookieManagerAndCompressorAreForgotten) {
  TNkHTTP http;
  {
    TNkCookieManager manager;
    TNkCompressorZLib compressor;
    http.SetCookieManager(&manager);
    http.SetCompressor(&compressor);
  }
  EXPECT_EQ(http.CookieManager(), nullptr);
  EXPECT_EQ(http.Compressor(), nullptr);
  http.SetAllowCookies(false);
  ScriptedPeer peer;
  peer.Answer("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nContent-Length: 0\r\n\r\n");
  http.Get(peer.Url());
  EXPECT_EQ(http.CookieManager(), nullptr) << "made a manager although cookies are off";
}

// The answer promises ten bytes, sends four and stays open. The read therefore waits out the 300
// ms read timeout and throws ENkReadTimeout; the 20-second bound only catches a hang. Both
// timeouts must reach the handler the client made. The half-read connection must be closed, so the
// next Get opens a second connection.
TEST(NkHTTPRequestTest, TimeoutsPassThroughAndATimedOutAnswerEndsTheConnection) {
  ScriptedPeer peer;
  // Ten bytes announced, four sent, and the connection left open.
  peer.Answer("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd");
  peer.Answer(kOk);
  TNkHTTP http;
  http.SetConnectTimeout(5000);
  http.SetReadTimeout(300);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(http.Get(peer.Url()), ENkReadTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_NE(http.IOHandler(), nullptr);
  EXPECT_EQ(http.IOHandler()->ReadTimeout(), 300);
  EXPECT_EQ(http.IOHandler()->ConnectTimeout(), 5000);
  EXPECT_FALSE(http.Connected()) << "a half-read answer was left on the connection";
  EXPECT_EQ(http.Get(peer.Url()), "hello");
  EXPECT_EQ(peer.Connections(), 2);
}

TEST(NkHTTPRequestTest, PostSendsTheSourceStreamWithItsLength) {
  ScriptedPeer peer;
  peer.Answer(kOk);
  TNkHTTP http;
  TStringStream source("a=1&b=2");
  TStringStream answer;
  // The 22-byte prefix ends with "C", the first letter of the header after the request line.
  // "a=1&b=2" is 7 bytes long, and the last 11 bytes are the blank line that ends the head
  // followed by that body.
  http.PerformRequest("POST", peer.Url("/form"), &source, &answer, {});
  EXPECT_EQ(answer.DataString(), "hello");
  const std::string request = peer.Request(0);
  EXPECT_EQ(request.substr(0, 22), "POST /form HTTP/1.1\r\nC");
  EXPECT_NE(request.find("Content-Length: 7\r\n"), std::string::npos) << request;
  EXPECT_EQ(request.substr(request.size() - 11), "\r\n\r\na=1&b=2");
}

}  // namespace

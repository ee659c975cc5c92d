// The HTTP client's answers to 401 and 407, its requests through a proxy
// and the CONNECT tunnel, and the rule that credentials stay with the server
// they were given for, all against scripted loopback peers.
#include <gtest/gtest.h>

#include <string>

#include "NkException.h"
#include "NkHTTP.h"
#include "NkScriptedPeer.h"

namespace {

using nktest::ScriptedPeer;

// A complete answer whose 5-byte body "hello" is what a successful Get returns.
constexpr char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
// Default User-Agent value of the client, which proxy requests are compared against byte for byte.
constexpr char kUserAgent[] = "Mozilla/3.0 (compatible; NetKit Library)";

// Each challenge line passed in must end with CRLF; the 6-byte body "denied" is what the client
// returns or keeps in its exception.
std::string Unauthorized(const std::string& challenges) {
  return "HTTP/1.1 401 Unauthorized\r\n" + challenges + "Content-Length: 6\r\n\r\ndenied";
}

// "Basic " + Base64 of "u:p"
constexpr char kUserPassLine[] = "\r\nAuthorization: Basic dTpw\r\n";

bool Has(const std::string& request, const std::string& part) {
  return request.find(part) != std::string::npos;
}

// Four 401s: the first request goes without credentials, three retries carry the ones from the
// URL, and then the client gives up with the last answer's code and body.
TEST(NkHTTPAuthTest, InProcessBasicAuthRetriesUpToTheLimit) {
  ScriptedPeer peer;
  for (int i = 0; i < 4; ++i) {
    peer.Answer(Unauthorized("WWW-Authenticate: Basic realm=\"r\"\r\n"));
  }
  TNkHTTP http;
  http.SetHTTPOptions(hoInProcessAuth);
  try {
    http.Get("http://u:p@127.0.0.1:" + std::to_string(peer.Port()) + "/");
    ADD_FAILURE() << "no exception";
  } catch (const ENkHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode(), 401);
    EXPECT_EQ(e.ResponseBody(), "denied");
  }
  const auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_FALSE(Has(requests[0], "Authorization")) << "credentials went out before a 401";
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_TRUE(Has(requests[i], kUserPassLine)) << requests[i];
  }
  EXPECT_EQ(http.AuthRetries(), 3);
}

// Without in-process auth, the 401's body comes back as the result and nothing is retried; the
// request's credentials are only sent with the next Get.
TEST(NkHTTPAuthTest, WithoutInProcessAuthTheAnswerIsReturnedAndTheNextRequestCarriesIt) {
  ScriptedPeer peer;
  peer.Answer(Unauthorized("WWW-Authenticate: Basic realm=\"r\"\r\n"));
  peer.Answer(kOk);
  TNkHTTP http;
  http.Request().SetUsername("u");
  http.Request().SetPassword("p");
  EXPECT_EQ(http.Get(peer.Url()), "denied");
  EXPECT_EQ(http.ResponseCode(), 401);
  EXPECT_EQ(peer.Requests().size(), 1u);
  EXPECT_EQ(http.Get(peer.Url()), "hello");
  EXPECT_TRUE(Has(peer.Request(1), kUserPassLine)) << peer.Request(1);
}

TEST(NkHTTPAuthTest, SchemeIsTakenFromTheFirstRegisteredChallenge) {
  struct Case {
    const char* challenges;
    bool authorized;
  } cases[] = {
      {"WWW-Authenticate: Negotiate abc\r\n", false},
      {"WWW-Authenticate: Digest realm=\"x\"\r\nWWW-Authenticate: Basic realm=\"y\"\r\n", true},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.challenges);
    ScriptedPeer peer;
    peer.Answer(Unauthorized(c.challenges));
    peer.Answer(kOk);
    TNkHTTP http;
    http.SetHTTPOptions(hoInProcessAuth);
    http.Request().SetUsername("u");
    http.Request().SetPassword("p");
    if (c.authorized) {
      EXPECT_EQ(http.Get(peer.Url()), "hello");
      EXPECT_TRUE(Has(peer.Request(1), kUserPassLine)) << peer.Request(1);
    } else {
      EXPECT_THROW(http.Get(peer.Url()), ENkHTTPProtocolException);
      EXPECT_EQ(peer.Requests().size(), 1u);
    }
  }
}

// With no user on the request, OnAuthorization is asked once; the credentials it supplies are sent
// in the retry and kept on the request with basic authentication switched on.
TEST(NkHTTPAuthTest, ProgramIsAskedWhenTheRequestHasNoUser) {
  ScriptedPeer peer;
  peer.Answer(Unauthorized("WWW-Authenticate: Basic realm=\"r\"\r\n"));
  peer.Answer(kOk);
  TNkHTTP http;
  http.SetHTTPOptions(hoInProcessAuth);
  int asked = 0;
  http.OnAuthorization = [&](TObject* sender, TNkAuthentication* authentication, bool& handled) {
    ++asked;
    EXPECT_EQ(sender, &http);
    authentication->SetUsername("u");
    authentication->SetPassword("p");
    handled = true;
  };
  EXPECT_EQ(http.Get(peer.Url()), "hello");
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(Has(peer.Request(1), kUserPassLine)) << peer.Request(1);
  EXPECT_TRUE(http.Request().BasicAuthentication());
  EXPECT_EQ(http.Request().Username(), "u");

  // A handler that declines ends the request with the 401.
  ScriptedPeer other;
  other.Answer(Unauthorized("WWW-Authenticate: Basic realm=\"r\"\r\n"));
  TNkHTTP declined;
  declined.SetHTTPOptions(hoInProcessAuth);
  // Leaving handled false declines, so the 401 ends the request after a single attempt.
  declined.OnAuthorization = [](TObject*, TNkAuthentication*, bool&) {};
  EXPECT_THROW(declined.Get(other.Url()), ENkHTTPProtocolException);
  EXPECT_EQ(other.Requests().size(), 1u);
}

TEST(NkHTTPAuthTest, ProxyRequestUsesTheAbsoluteTarget) {
  ScriptedPeer proxy;
  proxy.Answer(kOk);
  TNkHTTP http;
  http.ProxyParams().SetProxyServer("127.0.0.1");
  http.ProxyParams().SetProxyPort(proxy.Port());
  http.SetProtocolVersion(pv1_0);
  // Through a proxy, the request line carries the absolute target without its fragment, and the
  // Host header keeps the port.
  EXPECT_EQ(http.Get("http://127.0.0.2:8080/p?q#f"), "hello");
  EXPECT_EQ(proxy.Request(0),
            "GET http://127.0.0.2:8080/p?q HTTP/1.0\r\nProxy-Connection: keep-alive\r\n"
            "Host: 127.0.0.2:8080\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n"
            "User-Agent: " + std::string(kUserAgent) + "\r\n\r\n");
}

TEST(NkHTTPAuthTest, ProxyChallengeIsReadFromItsFirstLineOnly) {
  const std::string challenge =
      "HTTP/1.1 407 Proxy Authentication Required\r\n"
      "Proxy-Authenticate: Digest realm=\"x\"\r\nProxy-Authenticate: Basic realm=\"y\"\r\n"
      "Content-Length: 0\r\n\r\n";
  {
    ScriptedPeer proxy;
    proxy.Answer(challenge);
    TNkHTTP http;
    http.ProxyParams().SetProxyServer("127.0.0.1");
    http.ProxyParams().SetProxyPort(proxy.Port());
    // Without in-process auth, setting handled does not lead to a retry: the 407 ends the request
    // after one attempt.
    http.OnProxyAuthorization = [](TObject*, TNkAuthentication*, bool& handled) {
      handled = true;
    };
    EXPECT_THROW(http.Get("http://127.0.0.2/"), ENkHTTPProtocolException);
    EXPECT_EQ(proxy.Requests().size(), 1u);
  }
  ScriptedPeer proxy;
  proxy.Answer(challenge);
  proxy.Answer(kOk);
  TNkHTTP http;
  http.SetHTTPOptions(hoInProcessAuth);
  http.ProxyParams().SetProxyServer("127.0.0.1");
  http.ProxyParams().SetProxyPort(proxy.Port());
  // Both challenge lines reach the selector (count 2), and the scheme it picks is what answers the
  // 407.
  http.OnSelectProxyAuthorization = [](TObject*, TNkAuthenticationClass& scheme,
                                       TNkHeaderList* info) {
    EXPECT_EQ(info->Count(), 2);
    scheme = NkAuthenticationClass<TNkBasicAuthentication>();
  };
  http.OnProxyAuthorization = [](TObject*, TNkAuthentication* authentication, bool& handled) {
    authentication->SetUsername("u");
    authentication->SetPassword("p");
    handled = true;
  };
  EXPECT_EQ(http.Get("http://127.0.0.2/"), "hello");
  EXPECT_TRUE(Has(proxy.Request(1), "\r\nProxy-Authorization: Basic dTpw\r\n"))
      << proxy.Request(1);
  // The proxy user given by the handler stays in the proxy settings afterwards.
  EXPECT_EQ(http.ProxyParams().ProxyUsername(), "u");
}

TEST(NkHTTPAuthTest, TunnelRequestHeadThenTheRequestOnTheSameConnection) {
  ScriptedPeer proxy;
  proxy.Answer("HTTP/1.1 200 Tunnel is yours\r\n\r\n");
  proxy.Answer(kOk);
  TNkHTTP http;
  http.ProxyParams().SetProxyServer("127.0.0.1");
  http.ProxyParams().SetProxyPort(proxy.Port());
  http.ProxyParams().SetBasicAuthentication(true);
  http.ProxyParams().SetProxyUsername("u");
  http.ProxyParams().SetProxyPassword("p");
  // An https target through a proxy first opens a CONNECT tunnel to port 443; the proxy
  // credentials go only on the CONNECT request.
  EXPECT_EQ(http.Get("https://127.0.0.2/x"), "hello");
  EXPECT_EQ(proxy.Request(0),
            "CONNECT 127.0.0.2:443 HTTP/1.1\r\nPragma: no-cache\r\n"
            "Proxy-Connection: keep-alive\r\nHost: 127.0.0.2:443\r\nAccept: text/html, */*\r\n"
            "User-Agent: " + std::string(kUserAgent) +
            "\r\nProxy-Authorization: Basic dTpw\r\n\r\n");
  const std::string tunnelled = proxy.Request(1);
  EXPECT_EQ(tunnelled.rfind("GET /x HTTP/1.1\r\nHost: 127.0.0.2:443\r\n", 0), 0u) << tunnelled;
  EXPECT_FALSE(Has(tunnelled, "Proxy-Authorization")) << "proxy credentials reached the target";
  // The tunnelled GET uses the relative target, carries no proxy credentials and travels on the
  // same single connection.
  EXPECT_EQ(proxy.Connections(), 1);
}

TEST(NkHTTPAuthTest, TunnelThatNeverOpensEndsInAnException) {
  struct Case {
    const char* answer;
    // Number of requests the proxy receives before the client raises the exception; each case gets
    // six answers, so a retry beyond the bound would still be answered and show in the count.
    size_t attempts;
  } cases[] = {
      {"HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\n\r\nno", 1},
      // Ends without an error each time: tried again, within a bound.
      {"HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nhm", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ScriptedPeer proxy;
    for (int i = 0; i < 6; ++i) {
      proxy.Answer(c.answer);
    }
    TNkHTTP http;
    http.ProxyParams().SetProxyServer("127.0.0.1");
    http.ProxyParams().SetProxyPort(proxy.Port());
    try {
      http.Get("https://127.0.0.2/");
      ADD_FAILURE() << "no exception";
    } catch (const ENkHTTPProtocolException& e) {
      // The exception message is the proxy's status line without its CRLF, and its body is the
      // answer's last two bytes.
      EXPECT_EQ(e.Message(), std::string(c.answer).substr(0, std::string(c.answer).find('\r')));
      EXPECT_EQ(e.ResponseBody(), std::string(c.answer).substr(std::string(c.answer).size() - 2));
    }
    EXPECT_EQ(proxy.Requests().size(), c.attempts);
  }
}

// Credentials stay with the server they were given for.
class NkHTTPRedirectCredentialsTest : public ::testing::Test {
 protected:
  // A 302 with an empty body that sends the client to location.
  void RedirectTo(ScriptedPeer& from, const std::string& location) {
    from.Answer("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
  }
  TNkHTTP http;
  ScriptedPeer first;
  ScriptedPeer second;
};

TEST_F(NkHTTPRedirectCredentialsTest, NotSentToAnotherServer) {
  RedirectTo(first, second.Url("/landing"));
  second.Answer(kOk);
  http.SetHandleRedirects(true);
  http.Request().SetBasicAuthentication(true);
  EXPECT_EQ(http.Get("http://u:p@127.0.0.1:" + std::to_string(first.Port()) + "/"), "hello");
  EXPECT_TRUE(Has(first.Request(0), kUserPassLine)) << first.Request(0);
  EXPECT_FALSE(Has(second.Request(0), "Authorization")) << second.Request(0);
  // After moving to another server, the authenticator is dropped and the current URI carries no
  // user.
  EXPECT_EQ(http.Request().Authenticator(), nullptr);
  EXPECT_EQ(http.CurrentURI().Username(), "");
}

// The authenticator built for first after its 401 is not carried to second.
TEST_F(NkHTTPRedirectCredentialsTest, AnAuthenticatorFromA401StaysBehind) {
  first.Answer(Unauthorized("WWW-Authenticate: Basic realm=\"r\"\r\n"));
  RedirectTo(first, second.Url("/landing"));
  second.Answer(kOk);
  http.SetHandleRedirects(true);
  http.SetHTTPOptions(hoInProcessAuth);
  http.Request().SetUsername("u");
  http.Request().SetPassword("p");
  EXPECT_EQ(http.Get(first.Url()), "hello");
  EXPECT_TRUE(Has(first.Request(1), kUserPassLine)) << first.Request(1);
  EXPECT_FALSE(Has(second.Request(0), "Authorization")) << second.Request(0);
}

TEST_F(NkHTTPRedirectCredentialsTest, KeptOnTheSameServer) {
  // A relative location stays on the same server, so the credentials go along with the redirected
  // request.
  RedirectTo(first, "/next");
  first.Answer(kOk);
  http.SetHandleRedirects(true);
  http.Request().SetBasicAuthentication(true);
  http.Request().SetUsername("u");
  http.Request().SetPassword("p");
  EXPECT_EQ(http.Get(first.Url()), "hello");
  EXPECT_TRUE(Has(first.Request(1), kUserPassLine)) << first.Request(1);
}

TEST_F(NkHTTPRedirectCredentialsTest, SentWhenTheCallerGivesThemAgain) {
  RedirectTo(first, second.Url("/landing"));
  second.Answer(kOk);
  http.SetHandleRedirects(true);
  http.Request().SetBasicAuthentication(true);
  http.Request().SetUsername("old");
  http.Request().SetPassword("secret");
  // Setting credentials inside OnRedirect counts as giving them again, so second receives them.
  http.OnRedirect = [this](TObject*, std::string&, int&, bool&, std::string&) {
    http.Request().SetUsername("u");
    http.Request().SetPassword("p");
  };
  EXPECT_EQ(http.Get(first.Url()), "hello");
  EXPECT_TRUE(Has(second.Request(0), kUserPassLine)) << second.Request(0);

  // Credentials in the location itself count as given again too.
  RedirectTo(first, "http://u:p@127.0.0.1:" + std::to_string(second.Port()) + "/again");
  second.Answer(kOk);
  http.OnRedirect = nullptr;
  EXPECT_EQ(http.Get(first.Url()), "hello");
  // The second Get is second's second request, so it sits at index 1.
  EXPECT_TRUE(Has(second.Request(1), kUserPassLine)) << second.Request(1);
}

}  // namespace

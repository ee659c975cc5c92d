// The HTTP client's answer side against a scripted loopback peer: body
// framings, interim answers, the header line limit, error answers and
// ignored codes, redirects, and decoding through a compressor.
#include <gtest/gtest.h>

#include <string>

#include "NkCompressorZLib.h"
#include "NkException.h"
#include "NkHTTP.h"
#include "NkScriptedPeer.h"

namespace {

using nktest::ScriptedPeer;

// A whole, length-framed answer used wherever a test needs a plain follow-up reply; its five-byte
// body "hello" is what the later Get calls expect.
constexpr char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

TEST(NkHTTPResponseTest, BodiesAreTakenByTheirFraming) {
  // Each case gives a scripted answer, whether the peer closes after it, the body the client
  // should return, and whether the connection should still be open. Only the cases whose body
  // cannot end by its own framing close: a length longer than the data, or no length at all.
  struct Case {
    const char* name;
    std::string answer;
    bool close;
    std::string body;
    bool connected_after;
  } cases[] = {
      {"length", kOk, false, "hello", true},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       false, "hello", true},
      {"chunks with extensions and a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n"
       "2 ; y\r\n, \r\n0;z\r\nX-Sum: 7\r\n\r\n",
       false, "hello, ", true},
      {"unreadable chunk size ends the body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n\r\n", false, "", true},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd", true, "abcd", false},
      {"until close", "HTTP/1.0 200 OK\r\n\r\nall of it\r\nand more", true,
       "all of it\r\nand more", false},
      {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, "", true},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.Answer(c.answer, c.close);
    // Queued for the follow-up Get at the end of the loop.
    peer.Answer(kOk);
    TNkHTTP http;
    int chunk_reports = 0;
    // Counts "Chunk Started" texts. The check below expects one report per chunked answer, not one
    // per chunk: the extensions case carries two data chunks and still expects 1.
    http.OnStatus = [&](TObject*, TNkStatus status, const std::string& text) {
      chunk_reports += status == hsStatusText && text == "Chunk Started";
    };
    // Worked examples: in the extensions case the sizes 5 and 2 ignore everything after ';' and
    // the X-Sum trailer stays out of the body, giving "hello, ". In the unreadable case "zz" is
    // not a hex size, so the body is empty, yet the connection is still expected to stay open.
    EXPECT_EQ(http.Get(peer.Url()), c.body);
    EXPECT_EQ(chunk_reports, c.answer.find("chunked") != std::string::npos ? 1 : 0);
    // Only the two cases whose peer closes (short body and until close) end disconnected; every
    // other framing leaves the connection reusable.
    EXPECT_EQ(http.Connected(), c.connected_after);
    // Whatever the framing, the next answer on the client is read whole.
    EXPECT_EQ(http.Get(peer.Url()), "hello");
  }
}

// Two 100 Continue answers come before the real one, and the second has its own header line. Both
// must be dropped whole so that ResponseCode and ResponseText describe the final 200.
TEST(NkHTTPResponseTest, InterimAnswersAreSkipped) {
  ScriptedPeer peer;
  peer.Answer(
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  TNkHTTP http;
  EXPECT_EQ(http.Get(peer.Url()), "ok");
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(http.ResponseText(), "HTTP/1.1 200 OK");
}

TEST(NkHTTPResponseTest, AtMostTheHeaderLineLimitIsStored) {
  ScriptedPeer peer;
  std::string answer = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  for (int i = 2; i <= 300; ++i) {
    answer += "X-Line-" + std::to_string(i) + ": v\r\n";
  }
  peer.Answer(answer + "\r\n", /*close=*/true);
  TNkHTTP http;
  EXPECT_EQ(http.HeaderLineLimit(), 255);
  // The lines after the 256th are taken as the body (read until the close).
  const std::string body = http.Get(peer.Url());
  const TNkHeaderList& lines = http.Response().HeaderLines();
  ASSERT_EQ(lines.Count(), 255);
  EXPECT_EQ(lines[254], "X-Line-255: v");
  EXPECT_EQ(body.rfind("X-Line-257: v\r\n", 0), 0u) << "the 256th line was not dropped";
}

// The code is the first token after the version. Extra spaces are skipped, a missing reason phrase
// is accepted, and a line with no number, including the empty one, gives -1. One client is reused,
// so each SetResponseText must replace the code from the line before.
TEST(NkHTTPResponseTest, StatusLineReadsAsCode) {
  struct Case {
    const char* line;
    int code;
  } cases[] = {
      {"HTTP/1.1 404 Not Found", 404},
      {"HTTP/1.1 200", 200},
      {"HTTP/1.1  302   Moved", 302},
      {"garbage", -1},
      {"", -1},
  };
  TNkHTTP http;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    http.Response().SetResponseText(c.line);
    EXPECT_EQ(http.Response().ResponseCode(), c.code);
  }
}

// Three answers on one connection. The first 404 raises, carrying its body. The second is the same
// 404 but listed as ignored. The third checks that both 404 bodies were consumed exactly, on the
// same connection.
TEST(NkHTTPResponseTest, ErrorAnswerRaisesWithItsBodyUnlessIgnored) {
  ScriptedPeer peer;
  const std::string not_found = "HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nmissing";
  peer.Answer(not_found);
  peer.Answer(not_found);
  peer.Answer(kOk);
  TNkHTTP http;
  try {
    http.Get(peer.Url("/x"));
    ADD_FAILURE() << "no exception";
  } catch (const ENkHTTPProtocolException& e) {
    EXPECT_EQ(e.Message(), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(e.ReplyCode(), 404);
    EXPECT_EQ(e.ResponseBody(), "missing");
  }
  TStringStream into;
  // The third argument lists codes that do not raise. The answer is still read (ResponseCode is
  // 404), but its body is kept out of the caller's stream.
  http.Get(peer.Url("/x"), &into, {500, 404});
  EXPECT_EQ(into.DataString(), "") << "an ignored answer's body reached the caller";
  EXPECT_EQ(http.ResponseCode(), 404);
  EXPECT_EQ(http.Get(peer.Url()), "hello");
  EXPECT_EQ(peer.Connections(), 1) << "an error answer read whole should keep the connection";
}

TEST(NkHTTPResponseTest, OtherAnswersThatAreNoSuccessRaise) {
  // Neither a success nor an ignored code: 304, 101 and a status line without a code each raise
  // the protocol exception.
  for (const char* status : {"HTTP/1.1 304 Not Modified\r\n\r\n",
                             "HTTP/1.1 101 Switching\r\nContent-Length: 0\r\n\r\n",
                             "NONSENSE\r\nContent-Length: 0\r\n\r\n"}) {
    SCOPED_TRACE(status);
    ScriptedPeer peer;
    peer.Answer(status);
    TNkHTTP http;
    EXPECT_THROW(http.Get(peer.Url()), ENkHTTPProtocolException);
  }
}

// With redirects not handled, the 302 raises like an error answer, with its body.
TEST(NkHTTPResponseTest, RedirectIsReportedUnlessFollowed) {
  ScriptedPeer peer;
  const std::string moved =
      "HTTP/1.1 302 Found\r\nLocation: ../x\r\nContent-Length: 4\r\n\r\ngone";
  peer.Answer(moved);
  peer.Answer(moved);
  peer.Answer(kOk);
  TNkHTTP http;
  try {
    http.Get(peer.Url("/a/b/c"));
    ADD_FAILURE() << "no exception";
  } catch (const ENkHTTPProtocolException& e) {
    EXPECT_EQ(e.Message(), "HTTP/1.1 302 Found");
    EXPECT_EQ(e.ReplyCode(), 302);
    EXPECT_EQ(e.ResponseBody(), "gone");
  }
  // With handling on, "../x" against "/a/b/c" resolves to "/a/x", since the base directory is
  // /a/b/ and ".." climbs to /a/. The 302 turns the POST into a GET, and the source body and its
  // Content-Length are not resent. Request(2) is the third request: the failed Get, the POST, then
  // the followed GET.
  http.SetHandleRedirects(true);
  TStringStream source("data");
  TStringStream body;
  http.PerformRequest("POST", peer.Url("/a/b/c"), &source, &body, {});
  EXPECT_EQ(body.DataString(), "hello");
  EXPECT_EQ(http.RedirectCount(), 1);
  const std::string followed = peer.Request(2);
  EXPECT_EQ(followed.rfind("GET /a/x HTTP/1.1\r\n", 0), 0u) << followed;
  EXPECT_EQ(followed.find("Content-Length"), std::string::npos) << followed;
}

// A 200 that carries Location is treated as a redirect, so with handling off it raises like the
// 302, with code 200 and body "ok".
TEST(NkHTTPResponseTest, SuccessWithLocationCountsAsRedirect) {
  ScriptedPeer peer;
  peer.Answer("HTTP/1.1 200 OK\r\nLocation: /elsewhere\r\nContent-Length: 2\r\n\r\nok");
  TNkHTTP http;
  try {
    http.Get(peer.Url());
    ADD_FAILURE() << "no exception";
  } catch (const ENkHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode(), 200);
    EXPECT_EQ(e.ResponseBody(), "ok");
  }
}

// 302 and 303 turn POST into GET, while 301 and 307 keep POST. The event sees count 1, the raw
// Location and still "POST" even for 302 and 303, so the method change shows only in the request
// sent. The handler rewrites the destination, and the next request must go to /changed.
TEST(NkHTTPResponseTest, RedirectMethodRulesAndTheEvent) {
  struct Case {
    int code;
    const char* method_after;
  } cases[] = {{301, "POST"}, {302, "GET"}, {303, "GET"}, {307, "POST"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ScriptedPeer peer;
    peer.Answer("HTTP/1.1 " + std::to_string(c.code) +
                " R\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n");
    peer.Answer(kOk);
    TNkHTTP http;
    http.SetHandleRedirects(true);
    int events = 0;
    http.OnRedirect = [&](TObject* sender, std::string& dest, int& count, bool& handled,
                          std::string& method) {
      ++events;
      EXPECT_EQ(sender, &http);
      EXPECT_EQ(dest, "/next");
      EXPECT_EQ(count, 1);
      EXPECT_EQ(method, "POST");
      dest = "/changed";
      handled = true;
    };
    TStringStream source("x");
    TStringStream body;
    http.PerformRequest("POST", peer.Url("/"), &source, &body, {});
    EXPECT_EQ(events, 1);
    EXPECT_EQ(peer.Request(1).rfind(std::string(c.method_after) + " /changed HTTP/1.1", 0), 0u)
        << peer.Request(1);
  }
}

// Three 301s with a maximum of 3: exactly three requests are sent, and the client stops without
// raising, leaving RedirectCount 3 and Location at the last target /loop2. The body stream is
// positioned at its end, so any write would append; its content staying "kept" shows no "x" was
// written.
TEST(NkHTTPResponseTest, RedirectLimitEndsTheRequestWithoutException) {
  ScriptedPeer peer;
  for (int i = 0; i < 3; ++i) {
    peer.Answer("HTTP/1.1 301 Moved\r\nLocation: /loop" + std::to_string(i) +
                "\r\nContent-Length: 1\r\n\r\nx");
  }
  TNkHTTP http;
  http.SetHandleRedirects(true);
  http.SetRedirectMaximum(3);
  TStringStream body("kept");
  body.Seek(0, soEnd);
  http.Get(peer.Url(), &body);
  EXPECT_EQ(peer.Requests().size(), 3u);
  EXPECT_EQ(http.RedirectCount(), 3);
  EXPECT_EQ(http.Response().Location(), "/loop2");
  EXPECT_EQ(body.DataString(), "kept") << "redirect bodies must not reach the caller";
}

// The 302's body can end only by the read timeout. The whole Get is bounded at 30 s, ReadTimeout
// must be -1 again afterwards, and kOk must arrive on a second connection.
TEST(NkHTTPResponseTest, RedirectWithoutLengthCostsAtMostTheDiscardLimit) {
  ScriptedPeer peer;
  // No length and no close: the body is waited for until the 4 s limit.
  peer.Answer("HTTP/1.1 302 Found\r\nLocation: /next\r\n\r\n");
  peer.Answer(kOk);
  TNkHTTP http;
  http.SetHandleRedirects(true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(http.Get(peer.Url()), "hello");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(http.ReadTimeout(), -1) << "the discard limit was not restored";
  EXPECT_EQ(peer.Connections(), 2) << "the timed-out connection was reused";
}

// Clearing go_on in OnHeadersAvailable ends the request after the headers. Get returns empty, the
// handler still saw Content-Length 5, and the client is left disconnected.
TEST(NkHTTPResponseTest, HeadersHandlerCanEndTheRequestBeforeTheBody) {
  ScriptedPeer peer;
  peer.Answer(kOk);
  TNkHTTP http;
  std::string seen;
  http.OnHeadersAvailable = [&](TObject*, TNkHeaderList* headers, bool& go_on) {
    seen = headers->HeaderValue("Content-Length");
    go_on = false;
  };
  EXPECT_EQ(http.Get(peer.Url()), "");
  EXPECT_EQ(seen, "5");
  EXPECT_FALSE(http.Connected());
  // The unread body went with the connection: the next request starts afresh.
  http.OnHeadersAvailable = nullptr;
  peer.Answer(kOk);
  EXPECT_EQ(http.Get(peer.Url()), "hello");
  EXPECT_EQ(peer.Connections(), 2);
}

// An empty answer and a close mean no status line arrived. This raises the graceful-close
// exception rather than the protocol one, and the client ends disconnected.
TEST(NkHTTPResponseTest, CloseBeforeTheStatusLineRaises) {
  ScriptedPeer peer;
  peer.Answer("", /*close=*/true);
  TNkHTTP http;
  EXPECT_THROW(http.Get(peer.Url()), ENkConnClosedGracefully);
  EXPECT_FALSE(http.Connected());
}

// The body is deflated with the same compressor, and its compressed size is sent as
// Content-Length. With the compressor set, the request advertises deflate, gzip and identity, and
// the answer is inflated. With it removed, the identical second answer comes back byte for byte.
TEST(NkHTTPResponseTest, CompressorDecodesDeflateAndAsksForIt) {
  TNkCompressorZLib zlib;
  TStringStream plain("a body that travels deflated");
  TStringStream packed;
  zlib.DeflateStream(&plain, &packed);
  ScriptedPeer peer;
  peer.Answer("HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: " +
              std::to_string(packed.Size()) + "\r\n\r\n" + packed.DataString());
  // Without a compressor a coded body arrives as it came.
  peer.Answer("HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: " +
              std::to_string(packed.Size()) + "\r\n\r\n" + packed.DataString());
  TNkHTTP http;
  http.SetCompressor(&zlib);
  EXPECT_EQ(http.Get(peer.Url()), "a body that travels deflated");
  EXPECT_NE(peer.Request(0).find("\r\nAccept-Encoding: deflate, gzip, identity\r\n"),
            std::string::npos)
      << peer.Request(0);
  http.SetCompressor(nullptr);
  EXPECT_EQ(http.Get(peer.Url()), packed.DataString());
}

}  // namespace

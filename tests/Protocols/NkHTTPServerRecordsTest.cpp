/*
 * Tests the server's request and response records without a network. Status texts, method kinds
 * and parameter decoding are checked directly. ResponseTest sends a response through a connection
 * whose feed handler records each send, so tests can compare the exact bytes and how they were
 * split into sends. SendFileTest adds a context on the same handler and a temporary directory for
 * files. TWatchedStream reports its own destruction, which separates an owned body stream,
 * destroyed after sending, from a borrowed one that is only dropped.
 */
#include "NkHTTPServerRecords.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "../Core/NkFeedIOHandler.h"
#include "NkContext.h"
#include "NkException.h"
#include "NkHTTPServer.h"
#include "NkRawHTTPClient.h"
#include "NkTCPConnection.h"
#include "NkTestSupport.h"
#include "Stream.h"

namespace {

using nktest::TFeedIOHandler;

// A memory stream that tells when it is freed.
class TWatchedStream : public TMemoryStream {
 public:
  // Keeps only the flag pointer; the flag must outlive the stream because the destructor writes
  // through it.
  explicit TWatchedStream(bool* freed) : freed_(freed) {}
  ~TWatchedStream() override { *freed_ = true; }

 private:
  bool* freed_;
};

std::string Repeat(char c, size_t count) { return std::string(count, c); }

// Codes missing from the table fall back to one shared text, including 101, 307 and 402 and
// neighbours such as 299 and 300. One response object is reused, so each SetStatusCode must
// refresh StatusText.
TEST(NkHTTPServerRecordsTest, StatusTextsFollowTheTable) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {100, "Continue"},
      {200, "OK"},
      {203, "Non-authoritative Information"},
      {302, "Moved Temporarily"},
      {404, "Not Found"},
      {405, "Method not allowed"},
      {413, "Request Entity To Long"},
      {414, "Request-URI Too Long. 256 Chars max"},
      {500, "Internal Server Error"},
      {504, "Gateway timeout"},
      {505, "HTTP version not supported"},
      {101, "Unknown Response Code"},
      {299, "Unknown Response Code"},
      {300, "Unknown Response Code"},
      {307, "Unknown Response Code"},
      {402, "Unknown Response Code"},
  };
  TNkHTTPResponseInfo response(nullptr, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    response.SetStatusCode(c.code);
    EXPECT_EQ(response.StatusText(), c.text);
  }
}

// The seven listed methods match whatever their case. PATCH, the empty string and the prefix match
// GETX all give mkUnknown, so the whole word must match.
TEST(NkHTTPServerRecordsTest, MethodKindIgnoresCase) {
  const struct {
    const char* method;
    TNkHTTPMethodKind kind;
  } cases[] = {
      {"HEAD", mkHead},     {"get", mkGet},     {"Post", mkPost},       {"DELETE", mkDelete},
      {"put", mkPut},       {"TRACE", mkTrace}, {"options", mkOptions}, {"PATCH", mkUnknown},
      {"UNKNOWN", mkUnknown}, {"", mkUnknown},  {"GETX", mkUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(TNkHTTPRequestInfo::MethodKindOf(c.method), c.kind);
  }
}

TEST(NkHTTPServerRecordsTest, DecodeParamsSplitsAndDecodes) {
  const struct {
    const char* text;
    std::vector<std::string> entries;
  } cases[] = {
      {"a=1&b=x+y&c=%41", {"a=1", "b=x y", "c=A"}},
      {"a&&b", {"a", "", "b"}},
      {"a=1&", {"a=1"}},
      {"&a", {"", "a"}},
      {"", {}},
      {"p=%2B&q=a%26b", {"p=+", "q=a&b"}},
      {"name=%C3%BC+%20x", {"name=\xC3\xBC  x"}},
  };
  // A stale entry is added first and one request serves every case, so DecodeParams must clear the
  // list before filling it; the empty case expects no entries at all.
  TNkHTTPRequestInfo request;
  request.ParamList().Add("stale");
  // Splitting is on '&': "&&" yields an empty entry, a trailing '&' adds nothing, and a leading
  // one gives an empty first entry. '+' becomes a space, but an escaped %2B stays '+' and %26
  // stays inside its value instead of splitting it. "+%20" yields two spaces, and the two escapes
  // become two raw bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    request.DecodeParams(c.text);
    std::vector<std::string> entries;
    for (int i = 0; i < request.ParamList().Count(); ++i) {
      entries.push_back(request.ParamList()[i]);
    }
    EXPECT_EQ(entries, c.entries);
  }
}

// A length of -1 means unknown. A fresh response has code 200 and type text/html, owns its body
// stream and does not fold long header lines.
TEST(NkHTTPServerRecordsTest, FreshRecords) {
  TNkHTTPRequestInfo request;
  EXPECT_EQ(request.MethodKind(), mkUnknown);
  EXPECT_EQ(request.ContentLength(), -1);
  EXPECT_FALSE(request.ContentLengthKnown());
  EXPECT_EQ(request.PostStream(), nullptr);
  EXPECT_EQ(request.Cookies().Count(), 0);

  TNkHTTPResponseInfo response(nullptr, nullptr);
  EXPECT_EQ(response.StatusCode(), 200);
  EXPECT_EQ(response.StatusText(), "OK");
  EXPECT_EQ(response.ContentType(), "text/html");
  EXPECT_EQ(response.Server(), "NetKit/1.0");
  EXPECT_EQ(response.ContentLength(), -1);
  EXPECT_FALSE(response.HeaderSent());
  EXPECT_TRUE(response.OwnsBodyStream());
  EXPECT_FALSE(response.HeaderLines().FoldLongLines());
}

// Asking for keep-alive sets Connection to keep-alive. Setting 404 afterwards turns
// CloseAfterResponse back on and Connection to close.
TEST(NkHTTPServerRecordsTest, CloseAfterResponseSetsConnection) {
  TNkHTTPResponseInfo response(nullptr, nullptr);
  response.SetCloseAfterResponse(false);
  EXPECT_EQ(response.Connection(), "keep-alive");
  response.SetStatusCode(404);
  EXPECT_TRUE(response.CloseAfterResponse()) << "404 always closes";
  EXPECT_EQ(response.Connection(), "close");
}

// A response over a feed handler that records every send.
class ResponseTest : public ::testing::Test {
 protected:
  // The handler and connection are declared before response, so both exist when response is built
  // from &connection; no server is given.
  ResponseTest() {
    handler.Open();
    connection.SetIOHandler(&handler);
  }

  // Everything sent so far, in one text.
  std::string Sent() const {
    std::string all;
    for (const std::string& chunk : handler.sent) {
      all += chunk;
    }
    return all;
  }

  TFeedIOHandler handler;
  TNkTCPConnection connection;
  TNkHTTPResponseInfo response{&connection, nullptr};
};

// A five-byte body fits in one send with the header. The field order is Connection, Content-Type,
// Content-Length, Server. After sending, BodyText is emptied.
TEST_F(ResponseTest, ShortAnswerLeavesInOneSend) {
  response.SetCloseAfterResponse(true);
  response.SetBodyText("hello");
  response.SendResponse();
  ASSERT_EQ(handler.sent.size(), 1u);
  EXPECT_EQ(handler.sent[0],
            "HTTP/1.1 200 OK\r\n"
            "Connection: close\r\n"
            "Content-Type: text/html\r\n"
            "Content-Length: 5\r\n"
            "Server: NetKit/1.0\r\n"
            "\r\n"
            "hello");
  EXPECT_TRUE(response.BodyText().empty());
}

TEST_F(ResponseTest, LengthComesFromTheBody) {
  const struct {
    const char* name;
    size_t text_size;
    size_t stream_size;
    const char* length;  // empty: no "Content-Length" line
  } cases[] = {
      {"text", 1000, 0, "1000"},
      {"stream", 0, 5000, "5000"},
      {"neither", 0, 0, ""},
  };
  // A new answer per case on the shared connection; sent is cleared so Sent holds only this case.
  // Content-Length comes from whichever body is set, and with neither there is no length line. The
  // expected body size is the sum of the two sizes, since at most one is nonzero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handler.sent.clear();
    TNkHTTPResponseInfo answer(&connection, nullptr);
    answer.SetBodyText(Repeat('t', c.text_size));
    if (c.stream_size > 0) {
      auto stream = std::make_unique<TStringStream>(Repeat('s', c.stream_size));
      answer.SetBodyStream(std::move(stream));
    }
    answer.SendResponse();
    const std::string sent = Sent();
    EXPECT_EQ(nktest::HeaderOf(sent, "Content-Length"), c.length);
    EXPECT_EQ(nktest::BodyOf(sent).size(), c.text_size + c.stream_size);
  }
}

// 100000 bytes do not fit in one send. The first send is filled to the handler's buffer size and
// starts with the status line, so header and body share it; further sends carry the rest, and
// joined they give the whole body.
TEST_F(ResponseTest, LongStreamStartsWithTheHeader) {
  response.SetBodyStream(std::make_unique<TStringStream>(Repeat('s', 100000)));
  response.SendResponse();
  ASSERT_GE(handler.sent.size(), 2u);
  EXPECT_EQ(handler.sent[0].size(), static_cast<size_t>(handler.SendBufferSize()));
  EXPECT_EQ(handler.sent[0].substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(nktest::BodyOf(Sent()), Repeat('s', 100000));
}

// 299 gets the fallback text. Fields come in the order Content-Type, custom headers, Server,
// Location, Last-Modified. No Content-Length line appears because no body was set.
TEST_F(ResponseTest, UnknownCodeAndFieldOrder) {
  response.SetStatusCode(299);
  response.SetLocation("/elsewhere");
  response.CustomHeaders().StoreValue("X-Extra", "1");
  response.SetLastModified(35000.5);  // 28 October 1995, 12:00
  response.SendHeader();
  EXPECT_EQ(Sent(),
            "HTTP/1.1 299 Unknown Response Code\r\n"
            "Content-Type: text/html\r\n"
            "X-Extra: 1\r\n"
            "Server: NetKit/1.0\r\n"
            "Location: /elsewhere\r\n"
            "Last-Modified: Sat, 28 Oct 1995 12:00:00 GMT\r\n"
            "\r\n");
}

// Set-Cookie lines follow Server directly, in the order the cookies were made; the cookie with a
// path gets "; path=/".
TEST_F(ResponseTest, CookiesFollowTheHeaders) {
  TNkServerCookie* first = response.Cookies().NewServerCookie();
  first->SetName("a");
  first->SetValue("1");
  first->SetPath("/");
  TNkServerCookie* second = response.Cookies().NewServerCookie();
  second->SetName("b");
  second->SetValue("2");
  response.SendHeader();
  const std::string sent = Sent();
  EXPECT_NE(sent.find("Server: NetKit/1.0\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie: b=2"),
            std::string::npos)
      << sent;
}

// A basic realm turns the default 200 into 401 and adds the challenge with the realm in quotes. It
// also supplies a small HTML page as the body and gives its length.
TEST_F(ResponseTest, BasicRealmBecomesAChallenge) {
  response.SetBasicRealm("Private area");
  response.SendResponse();
  const std::string sent = Sent();
  const std::string page = "<HTML><BODY><B>401 Unauthorized</B></BODY></HTML>";
  EXPECT_EQ(sent.substr(0, sent.find("\r\n")), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(nktest::HeaderOf(sent, "WWW-Authenticate"), "Basic realm=\"Private area\"");
  EXPECT_EQ(nktest::HeaderOf(sent, "Content-Length"), std::to_string(page.size()));
  EXPECT_EQ(nktest::BodyOf(sent), page);
}

// With both set, the text is sent and the owned stream is destroyed, which freed proves.
// BodyStream reads null afterwards.
TEST_F(ResponseTest, TextWinsOverStreamWhichIsReleased) {
  bool freed = false;
  auto stream = std::make_unique<TWatchedStream>(&freed);
  stream->Write("stream", 6);
  response.SetBodyStream(std::move(stream));
  response.SetBodyText("text");
  response.SendContent();
  EXPECT_EQ(nktest::BodyOf(Sent()), "text");
  EXPECT_TRUE(freed);
  EXPECT_EQ(response.BodyStream(), nullptr);
}

// A borrowed stream is sent, then dropped without being destroyed; the stack object stays valid
// after the response lets go of it.
TEST_F(ResponseTest, BorrowedStreamIsOnlyForgotten) {
  bool freed = false;
  TWatchedStream stream(&freed);
  stream.Write("borrowed", 8);
  response.SetBorrowedBodyStream(&stream);
  EXPECT_FALSE(response.OwnsBodyStream());
  response.SendContent();
  EXPECT_EQ(nktest::BodyOf(Sent()), "borrowed");
  EXPECT_FALSE(freed);
  EXPECT_EQ(response.BodyStream(), nullptr);
}

// With no text and no stream, SendContent sends a page naming the status. Unlike the realm page,
// it has no Content-Length line and ends in CRLF.
TEST_F(ResponseTest, ContentWithoutBodyIsTheStatusPage) {
  response.SetStatusCode(404);
  response.SendContent();
  const std::string sent = Sent();
  EXPECT_EQ(nktest::HeaderOf(sent, "Content-Length"), "");
  EXPECT_EQ(nktest::BodyOf(sent), "<HTML><BODY><B>404 Not Found</B></BODY></HTML>\r\n");
}

// The second SendHeader raises before writing anything, so exactly one send is recorded.
TEST_F(ResponseTest, HeaderGoesOnlyOnce) {
  response.SendHeader();
  try {
    response.SendHeader();
    FAIL() << "a second header was written";
  } catch (const ENkHTTPHeaderAlreadyWritten& e) {
    EXPECT_EQ(e.Message(), "Header has already been written.");
  }
  EXPECT_EQ(handler.sent.size(), 1u);
}

// The peer is marked closed before the send, so the send raises. HeaderSent is still true
// afterwards, and the handler has no pending output left.
TEST_F(ResponseTest, FailedSendEndsBuffering) {
  handler.MarkPeerClosed();
  EXPECT_THROW(response.SendHeader(), ENkConnClosedGracefully);
  EXPECT_EQ(handler.PendingOutput(), nullptr) << "buffering must end with the failure";
  EXPECT_TRUE(response.HeaderSent());
}

// SendFile over a context whose connection records the sends.
class SendFileTest : public ResponseTest {
 protected:
  // The context owns a fresh connection that records through the fixture's handler, so both
  // connections add to one sent list. The handler is detached again in the destructor.
  SendFileTest()
      : context(std::make_unique<TNkTCPConnection>(), nullptr, nullptr) {
    context.PeerConnection()->SetIOHandler(&handler);
  }
  ~SendFileTest() override { context.PeerConnection()->SetIOHandler(nullptr); }

  nktest::TempDir dir;
  TNkContext context;
};

// The default type stays text/html for a .txt file. SendFile returns the 9 bytes sent, and a file
// that short goes out in the same send as its header.
TEST_F(SendFileTest, DefaultTypeStaysHtml) {
  nktest::WriteFile(dir.File("page.txt"), "file body");
  EXPECT_EQ(response.SendFile(&context, dir.File("page.txt")), 9u);
  const std::string sent = Sent();
  EXPECT_EQ(nktest::HeaderOf(sent, "Content-Type"), "text/html");
  EXPECT_EQ(nktest::HeaderOf(sent, "Content-Length"), "9");
  EXPECT_EQ(nktest::BodyOf(sent), "file body");
  EXPECT_EQ(handler.sent.size(), 1u) << "header and a short file in one send";
}

// Only an emptied content type is looked up, through the server given to the response. ".TXT"
// gives text/plain, so the extension is matched regardless of case.
TEST_F(SendFileTest, EmptiedTypeIsLookedUp) {
  TNkHTTPServer server;
  TNkHTTPResponseInfo answer(&connection, &server);
  answer.SetContentType("");
  nktest::WriteFile(dir.File("notes.TXT"), "x");
  answer.SendFile(&context, dir.File("notes.TXT"));
  EXPECT_EQ(nktest::HeaderOf(Sent(), "Content-Type"), "text/plain");
}

// Both failures happen before any output. A missing file raises the open error, and a file of 2^31
// + 10 bytes raises the large-stream error. In both cases HeaderSent stays false.
TEST_F(SendFileTest, FileThatCannotBeSentWritesNothing) {
  EXPECT_THROW(response.SendFile(&context, dir.File("missing.html")), EFOpenError);
  EXPECT_FALSE(response.HeaderSent());

  // A sparse file just over 2 GiB: more than a 32-bit size prefix allows.
  const std::string big = dir.File("big.bin");
  nktest::WriteFile(big, "");
  ASSERT_EQ(::truncate(big.c_str(), (int64_t{1} << 31) + 10), 0);
  EXPECT_THROW(response.SendFile(&context, big), ENkIoHandlerRequiresLargeStream);
  EXPECT_FALSE(response.HeaderSent());
  EXPECT_TRUE(handler.sent.empty());
}

}  // namespace

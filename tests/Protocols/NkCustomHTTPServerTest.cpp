#include "NkCustomHTTPServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "../System/NkSocketTestSupport.h"
#include "NkException.h"
#include "NkHTTPServer.h"
#include "NkRawHTTPClient.h"
#include "NkTestSupport.h"
#include "Stream.h"

namespace {

using namespace std::chrono_literals;
using nktest::BodyOf;
using nktest::HeaderOf;
using nktest::RawHTTPClient;
using nktest::WaitUntil;

// What a handler saw of one request.
struct Seen {
  std::string handler;  // "get" or "other"
  std::string method;
  TNkHTTPMethodKind kind = mkUnknown;
  std::string request_line;
  std::string version;
  std::string document_path;
  std::string query;
  // Body text as the server read it; stays empty when no body was read, for example for a GET
  // without a length.
  std::string posted;
  std::string all_params;
  std::vector<std::string> params;
  std::vector<std::string> cookies;  // name=value
  bool has_credentials = false;
  std::string user;
  std::string password;
  std::string remote_ip;
  std::string host;
  // Kept only to compare identity between requests or against null; the tests never dereference
  // it.
  TNkHTTPSession* session = nullptr;
};

// A stream that remembers the largest size it was ever given.
class TSizeWatchStream : public TMemoryStream {
 public:
  // The counter is borrowed: it must outlive every stream made with it, which holds here because
  // it is a local of the test that installs the stream factory.
  explicit TSizeWatchStream(std::atomic<int64_t>* largest) : largest_(largest) {}
  void SetSize(int64_t size) override {
    // Only a larger size replaces the stored value, so after growing to 100 and shrinking to 10 it
    // still holds 100; the stream is resized either way.
    if (size > *largest_) {
      *largest_ = size;
    }
    TMemoryStream::SetSize(size);
  }

 private:
  std::atomic<int64_t>* largest_;
};

// Exact bytes of a bodiless answer on a connection that then closes: no Content-Length header
// appears at all, unlike a kept connection, which states length 0.
const char kDefaultAnswer[] =
    "HTTP/1.1 200 OK\r\n"
    "Connection: close\r\n"
    "Content-Type: text/html\r\n"
    "Server: NetKit/1.0\r\n"
    "\r\n";

// A server on 127.0.0.1 whose handlers record what they saw.
class HTTPServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port; the real number is only known after activation,
  // which is why Start reads it.
  HTTPServerTest() {
    server.SetName("Http");
    TNkSocketHandle* binding = server.Bindings().AddBinding();
    binding->SetIP("127.0.0.1");
    binding->SetPort(0);
    // The request is recorded before OnGet runs, so a record exists even when OnGet throws or
    // changes the response.
    server.OnCommandGet = [this](TNkContext* context, TNkHTTPRequestInfo* request,
                                 TNkHTTPResponseInfo* response) {
      Record("get", *request);
      if (OnGet) {
        OnGet(context, *response);
      }
    };
    // Never touches the response, so every method routed here gets the server's default answer.
    server.OnCommandOther = [this](TNkContext*, TNkHTTPRequestInfo* request,
                                   TNkHTTPResponseInfo*) { Record("other", *request); };
    // Counts every ended connection; tests compare it with an expected total through WaitUntil,
    // because it rises on a server thread after the client already saw the close.
    server.OnDisconnect = [this](TNkContext*) { ++disconnects; };
  }
  // Deactivating here stops the workers before members such as OnGet and seen_, which the handlers
  // reach through this, are destroyed.
  ~HTTPServerTest() override { server.SetActive(false); }

  void Start() {
    server.SetActive(true);
    // Read only after SetActive(true), because port 0 resolves to a real port on binding.
    port = server.Bindings().BindingAt(0)->Port();
  }

  // Sends `request` on a new connection and returns all the server sent
  // until it closed.
  std::string Ask(const std::string& request) {
    // Opens a fresh connection on every call; ReadAll collects until the server closes, so Ask
    // only fits requests whose answer ends the connection.
    RawHTTPClient client(port);
    EXPECT_TRUE(client.Send(request));
    return client.ReadAll();
  }

  // Every field is copied before the lock is taken, so the lock covers only the append.
  void Record(const char* handler, TNkHTTPRequestInfo& request) {
    Seen seen;
    seen.handler = handler;
    seen.method = request.Method();
    seen.kind = request.MethodKind();
    seen.request_line = request.RequestLine();
    seen.version = request.VersionText();
    seen.document_path = request.DocumentPath();
    seen.query = request.QueryText();
    seen.posted = request.PostedText();
    seen.all_params = request.AllParamsText();
    for (int i = 0; i < request.ParamList().Count(); ++i) {
      seen.params.push_back(request.ParamList()[i]);
    }
    for (int i = 0; i < request.Cookies().Count(); ++i) {
      seen.cookies.push_back(request.Cookies().CookieAt(i)->Name() + "=" +
                             request.Cookies().CookieAt(i)->Value());
    }
    seen.has_credentials = request.HasCredentials();
    seen.user = request.CredentialUser();
    seen.password = request.CredentialPassword();
    seen.remote_ip = request.RemoteIP();
    seen.host = request.Host();
    seen.session = request.Session();
    std::lock_guard<std::mutex> hold(lock_);
    seen_.push_back(std::move(seen));
  }
  int SeenCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(seen_.size());
  }
  Seen Last() {
    std::lock_guard<std::mutex> hold(lock_);
    // Returns an empty Seen when nothing was recorded, so a test that expected a request reads
    // blank fields rather than failing on an empty vector.
    return seen_.empty() ? Seen() : seen_.back();
  }

  TNkHTTPServer server;
  int port = 0;
  // Runs inside OnCommandGet after the request was recorded. Set it before
  // Start; what it reads of the test's variables must be atomic.
  std::function<void(TNkContext*, TNkHTTPResponseInfo&)> OnGet;
  std::atomic<int> disconnects{0};

 private:
  std::mutex lock_;
  std::vector<Seen> seen_;  // guarded by lock_
};

TEST_F(HTTPServerTest, DefaultAnswerBytes) {
  // Atomic because OnGet reads it on a server thread while the test body writes it between
  // requests.
  std::atomic<bool> with_body{false};
  OnGet = [&with_body](TNkContext*, TNkHTTPResponseInfo& response) {
    if (with_body) {
      response.SetBodyText("hi");
    }
  };
  Start();
  EXPECT_EQ(Ask("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), kDefaultAnswer);
  EXPECT_EQ(Last().remote_ip, "127.0.0.1");
  with_body = true;
  // An HTTP/1.0 request still gets an HTTP/1.1 status line; setting a body adds Content-Length: 2
  // ahead of the Server header.
  EXPECT_EQ(Ask("GET / HTTP/1.0\r\n\r\n"),
            "HTTP/1.1 200 OK\r\n"
            "Connection: close\r\n"
            "Content-Type: text/html\r\n"
            "Content-Length: 2\r\n"
            "Server: NetKit/1.0\r\n"
            "\r\n"
            "hi");
}

TEST_F(HTTPServerTest, KeepAliveOnlyWhenAskedFor) {
  server.SetKeepAlive(true);
  OnGet = [](TNkContext*, TNkHTTPResponseInfo& response) {
    response.SetBodyText("page");
  };
  Start();
  // The Connection value is matched without regard to case; each client sends two kept requests
  // and then one without the header.
  for (const char* value : {"keep-alive", "Keep-Alive", "KEEP-ALIVE"}) {
    SCOPED_TRACE(value);
    RawHTTPClient client(port);
    const std::string ask = std::string("GET /1 HTTP/1.1\r\nConnection: ") + value + "\r\n\r\n";
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(client.Send(ask));
      const std::string answer = client.ReadAnswer();
      EXPECT_EQ(HeaderOf(answer, "Connection"), "keep-alive");
      EXPECT_EQ(BodyOf(answer), "page");
    }
    ASSERT_TRUE(client.Send("GET /2 HTTP/1.1\r\n\r\n"));
    const std::string last = client.ReadAnswer();
    EXPECT_EQ(HeaderOf(last, "Connection"), "close") << "no header: HTTP/1.1's default is not used";
    EXPECT_TRUE(client.SeesEnd());
  }
  // Each of the three clients used a single connection for its three requests, so exactly three
  // connections ended.
  EXPECT_TRUE(WaitUntil([&] { return disconnects == 3; })) << "one connection per client";
}

TEST_F(HTTPServerTest, KeepAliveOffClosesAnyway) {
  Start();
  // With keep-alive switched off, a request that asks for it still gets the plain closing answer,
  // byte for byte.
  const std::string answer = Ask("GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(answer, kDefaultAnswer);
}

TEST_F(HTTPServerTest, NotFoundClosesAKeptConnection) {
  server.SetKeepAlive(true);
  OnGet = [](TNkContext*, TNkHTTPResponseInfo& response) {
    // An error status overrides keep-alive: the server closes, so ReadAll returns once the answer
    // ends.
    response.SetStatusCode(404);
  };
  Start();
  RawHTTPClient client(port);
  ASSERT_TRUE(client.Send("GET /gone HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
  const std::string answer = client.ReadAll();
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(HeaderOf(answer, "Connection"), "close");
}

TEST_F(HTTPServerTest, KeptConnectionAnswersEndVisibly) {
  server.SetKeepAlive(true);
  std::atomic<bool> with_body{false};
  OnGet = [&with_body](TNkContext*, TNkHTTPResponseInfo& response) {
    if (with_body) {
      response.SetBodyText("page");
    }
  };
  Start();
  RawHTTPClient client(port);
  // Without a body the answer states its length 0, so the client knows it ended.
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
  const std::string empty = client.ReadAnswer();
  EXPECT_EQ(HeaderOf(empty, "Content-Length"), "0");
  EXPECT_EQ(HeaderOf(empty, "Connection"), "keep-alive");
  // HEAD gets the body too; the connection then closes, so that the body is
  // not taken for the next answer.
  with_body = true;
  // Because the body goes out after a HEAD, the server closes instead of keeping the connection,
  // and ReadAll takes everything up to that close.
  ASSERT_TRUE(client.Send("HEAD / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
  const std::string head = client.ReadAll();
  EXPECT_EQ(HeaderOf(head, "Connection"), "close");
  EXPECT_EQ(BodyOf(head), "page");
}

TEST_F(HTTPServerTest, HeadGetsTheBody) {
  OnGet = [](TNkContext*, TNkHTTPResponseInfo& response) {
    response.SetBodyText("page");
  };
  Start();
  const std::string answer = Ask("HEAD / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(HeaderOf(answer, "Content-Length"), "4");
  EXPECT_EQ(BodyOf(answer), "page");
  // HEAD goes to OnCommandGet, and its kind tells it apart from GET.
  EXPECT_EQ(Last().kind, mkHead);
}

TEST_F(HTTPServerTest, RequestLineAndTarget) {
  Start();
  const struct {
    const char* line;
    const char* method;
    const char* path;
    const char* version;
    const char* query;
  } cases[] = {
      {"GET /a b/c d HTTP/1.1", "GET", "/a b/c d", "HTTP/1.1", ""},
      {"get /x HTTP/1.0", "GET", "/x", "HTTP/1.0", ""},
      {"GET /a%20b/c%20d.html?x=1&y HTTP/1.1", "GET", "/a b/c d.html", "HTTP/1.1", "x=1&y"},
      {"GET /dir/?q=%41 HTTP/1.1", "GET", "/dir/", "HTTP/1.1", "q=%41"},
      {"OPTIONS * HTTP/1.1", "OPTIONS", "*", "HTTP/1.1", ""},
      {"GET HTTP/1.1", "GET", "", "HTTP/1.1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The blank line right after the request line ends a head that has no headers.
    Ask(std::string(c.line) + "\r\n\r\n");
    const Seen seen = Last();
    EXPECT_EQ(seen.request_line, c.line);
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.document_path, c.path);
    EXPECT_EQ(seen.version, c.version);
    EXPECT_EQ(seen.query, c.query);
  }
}

TEST_F(HTTPServerTest, AbsoluteTargetGivesTheHost) {
  Start();
  // An absolute target loses its scheme, host and port from the path, and the host is taken
  // without its port.
  Ask("GET http://example.test:8080/p/q.html?z HTTP/1.1\r\n\r\n");
  EXPECT_EQ(Last().document_path, "/p/q.html");
  EXPECT_EQ(Last().host, "example.test");
  Ask("GET http://example.test/p HTTP/1.1\r\nHost: given\r\n\r\n");
  EXPECT_EQ(Last().host, "given") << "a Host header wins";
}

TEST_F(HTTPServerTest, MethodsGoToTheirHandler) {
  Start();
  const struct {
    const char* method;
    const char* handler;
  } cases[] = {
      {"HEAD", "get"},     {"GET", "get"},       {"POST", "get"},  {"DELETE", "other"},
      {"PUT", "other"},    {"OPTIONS", "other"}, {"TRACE", "other"}, {"PATCH", "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    Ask(std::string(c.method) + " /m HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(Last().handler, c.handler);
    EXPECT_EQ(Last().method, c.method);
  }
  server.SetActive(false);
  // With no handler for other methods, a DELETE still gets the default answer rather than an
  // error.
  server.OnCommandOther = nullptr;
  Start();
  EXPECT_EQ(Ask("DELETE /x HTTP/1.1\r\n\r\n"), kDefaultAnswer) << "the bare answer";
}

TEST_F(HTTPServerTest, Bodies) {
  Start();
  EXPECT_EQ(Ask("POST /p HTTP/1.1\r\nContent-Length: 0\r\n\r\n"), kDefaultAnswer);
  EXPECT_EQ(Last().posted, "");

  {  // in two pieces, by its length
    RawHTTPClient client(port);
    // The length 11 counts "hello" (5) plus " world" (6), so the server waits for the second send
    // before handling the request.
    ASSERT_TRUE(client.Send("POST /p HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello"));
    ASSERT_TRUE(client.Send(" world"));
    EXPECT_EQ(client.ReadAll(), kDefaultAnswer);
    EXPECT_EQ(Last().posted, "hello world");
  }
  {
    // Without a length: until the client ends its sending side. The
    // connection's handler closes the socket once it sees that end, so
    // the answer cannot follow.
    const int handled = SeenCount();
    RawHTTPClient client(port);
    ASSERT_TRUE(client.Send("POST /p HTTP/1.1\r\n\r\nall of "));
    ASSERT_TRUE(client.Send("it"));
    client.ShutdownWrite();
    EXPECT_EQ(client.ReadAll(), "");
    ASSERT_TRUE(WaitUntil([&] { return SeenCount() == handled + 1; }));
    EXPECT_EQ(Last().posted, "all of it");
  }
  // A GET body without a length is not read.
  EXPECT_EQ(Ask("GET /g HTTP/1.1\r\n\r\nunread"), kDefaultAnswer);
  EXPECT_EQ(Last().posted, "");
}

TEST_F(HTTPServerTest, FormAndQueryParameters) {
  Start();
  const struct {
    const char* type;
    std::vector<std::string> params;
  } cases[] = {
      {"application/x-www-form-urlencoded", {"a=1", "b=x y", "q=3"}},
      {"Application/X-WWW-Form-URLencoded", {"a=1", "b=x y", "q=3"}},
      {"application/x-www-form-urlencoded; charset=UTF-8", {"q=3"}},
      {"text/plain", {"q=3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Content-Length 9 is the length of "a=1&b=x+y"; all_params joins the raw body and the query
    // with "&", with no decoding.
    Ask(std::string("POST /f?q=3 HTTP/1.1\r\nContent-Type: ") + c.type +
        "\r\nContent-Length: 9\r\n\r\na=1&b=x+y");
    EXPECT_EQ(Last().params, c.params);
    EXPECT_EQ(Last().all_params, "a=1&b=x+y&q=3");
  }
  server.SetActive(false);
  // With parsing off, the parameter list stays empty while the raw query is still available.
  server.SetParseParams(false);
  Start();
  Ask("GET /f?q=3 HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(Last().params.empty());
  EXPECT_EQ(Last().query, "q=3");
}

TEST_F(HTTPServerTest, CookiesAndCredentials) {
  Start();
  // Two Cookie headers, one with a lower-case name, are merged in order; a trailing semicolon adds
  // no empty cookie. The password is split from the user at the first colon only.
  Ask(
      "GET / HTTP/1.1\r\n"
      "Cookie: a=1; b=2;\r\n"
      "cookie: c=3\r\n"
      "Authorization: Basic dXNlcjpwYTpzcw==\r\n"
      "\r\n");
  Seen seen = Last();
  EXPECT_EQ(seen.cookies, (std::vector<std::string>{"a=1", "b=2", "c=3"}));
  EXPECT_TRUE(seen.has_credentials);
  EXPECT_EQ(seen.user, "user");
  EXPECT_EQ(seen.password, "pa:ss") << "the password keeps its own colon";

  // The header name and the scheme word are matched without regard to case.
  Ask("GET / HTTP/1.1\r\nauthorization: basic dXNlcjpwYTpzcw==\r\n\r\n");
  EXPECT_EQ(Last().user, "user");
  Ask("GET / HTTP/1.1\r\n\r\n");
  EXPECT_FALSE(Last().has_credentials);
}

TEST_F(HTTPServerTest, FailingHandlerGives500) {
  const struct {
    const char* name;
    std::function<void()> raise;
  } cases[] = {
      {"plain", [] { throw std::runtime_error("boom"); }},
      {"library", [] { ENkException::Throw("boom"); }},
  };
  // Points at the current case's function; it is stored before each Ask so the server thread calls
  // the right one.
  std::atomic<const std::function<void()>*> raise{nullptr};
  OnGet = [&raise](TNkContext*, TNkHTTPResponseInfo& response) {
    response.SetBodyText("never sent");
    (*raise.load())();
  };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    raise = &c.raise;
    const std::string answer = Ask("GET / HTTP/1.1\r\n\r\n");
    // Either kind of exception gives a 500 whose body is the exception's message (4 bytes),
    // replacing the body set before the throw.
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(HeaderOf(answer, "Content-Length"), "4");
    EXPECT_EQ(BodyOf(answer), "boom");
  }
}

TEST_F(HTTPServerTest, SocketErrorFromTheHandlerEndsTheConnection) {
  std::atomic<int> code{10053};
  OnGet = [&code](TNkContext*, TNkHTTPResponseInfo& response) {
    response.SetBodyText("never sent");
    ENkSocketError::Throw(code, "Socket Error");
  };
  Start();
  for (int error : {10053, 10054}) {
    SCOPED_TRACE(error);
    code = error;
    // A socket error thrown from the handler drops the connection without any answer.
    EXPECT_EQ(Ask("GET / HTTP/1.1\r\n\r\n"), "") << "no answer";
  }
  // One ended connection for each of the two errors.
  EXPECT_TRUE(WaitUntil([&] { return disconnects == 2; }));
}

TEST_F(HTTPServerTest, ProtocolTextUnderTheTurkishLocale) {
  // Under this locale, locale-aware case conversion maps "i" and "I" to other letters, so every
  // keyword in the request below is written in the case opposite to the one the server compares
  // with.
  nktest::ScopedLocale turkish(nktest::kTurkishLocale);
  if (!turkish.Available()) {
    GTEST_SKIP() << nktest::kTurkishLocale << " is not installed";
  }
  server.SetKeepAlive(true);
  Start();
  RawHTTPClient client(port);
  ASSERT_TRUE(client.Send(
      "options /i HTTP/1.1\r\n"
      "CONNECTION: KEEP-ALIVE\r\n"
      "AUTHORIZATION: BASIC dXNlcjpwYTpzcw==\r\n"
      "CONTENT-TYPE: APPLICATION/X-WWW-FORM-URLENCODED\r\n"
      "CONTENT-LENGTH: 3\r\n"
      "COOKIE: ID=1\r\n"
      "\r\n"
      "i=1"));
  // The OPTIONS body is read by its length and the connection is kept, so one answer is read
  // without waiting for a close.
  EXPECT_EQ(HeaderOf(client.ReadAnswer(), "Connection"), "keep-alive");
  const Seen seen = Last();
  EXPECT_EQ(seen.handler, "other");
  EXPECT_EQ(seen.method, "OPTIONS");
  EXPECT_EQ(seen.user, "user");
  EXPECT_EQ(seen.params, std::vector<std::string>{"i=1"});
  // The cookie name keeps the case it was sent in.
  EXPECT_EQ(seen.cookies, std::vector<std::string>{"ID=1"});
}

// Header names differ by index, so a block of n lines holds n separate headers.
std::string HeaderBlock(int lines) {
  std::string block;
  for (int i = 0; i < lines; ++i) {
    block += "X-H" + std::to_string(i) + ": v\r\n";
  }
  return block;
}

TEST_F(HTTPServerTest, HeaderLineLimit) {
  Start();
  // A limit of N lets N + 1 header lines through and refuses N + 2: with the default, 1025 pass
  // and 1026 end the connection without an answer; with the limit set to 2 below, 3 pass and 4
  // fail.
  EXPECT_EQ(Ask("GET / HTTP/1.1\r\n" + HeaderBlock(1025) + "\r\n"), kDefaultAnswer);
  EXPECT_EQ(Ask("GET / HTTP/1.1\r\n" + HeaderBlock(1026) + "\r\n"), "");
  server.SetActive(false);
  server.SetMaximumHeaderLineCount(2);
  Start();
  EXPECT_EQ(Ask("GET / HTTP/1.1\r\n" + HeaderBlock(3) + "\r\n"), kDefaultAnswer);
  EXPECT_EQ(Ask("GET / HTTP/1.1\r\n" + HeaderBlock(4) + "\r\n"), "");
}

TEST_F(HTTPServerTest, BadInputEndsOnlyItsConnection) {
  std::atomic<int64_t> largest{0};
  // Every body stream the server asks for records its sizes, so the check after the loop sees
  // whether a promised length was allocated.
  server.OnCreatePostStream = [&largest](TNkContext*, std::unique_ptr<TStream>& stream) {
    stream = std::make_unique<TSizeWatchStream>(&largest);
  };
  Start();
  const struct {
    const char* name;
    std::string bytes;
    bool reset;
  } cases[] = {
      {"no blank", "GARBAGE\r\n\r\n", false},
      {"empty line", "\r\n", false},
      {"long request line", "GET /" + std::string(16385, 'a') + " HTTP/1.1\r\n\r\n", false},
      {"long header line", "GET / HTTP/1.1\r\nX: " + std::string(16382, 'b') + "\r\n\r\n", false},
      {"too many headers", "GET / HTTP/1.1\r\n" + HeaderBlock(1026) + "\r\n", false},
      {"other scheme", "GET / HTTP/1.1\r\nAuthorization: Bearer abc\r\n\r\n", false},
      {"closed in the head", "GET / HTTP/1.1\r\nHost: x\r\n", false},
      {"closed in the body", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabcd", false},
      {"huge length", "POST / HTTP/1.1\r\nContent-Length: 2000000000\r\n\r\nabc", false},
      {"reset in the head", "GET / HTTP/1.1\r\nHo", true},
      {"reset in the body", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nab", true},
  };
  // Counts every connection expected to have ended: one for the bad client and one for the good
  // request that follows it.
  int ended = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      RawHTTPClient client(port);
      ASSERT_TRUE(client.Send(c.bytes));
      if (c.reset) {
        client.Reset();
      } else {
        client.ShutdownWrite();
        EXPECT_EQ(client.ReadAll(), "") << "no answer";
      }
    }
    ++ended;
    EXPECT_TRUE(WaitUntil([&] { return disconnects == ended; })) << "the connection must end";
    // The Ask after each case is the only request that gets recorded, so the records end up
    // matching the number of cases.
    EXPECT_EQ(Ask("GET /next HTTP/1.1\r\n\r\n"), kDefaultAnswer) << "the next client is served";
    ++ended;
  }
  EXPECT_EQ(SeenCount(), static_cast<int>(std::size(cases))) << "only the good requests";
  // The 2000000000-byte length may not be allocated up front: no stream ever grows past 1 MiB.
  EXPECT_LE(largest.load(), int64_t{1} << 20) << "a promised body is not allocated up front";
}

TEST_F(HTTPServerTest, ServerSoftware) {
  Start();
  server.SetActive(false);
  // A value of only spaces is ignored and the default Server header stays.
  server.SetServerSoftware("   ");
  Start();
  EXPECT_EQ(HeaderOf(Ask("GET / HTTP/1.1\r\n\r\n"), "Server"), "NetKit/1.0");
  server.SetActive(false);
  server.SetServerSoftware("Mine/2");
  Start();
  EXPECT_EQ(HeaderOf(Ask("GET / HTTP/1.1\r\n\r\n"), "Server"), "Mine/2");
}

TEST_F(HTTPServerTest, HandlerTools) {
  nktest::TempDir dir;
  nktest::WriteFile(dir.File("f.txt"), "from a file");
  std::atomic<bool> realm{true};
  OnGet = [&](TNkContext* context, TNkHTTPResponseInfo& response) {
    if (realm) {
      // SetBasicRealm turns the answer into a 401 with a Basic challenge naming the realm.
      response.SetBasicRealm("Inside");
    } else {
      // SendFile fills the body from the file; the length 11 is the size of "from a file", and the
      // type stays the default.
      response.SendFile(context, dir.File("f.txt"));
    }
  };
  Start();
  std::string answer = Ask("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(HeaderOf(answer, "WWW-Authenticate"), "Basic realm=\"Inside\"");
  realm = false;
  answer = Ask("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(HeaderOf(answer, "Content-Type"), "text/html");
  EXPECT_EQ(HeaderOf(answer, "Content-Length"), "11");
  EXPECT_EQ(BodyOf(answer), "from a file");
}

TEST_F(HTTPServerTest, SessionsNeedATimeOut) {
  // No time-out is set, so it stays at 0 and activation switches sessions off: no cleaner, no
  // cookie and no session for the handler.
  server.SetSessionState(true);
  server.SetAutoStartSession(true);
  Start();
  EXPECT_FALSE(server.SessionState()) << "time-out 0 switches sessions off";
  EXPECT_EQ(server.SessionCleaner(), nullptr);
  EXPECT_EQ(HeaderOf(Ask("GET / HTTP/1.1\r\n\r\n"), "Set-Cookie"), "");
  EXPECT_EQ(Last().session, nullptr);
}

TEST_F(HTTPServerTest, FailedActivationLeavesNoCleaner) {
  // Holds the port, so binding to it fails, and activation must leave neither an active server nor
  // a cleaner behind.
  nktest::PlainSocket taken;  // listening on 127.0.0.1
  ASSERT_GT(taken.Port(), 0);
  server.Bindings().BindingAt(0)->SetPort(taken.Port());
  server.SetSessionState(true);
  server.SetSessionTimeOut(600000);
  EXPECT_THROW(server.SetActive(true), ENkCouldNotBindSocket);
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(server.SessionCleaner(), nullptr);
}

TEST_F(HTTPServerTest, SessionsFollowTheirCookie) {
  std::atomic<int> ended{0};
  std::mutex invalid_lock;
  std::vector<std::string> invalid;  // guarded by invalid_lock
  std::atomic<bool> go_on{true};
  server.SetSessionState(true);
  // A long time-out keeps the session alive for the whole test, so only deactivation can end it.
  server.SetSessionTimeOut(600000);
  server.SetAutoStartSession(true);
  server.OnSessionEnd = [&ended](TNkHTTPSession*) { ++ended; };
  server.OnInvalidSession = [&](TNkContext*, TNkHTTPRequestInfo*, TNkHTTPResponseInfo*,
                                bool& VContinueProcessing, const std::string& id) {
    std::lock_guard<std::mutex> hold(invalid_lock);
    invalid.push_back(id);
    // Read on a server thread, so go_on is atomic; false makes the server skip the command
    // handler.
    VContinueProcessing = go_on;
  };
  Start();
  ASSERT_NE(server.SessionCleaner(), nullptr);
  try {
    // The state cannot change while the server is active, and the exception's message is checked
    // word for word.
    server.SetSessionState(false);
    FAIL() << "switched while active";
  } catch (const ENkHTTPCannotSwitchSessionStateWhenActive& e) {
    EXPECT_EQ(e.Message(), "Cannot change session state when the server is active.");
  }

  const std::string first = Ask("GET / HTTP/1.1\r\n\r\n");
  const std::string cookie = HeaderOf(first, "Set-Cookie");
  ASSERT_EQ(cookie.rfind("NKHTTPSESSIONID=", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("; path=/"), std::string::npos);
  // 16 is the length of "NKHTTPSESSIONID=", so the id runs from there up to the first semicolon.
  const std::string id = cookie.substr(16, cookie.find(';') - 16);
  TNkHTTPSession* session = Last().session;
  ASSERT_NE(session, nullptr);

  // The unknown id comes first and is reported to OnInvalidSession; the valid one after it
  // continues the session, so no new cookie is set.
  const std::string again =
      Ask("GET / HTTP/1.1\r\nCookie: NKHTTPSESSIONID=unknown; NKHTTPSESSIONID=" + id + "\r\n\r\n");
  EXPECT_EQ(HeaderOf(again, "Set-Cookie"), "") << "the session goes on";
  EXPECT_EQ(Last().session, session);
  {
    std::lock_guard<std::mutex> hold(invalid_lock);
    EXPECT_EQ(invalid, std::vector<std::string>{"unknown"});
  }

  go_on = false;
  const int handled = SeenCount();
  // Once OnInvalidSession refuses, the request still gets the default answer, but no record is
  // added.
  EXPECT_EQ(Ask("GET / HTTP/1.1\r\nCookie: NKHTTPSESSIONID=gone\r\n\r\n"), kDefaultAnswer);
  EXPECT_EQ(SeenCount(), handled) << "the handler is skipped";

  server.SetActive(false);
  // Only one session ended, so by this point the server had made just one.
  EXPECT_EQ(ended, 1) << "deactivation ends the sessions";
  EXPECT_EQ(server.SessionCleaner(), nullptr);
}

TEST_F(HTTPServerTest, MadeSessionsAndTheCleaner) {
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
  server.SetSessionState(true);
  // The short time-out lets the cleaner end the session soon after it goes idle, which the wait
  // below observes.
  server.SetSessionTimeOut(1);
  server.SetAutoStartSession(true);
  server.OnSessionStart = [&started](TNkHTTPSession*) { ++started; };
  server.OnSessionEnd = [&ended](TNkHTTPSession*) { ++ended; };
  server.OnCreateSession = [this](TNkContext*, std::unique_ptr<TNkHTTPSession>& VHTTPSession) {
    // The session made here supplies the id "made" that the Set-Cookie header carries.
    VHTTPSession = std::make_unique<TNkHTTPSession>(&server.Sessions(), "made", "127.0.0.1");
  };
  Start();
  EXPECT_EQ(HeaderOf(Ask("GET / HTTP/1.1\r\n\r\n"), "Set-Cookie"), "NKHTTPSESSIONID=made; path=/");
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(WaitUntil([&] { return ended == 1; })) << "the idle session is cleaned away";
}

TEST_F(HTTPServerTest, DeactivationWaitsForIdleKeptConnections) {
  server.SetKeepAlive(true);
  std::atomic<int> bodies{0};
  // Called for each request, GETs included, while leaving the stream empty; reaching 4 means the
  // POST's head was read and its body is being awaited.
  server.OnCreatePostStream = [&bodies](TNkContext*, std::unique_ptr<TStream>&) { ++bodies; };
  Start();
  std::vector<std::unique_ptr<RawHTTPClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<RawHTTPClient>(port));
    ASSERT_TRUE(clients.back()->Send("GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
    EXPECT_EQ(HeaderOf(clients.back()->ReadAnswer(), "Connection"), "keep-alive");
  }
  // One more waits in the middle of a body that never comes.
  clients.push_back(std::make_unique<RawHTTPClient>(port));
  ASSERT_TRUE(clients.back()->Send("POST / HTTP/1.1\r\nContent-Length: 2000000000\r\n\r\nab"));
  ASSERT_TRUE(WaitUntil([&] { return bodies == 4; })) << "the last body is being read";
  EXPECT_EQ(disconnects, 0);
  server.SetActive(false);
  // SetActive(false) returns only after all four workers ended, both the idle kept ones and the
  // one blocked in a body.
  EXPECT_EQ(disconnects, 4) << "deactivation returns after the workers ended";
  for (auto& client : clients) {
    EXPECT_TRUE(client->SeesEnd());
  }
}

}  // namespace

// TNkHTTPServer against real clients on loopback: curl and Python's
// http.client (Debian's /usr/bin/python3).
#include "NkHTTPServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "NkTestSupport.h"

namespace {

// A server on 127.0.0.1 that answers with a line naming what it got.
class RealClientTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port; Start reads it back once active. The handler echoes
  // the method, the decoded path, each parameter in brackets and any credentials. For /empty it
  // returns without a body. connections is atomic because the test reads it while the server
  // updates it.
  RealClientTest() {
    server.SetName("Peers");
    TNkSocketHandle* binding = server.Bindings().AddBinding();
    binding->SetIP("127.0.0.1");
    binding->SetPort(0);
    server.OnConnect = [this](TNkContext*) { ++connections; };
    server.OnCommandGet = [](TNkContext*, TNkHTTPRequestInfo* request,
                             TNkHTTPResponseInfo* response) {
      if (request->DocumentPath() == "/empty") {
        return;
      }
      std::string text = request->Method() + " " + request->DocumentPath();
      for (int i = 0; i < request->ParamList().Count(); ++i) {
        text += " [" + request->ParamList()[i] + "]";
      }
      if (request->HasCredentials()) {
        text += " user=" + request->CredentialUser() + " password=" + request->CredentialPassword();
      }
      response->SetContentType("text/plain");
      response->SetBodyText(text + "\n");
    };
  }
  // Stops the server before the handler-captured fixture members are destroyed.
  ~RealClientTest() override { server.SetActive(false); }

  void Start() {
    server.SetActive(true);
    base = "http://127.0.0.1:" + std::to_string(server.Bindings().BindingAt(0)->Port());
  }

  TNkHTTPServer server;
  std::string base;
  std::atomic<int> connections{0};
};

// Percent escapes and '+' are decoded in both path and query. A -d form body lists its parameters
// before the query's. A password containing ':' splits at the first colon only. DELETE gets no
// echo, so curl prints nothing. /empty answers 200 with zero bytes.
TEST_F(RealClientTest, Curl) {
  NK_REQUIRE_PROGRAM(curl, "curl");
  Start();
  const struct {
    std::vector<std::string> options;
    const char* path;
    const char* output;
  } cases[] = {
      {{}, "/a%20b/c.html?x=1&y=two+words", "GET /a b/c.html [x=1] [y=two words]\n"},
      {{"-d", "a=1&b=%26"}, "/form?q=2", "POST /form [a=1] [b=&] [q=2]\n"},
      {{"--user", "me:pass:word"}, "/secret", "GET /secret user=me password=pass:word\n"},
      {{"-X", "DELETE"}, "/other", ""},
      {{"-o", "/dev/null", "-w", "%{http_code} %{size_download}"}, "/empty", "200 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> args{"-s", "--max-time", "20"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(base + c.path);
    const nktest::TProgramRun run = nktest::RunProgram(curl, args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.output);
  }
}

// Four requests on one kept connection. The empty /empty answer must still leave the stream
// aligned for /3, whose echo must follow directly.
TEST_F(RealClientTest, CurlReusesAKeptConnection) {
  NK_REQUIRE_PROGRAM(curl, "curl");
  server.SetKeepAlive(true);
  Start();
  const nktest::TProgramRun run =
      nktest::RunProgram(curl, {"-s", "--max-time", "20", "-H", "Connection: keep-alive",
                                base + "/1", base + "/2", base + "/empty", base + "/3"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "GET /1\nGET /2\nGET /3\n");
  EXPECT_EQ(connections, 1) << "one connection for all four";
}

// The script keeps one connection and sends keep-alive on every request but the last. The HEAD
// answer comes with close and no body, so the client reconnects for /after, which makes two
// connections. The header-less last request is answered with close.
TEST_F(RealClientTest, PythonHttpClient) {
  NK_REQUIRE_PROGRAM(python, "/usr/bin/python3");
  server.SetKeepAlive(true);
  Start();
  nktest::TempDir dir;
  // Each answer on its own line: status, Connection header, body.
  nktest::WriteFile(dir.File("client.py"), R"(import http.client, sys
c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]), timeout=20)
def ask(method, path, body=None, headers={'Connection': 'keep-alive'}):
    c.request(method, path, body=body, headers=headers)
    r = c.getresponse()
    print(r.status, r.getheader('Connection'), repr(r.read().decode()))
ask('GET', '/one?a=1')
ask('GET', '/empty')
ask('POST', '/form', 'k=v', {'Connection': 'keep-alive',
    'Content-Type': 'application/x-www-form-urlencoded'})
ask('HEAD', '/head')
ask('GET', '/after')
ask('GET', '/last', headers={})
)");
  const std::string port = std::to_string(server.Bindings().BindingAt(0)->Port());
  const nktest::TProgramRun run = nktest::RunProgram(python, {dir.File("client.py"), port});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "200 keep-alive 'GET /one [a=1]\\n'\n"
            "200 keep-alive ''\n"
            "200 keep-alive 'POST /form [k=v]\\n'\n"
            "200 close ''\n"
            "200 keep-alive 'GET /after\\n'\n"
            "200 close 'GET /last\\n'\n");
  EXPECT_EQ(connections, 2) << "the HEAD answer closes; the client opens one more";
}

}  // namespace

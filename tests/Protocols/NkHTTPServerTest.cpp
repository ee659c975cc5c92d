// TNkHTTPServer against real clients on loopback: curl and Python's
// http.client (Debian's /usr/bin/python3).
#include "NkHTTPServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "NkTestSupport.h"

namespace {

// The exit status and standard output of a shell command.
struct CommandResult {
  int status = -1;
  std::string output;
};

CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    result.output.append(chunk, got);
  }
  result.status = ::pclose(pipe);
  return result;
}

// A server on 127.0.0.1 that answers with a line naming what it got.
class RealClientTest : public ::testing::Test {
 protected:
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
  ~RealClientTest() override { server.SetActive(false); }

  void Start() {
    server.SetActive(true);
    base = "http://127.0.0.1:" + std::to_string(server.Bindings().BindingAt(0)->Port());
  }

  TNkHTTPServer server;
  std::string base;
  std::atomic<int> connections{0};
};

TEST_F(RealClientTest, Curl) {
  NK_REQUIRE_PROGRAM(curl, "curl");
  Start();
  const std::string get = curl + " -s --max-time 20 ";
  const struct {
    const char* options;
    const char* path;
    const char* output;
  } cases[] = {
      {"", "/a%20b/c.html?x=1&y=two+words", "GET /a b/c.html [x=1] [y=two words]\n"},
      {"-d 'a=1&b=%26'", "/form?q=2", "POST /form [a=1] [b=&] [q=2]\n"},
      {"--user 'me:pass:word'", "/secret", "GET /secret user=me password=pass:word\n"},
      {"-X DELETE", "/other", ""},
      {"-o /dev/null -w '%{http_code} %{size_download}'", "/empty", "200 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const CommandResult result = RunCommand(get + c.options + " '" + base + c.path + "'");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, c.output);
  }
}

TEST_F(RealClientTest, CurlReusesAKeptConnection) {
  NK_REQUIRE_PROGRAM(curl, "curl");
  server.SetKeepAlive(true);
  Start();
  const CommandResult result =
      RunCommand(curl + " -s --max-time 20 -H 'Connection: keep-alive' '" + base + "/1' '" + base +
          "/2' '" + base + "/empty' '" + base + "/3'");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "GET /1\nGET /2\nGET /3\n");
  EXPECT_EQ(connections, 1) << "one connection for all four";
}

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
  const CommandResult result = RunCommand(python + " " + dir.File("client.py") + " " + port + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output,
            "200 keep-alive 'GET /one [a=1]\\n'\n"
            "200 keep-alive ''\n"
            "200 keep-alive 'POST /form [k=v]\\n'\n"
            "200 close ''\n"
            "200 keep-alive 'GET /after\\n'\n"
            "200 close 'GET /last\\n'\n");
  EXPECT_EQ(connections, 2) << "the HEAD answer closes; the client opens one more";
}

}  // namespace

// The confirmation page on the wire: the controller's server on 127.0.0.1
// answers raw requests, and the exact bytes of every answer are checked
// (status line, headers in order, the windows-1254 body), for every method
// the page is served to, any path, with and without a User-Agent, and with
// the port text edited while serving. Runs under the C and the Turkish locale.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "ConfirmationPage.h"
#include "NkHTTPServer.h"
#include "NkTestSupport.h"
#include "PortCheckController.h"

namespace {

// Fixture per locale. SetUp starts the server on a free port and then sets the port text to
// "8080", so every page names "8080" while the server listens on port_.
class PortCheckWireTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    locale_ = std::make_unique<nktest::ScopedLocale>(GetParam());
    // Same rule as the controller tests: the test is skipped when the locale is missing, unless
    // PeersRequired turns that into a failure.
    if (!locale_->Available()) {
      if (nktest::PeersRequired()) {
        FAIL() << GetParam() << " is not installed";
      }
      GTEST_SKIP() << GetParam() << " is not installed";
    }
    ASSERT_TRUE(echo_.Start());
    controller_.SetBindAddress("127.0.0.1");
    controller_.SetEchoServiceURL(echo_.URL());
    controller_.SetPortText("0");
    controller_.btnBaslatClick();
    ASSERT_TRUE(controller_.NkHTTPServer1().Active());
    port_ = controller_.NkHTTPServer1().Bindings().BindingAt(0)->Port();
    // The page names whatever the edit holds now, not the bound port.
    controller_.SetPortText("8080");
  }

  // The complete answer expected for a page with these fields.
  static std::string ExpectedAnswer(const std::string& port_text, const std::string& user_agent) {
    // The expected body comes from the same ConfirmationPageText the server uses. The headers
    // follow in fixed order, including the blank after windows-1254, and Content-Length is the
    // body's byte count.
    const std::string body = ConfirmationPageText(port_text, "127.0.0.1", user_agent);
    return "HTTP/1.1 200 OK\r\n"
           "Connection: close\r\n"
           "Content-Encoding: windows-1254 \r\n"
           "Content-Type: text/html\r\n"
           "Content-Length: " +
           std::to_string(body.size()) +
           "\r\n"
           "Server: NetKit/1.0\r\n"
           "\r\n" +
           body;
  }

  std::unique_ptr<nktest::ScopedLocale> locale_;
  apptest::FakeEchoService echo_;
  TPortCheckController controller_;
  int port_ = 0;
};

TEST_P(PortCheckWireTest, ExactAnswerBytes) {
  // Written out byte for byte rather than with ExpectedAnswer, so a change in the page generator
  // shows up here even when the generator and the answer agree.
  const std::string expected =
      "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Encoding: windows-1254 \r\n"
      "Content-Type: text/html\r\nContent-Length: 415\r\nServer: NetKit/1.0\r\n\r\n"
      "<!doctype html> <html lang=\"tr\"><head>  <meta http-equiv=\"Content-Language\" "
      "content=\"tr\">   <meta http-equiv=\"Content-Type\" content=\"text/html; "
      "charset=windows-1254\"> <meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\">  <title>Port Kontrol</title> </head> <body> <br>Tebrikler.<br> "
      "8080 nolu port eri\xFEimi<br>127.0.0.1 ip adresinden ba\xFE"
      "ar\xFDyla sa\xF0lanm\xFD\xFEt\xFDr.<hr>Mozilla/5.0 (X11)</div> </body></html> ";
  // 385 + "8080" + "127.0.0.1" + "Mozilla/5.0 (X11)" = 385 + 4 + 9 + 17
  EXPECT_EQ(expected,
            apptest::Exchange(port_, "GET / HTTP/1.1\r\nHost: x\r\nUser-Agent: Mozilla/5.0 (X11)\r\n\r\n"));
}

// Every method, path and User-Agent form gets the same 200 answer naming "8080". For HEAD the
// expected answer includes the body as well.
TEST_P(PortCheckWireTest, EveryPageRequestGetsThePage) {
  struct Case {
    const char* name;
    std::string request;
    std::string user_agent;
  } cases[] = {
      {"HEAD", "HEAD / HTTP/1.1\r\nUser-Agent: curl/7.88.1\r\n\r\n", "curl/7.88.1"},
      {"POST", "POST /form HTTP/1.1\r\nUser-Agent: curl/7.88.1\r\nContent-Length: 7\r\n\r\na=1&b=2",
       "curl/7.88.1"},
      {"site icon", "GET /favicon.ico HTTP/1.1\r\nUser-Agent: Chrome\r\n\r\n", "Chrome"},
      {"any path and query", "GET /a/b%20c?x=1&y=<2> HTTP/1.0\r\nUser-Agent: w\r\n\r\n", "w"},
      {"no User-Agent", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", ""},
      {"markup in the User-Agent",
       "GET / HTTP/1.1\r\nUser-Agent: <script>alert(\"&\")</script>\r\n\r\n",
       "<script>alert(\"&\")</script>"},
      {"Turkish bytes in the User-Agent", "GET / HTTP/1.1\r\nUser-Agent: \xFE\xFD\xF0\r\n\r\n",
       "\xFE\xFD\xF0"},
      {"lower-case method and header name", "get / HTTP/1.1\r\nuser-agent: x\r\n\r\n", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = apptest::Exchange(port_, c.request);
    EXPECT_EQ(ExpectedAnswer("8080", c.user_agent), answer);
  }
  // cases[5] is the markup User-Agent. It must appear as entities only, with no raw "<script>"
  // left in the answer.
  const std::string escaped = apptest::Exchange(port_, cases[5].request);
  EXPECT_NE(std::string::npos,
            escaped.find("<hr>&lt;script&gt;alert(&quot;&amp;&quot;)&lt;/script&gt;</div>"));
  EXPECT_EQ(std::string::npos, escaped.find("<script>"));
  // cases[4] has no User-Agent, so nothing stands between "<hr>" and "</div>".
  const std::string no_agent = apptest::Exchange(port_, cases[4].request);
  EXPECT_NE(std::string::npos, no_agent.find("<hr></div> </body></html> "));
}

// Content-Length is the fixed part plus the port text, the address and the escaped User-Agent, all
// in bytes. For example, "a<b&c" escapes to "a&lt;b&amp;c": 3 letters plus 4 plus 5 makes 12. "
// 8080" counts its blank as a fifth byte.
TEST_P(PortCheckWireTest, LengthCountsBytes) {
  struct Case {
    std::string port_text;
    std::string user_agent;
    size_t escaped_agent_length;
  } cases[] = {
      {"8080", "abc", 3},
      {"80", "", 0},
      {" 8080", "a<b&c", 12},
      {"\xFE\xFD", "\xF0\xF0", 2},  // one byte per Turkish letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user_agent);
    controller_.SetPortText(c.port_text);
    const std::string answer = apptest::Exchange(
        port_, "GET / HTTP/1.1\r\nUser-Agent: " + c.user_agent + "\r\n\r\n");
    const size_t length = kConfirmationPageFixedLength + c.port_text.size() +
                          std::string("127.0.0.1").size() + c.escaped_agent_length;
    EXPECT_NE(std::string::npos, answer.find("\r\nContent-Length: " + std::to_string(length) + "\r\n"))
        << answer.substr(0, 200);
    // The body is measured from just after the blank line ending the headers.
    EXPECT_EQ(length, answer.size() - answer.find("\r\n\r\n") - 4);
  }
}

TEST_P(PortCheckWireTest, PortTextEditedWhileServing) {
  // Set on this thread before the editor starts, so the very first visit already finds one of the
  // two values.
  controller_.SetPortText("1111");  // before the first visit, not racing it
  std::atomic<bool> stop{false};
  std::thread editor([&] {
    // The editor flips the text nonstop between a short and a long value. Each answer must match
    // one whole page; a mixed page or a wrong length would match neither.
    for (int i = 0; !stop; ++i) {
      controller_.SetPortText(i % 2 == 0 ? "1111" : "22222222");
    }
  });
  std::vector<std::thread> visitors;
  std::mutex lock;
  std::vector<std::string> answers;
  for (int v = 0; v < 4; ++v) {
    visitors.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        std::string answer = apptest::Exchange(port_, "GET / HTTP/1.1\r\nUser-Agent: v\r\n\r\n");
        std::lock_guard<std::mutex> guard(lock);
        answers.push_back(std::move(answer));
      }
    });
  }
  for (std::thread& visitor : visitors) {
    visitor.join();
  }
  // The editor stops only after all visitors finish, so the edits cover every visit.
  stop = true;
  editor.join();
  // Four visitors make ten exchanges each.
  ASSERT_EQ(40u, answers.size());
  for (const std::string& answer : answers) {
    EXPECT_TRUE(answer == ExpectedAnswer("1111", "v") || answer == ExpectedAnswer("22222222", "v"))
        << answer;
  }
  EXPECT_EQ(port_, controller_.NkHTTPServer1().Bindings().BindingAt(0)->Port())
      << "the server keeps listening on the port it was started on";
}

TEST_P(PortCheckWireTest, VisitsAreReported) {
  // The server started in SetUp is stopped, and serving starts again after OnVisit is set.
  controller_.btnDurdurClick();
  std::mutex lock;
  std::vector<TPortCheckVisit> visits;
  controller_.OnVisit = [&](const TPortCheckVisit& AVisit) {
    std::lock_guard<std::mutex> guard(lock);
    visits.push_back(AVisit);
  };
  controller_.SetPortText("0");
  controller_.btnBaslatClick();
  ASSERT_TRUE(controller_.NkHTTPServer1().Active());
  const int port = controller_.NkHTTPServer1().Bindings().BindingAt(0)->Port();
  apptest::Exchange(port, "POST /x%20y?q=1 HTTP/1.1\r\nUser-Agent: a\x1b]b\r\nContent-Length: 0\r\n\r\n");
  // The lock pairs with the one taken inside OnVisit.
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(1u, visits.size());
  EXPECT_EQ("127.0.0.1", visits[0].remote_ip);
  EXPECT_EQ("POST", visits[0].method);
  // The reported path is percent-decoded with the query dropped, while the User-Agent keeps its
  // raw escape byte; VisitLine escapes it when printing.
  EXPECT_EQ("/x y", visits[0].path);
  EXPECT_EQ("a\x1b]b", visits[0].user_agent);
}

// Every TEST_P in this suite runs under both locales.
INSTANTIATE_TEST_SUITE_P(Locales, PortCheckWireTest,
                         ::testing::Values("C", nktest::kTurkishLocale));

}  // namespace

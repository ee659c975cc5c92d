// A real browser: headless chromium loads the confirmation page from the
// terminal mode and must show its Turkish letters correctly, which it does
// only when it honours the page's windows-1254 charset.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "AppTestSupport.h"
#include "NkPeers.h"
#include "NkTestSupport.h"

namespace {

using namespace std::chrono_literals;

TEST(BrowserTest, ChromiumShowsTheTurkishPage) {
  NK_REQUIRE_PROGRAM(chromium, "chromium");
  nktest::TempDir dir;
  apptest::FakeEchoService echo;
  ASSERT_TRUE(echo.Start());
  // The tool gets its own free port, and its internet address comes from the fake echo service
  // given by --echo-url.
  const int port = nktest::FreeLoopbackPort();
  apptest::ChildProcess tool;
  ASSERT_TRUE(tool.Start({PORTKONTROL_BINARY, "--terminal", "--bind", "127.0.0.1", "--port",
                          std::to_string(port), "--echo-url", echo.URL()},
                         {}, dir.File("tool.out"), dir.File("tool.err")));
  // This output line is taken as the sign that the tool is ready before the browser connects; on
  // timeout the tool's error output is shown.
  ASSERT_TRUE(nktest::WaitUntil(
      [&] { return nktest::ReadFile(dir.File("tool.out")).find("İnternet") != std::string::npos; },
      30s))
      << nktest::ReadFile(dir.File("tool.err"));

  apptest::ChildProcess browser;
  // HOME and the XDG folders point into the temporary folder, so the browser's profile, config and
  // cache stay there. --dump-dom prints the loaded page, which lands in dom.html.
  ASSERT_TRUE(browser.Start(
      {chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       "--user-data-dir=" + dir.File("profile"), "--dump-dom",
       "http://127.0.0.1:" + std::to_string(port) + "/"},
      {"HOME=" + dir.Path(), "XDG_CONFIG_HOME=" + dir.File("config"),
       "XDG_CACHE_HOME=" + dir.File("cache")},
      dir.File("dom.html"), dir.File("chromium.err")));
  // A browser ended by a signal would report 128 plus that signal, not 0.
  ASSERT_EQ(0, browser.WaitExit(60s)) << nktest::ReadFile(dir.File("chromium.err"));

  const std::string dom = nktest::ReadFile(dir.File("dom.html"));
  EXPECT_NE(std::string::npos, dom.find("Tebrikler.")) << dom;
  EXPECT_NE(std::string::npos, dom.find(" nolu port erişimi")) << dom;
  EXPECT_NE(std::string::npos, dom.find("127.0.0.1 ip adresinden başarıyla sağlanmıştır.")) << dom;
  EXPECT_NE(std::string::npos, dom.find("HeadlessChrome")) << "the browser's User-Agent is shown";

  // SIGTERM must end the tool with status 0, and its output must then hold the GET line of the
  // browser's request.
  tool.Signal(SIGTERM);
  EXPECT_EQ(0, tool.WaitExit(10s)) << nktest::ReadFile(dir.File("tool.err"));
  EXPECT_NE(std::string::npos, nktest::ReadFile(dir.File("tool.out")).find(" GET / \""));
}

}  // namespace

/*
 * Pins ConfirmationPageText to exact bytes. It checks that the length is
 * kConfirmationPageFixedLength plus the escaped port, the raw address and the escaped agent. It
 * also checks that HtmlEscape rewrites only &, <, > and the double quote, so visitor text cannot
 * become markup.
 */
#include "ConfirmationPage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kHead =
    "<!doctype html> <html lang=\"tr\"><head>  <meta http-equiv=\"Content-Language\" "
    "content=\"tr\">   <meta http-equiv=\"Content-Type\" content=\"text/html; "
    "charset=windows-1254\"> <meta name=\"viewport\" content=\"width=device-width, "
    "initial-scale=1\">  <title>Port Kontrol</title> </head> <body> <br>Tebrikler.<br> ";

TEST(ConfirmationPageTest, ExactBytes) {
  const std::string expected =
      kHead +
      "8080 nolu port eri\xFEimi<br>203.0.113.9 ip adresinden ba\xFE"
      "ar\xFDyla sa\xF0lanm\xFD\xFEt\xFDr.<hr>Mozilla/5.0 (X11)</div> </body></html> ";
  EXPECT_EQ(expected, ConfirmationPageText("8080", "203.0.113.9", "Mozilla/5.0 (X11)"));
  EXPECT_EQ(299u, kHead.size());
}

TEST(ConfirmationPageTest, LengthIsTheFixedPartPlusTheThreeFields) {
  struct Case {
    const char* port;
    const char* ip;
    const char* agent;
    size_t variable_length;  // escaped port + address + escaped agent
  } cases[] = {
      {"80", "127.0.0.1", "curl/7.88.1", 2 + 9 + 11},
      {"", "", "", 0},
      {" 8080", "10.0.0.1", "a<b&c>\"d", 5 + 8 + 23},
      {"<i>", "::1", "", 9 + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent);
    EXPECT_EQ(kConfirmationPageFixedLength + c.variable_length,
              ConfirmationPageText(c.port, c.ip, c.agent).size());
  }
}

TEST(ConfirmationPageTest, VisitorTextCannotBecomeMarkup) {
  const std::string page =
      ConfirmationPageText("80<b>", "127.0.0.1", "<script>alert(\"x\")</script> & more");
  EXPECT_NE(std::string::npos,
            page.find("<hr>&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; more</div>"));
  EXPECT_NE(std::string::npos, page.find("<br> 80&lt;b&gt; nolu port"));
  EXPECT_EQ(std::string::npos, page.find("<script>"));
}

TEST(ConfirmationPageTest, HtmlEscapeChangesOnlyTheFourCharacters) {
  EXPECT_EQ("&amp;&lt;&gt;&quot;'\xFE\x01 x", HtmlEscape("&<>\"'\xFE\x01 x"));
  // Escaping is not idempotent: an existing entity has its & escaped again.
  EXPECT_EQ("&amp;amp;", HtmlEscape("&amp;"));
  EXPECT_EQ("", HtmlEscape(""));
}

}  // namespace

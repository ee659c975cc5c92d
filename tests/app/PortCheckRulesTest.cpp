// The controller's rules that need no server: reading the port text, the
// activation error text, the command line and the terminal's visit lines.
#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "NkException.h"
#include "NkTestSupport.h"
#include "PortCheckController.h"
#include "TerminalMode.h"

namespace {

// Any text that does not read entirely as a number binds port 80. Hex may be written with "$", "x"
// or "0x", and values are 32-bit. For example, "$1F90" is 8080, "$FFFFFFFF" reads as -1, and
// "2147483648" is one past INT_MAX, so it becomes 80.
TEST(PortCheckRulesTest, BindingPortOf) {
  struct Case {
    const char* text;
    int port;
  } cases[] = {
      {"80", 80},
      {"8080", 8080},
      {"  8080", 8080},          // leading blanks are skipped
      {"8080 ", 80},             // a trailing blank is not
      {"\t8080", 80},            // only blanks count as blanks
      {"080", 80},
      {"0", 0},
      {"+443", 443},
      {"-1", -1},                // no range check here
      {"70000", 70000},
      {"$1F90", 8080},
      {"x1f90", 8080},
      {"X1F90", 8080},
      {"0x1F90", 8080},
      {"0X1f90", 8080},
      {"-$10", -16},
      {"$FFFFFFFF", -1},         // a 32-bit pattern
      {"$000000001F90", 8080},   // leading zeros do not count against the width
      {"$100000000", 80},        // more than 32 bits
      {"2147483647", INT_MAX},
      {"2147483648", 80},
      {"-2147483648", INT_MIN},
      {"-2147483649", 80},
      {"99999999999999999999", 80},
      {"", 80},
      {" ", 80},
      {"abc", 80},
      {"$", 80},
      {"0x", 80},
      {"+", 80},
      {"- 5", 80},
      {"$G", 80},
      {"12a", 80},
      {"1 2", 80},
      {"\xD9\xA1", 80},          // a non-ASCII digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    // Each case is traced by its text, so a failing row names itself.
    EXPECT_EQ(c.port, BindingPortOf(c.text));
  }
}

// The text is the class name, a blank, CRLF and the quoted message, ending with a period.
TEST(PortCheckRulesTest, ActivationErrorTextNamesClassAndMessage) {
  const ENkCouldNotBindSocket error("Could not bind socket. Address and port are already in use.");
  EXPECT_EQ(
      "Hata Kodu : ENkCouldNotBindSocket \r\nA\xE7\xFDklama :\"Could not bind socket. Address "
      "and port are already in use.\".",
      ActivationErrorText(error));
  // Placeholders in the message are taken as text, not as format.
  EXPECT_EQ("Hata Kodu : runtime_error \r\nA\xE7\xFDklama :\"100% %s\".",
            ActivationErrorText(std::runtime_error("100% %s")));
  // Under the Turkish locale, where letter case rules differ, the class name must still come out
  // unchanged.
  nktest::ScopedLocale turkish(nktest::kTurkishLocale);
  EXPECT_EQ("ENkCouldNotBindSocket", ExceptionClassName(error));
}

// An option takes the next argument verbatim even when it looks like an option, so "--port --help"
// sets port text "--help". "--name=value" is accepted too. Defaults are port text "80", an empty
// bind address and kDefaultEchoServiceURL. A missing value, an unknown option or a bare argument
// fails with an error.
TEST(PortCheckRulesTest, CommandLine) {
  struct Case {
    std::vector<const char*> arguments;
    bool ok;
    TPortCheckOptions expected;
  } cases[] = {
      {{}, true, {}},
      {{"--terminal", "--port", " 8080", "--bind", "127.0.0.1", "--echo-url", "http://127.0.0.1:1/"},
       true,
       {true, false, false, " 8080", "127.0.0.1", "http://127.0.0.1:1/"}},
      {{"--port=-5", "--bind=::1"}, true, {false, false, false, "-5", "::1", kDefaultEchoServiceURL}},
      {{"--port", "--help"}, true, {false, false, false, "--help", "", kDefaultEchoServiceURL}},
      {{"--port", ""}, true, {false, false, false, "", "", kDefaultEchoServiceURL}},
      {{"--help"}, true, {false, true, false, "80", "", kDefaultEchoServiceURL}},
      {{"--version"}, true, {false, false, true, "80", "", kDefaultEchoServiceURL}},
      {{"--port"}, false, {}},
      {{"--portx=1"}, false, {}},
      {{"8080"}, false, {}},
  };
  for (const Case& c : cases) {
    // The parser receives a full argv, so a program name is put first.
    std::vector<const char*> argv = {"portkontrol"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
    TPortCheckOptions options;
    std::string error;
    // ASSERT stops the case loop when success or failure differs, before fields of an unfilled
    // options object are compared.
    ASSERT_EQ(c.ok, ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options, error));
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(c.expected.terminal, options.terminal);
    EXPECT_EQ(c.expected.help, options.help);
    EXPECT_EQ(c.expected.version, options.version);
    EXPECT_EQ(c.expected.port_text, options.port_text);
    EXPECT_EQ(c.expected.bind_address, options.bind_address);
    EXPECT_EQ(c.expected.echo_url, options.echo_url);
  }
}

TEST(PortCheckRulesTest, VisitLinesCannotSteerTheTerminal) {
  EXPECT_EQ("plain text 1.0", TerminalSafe("plain text 1.0"));
  // Control bytes become \xHH with upper-case hex, so "\x1b[2J" turns into the text "\\x1B[2J".
  EXPECT_EQ("\\x1B[2J\\x07", TerminalSafe("\x1b[2J\x07"));
  // CR, LF, DEL and every byte from 0x80 up become \xHH, while quote and backslash get a
  // backslash.
  EXPECT_EQ("a\\x0D\\x0Ab\\\"c\\\\d\\x7F\\xC3\\xA7\\x9B", TerminalSafe("a\r\nb\"c\\d\x7f\xc3\xa7\x9b"));

  const TPortCheckVisit visit{"127.0.0.1", "GET", "/a b\x1b]0;x\x07", "Mozilla \"5\""};
  // Time 0 gives a date that depends on the time zone, so only the length of the time prefix is
  // checked, not its value.
  const std::string line = VisitLine(visit, std::time_t{0});
  const std::string tail = " 127.0.0.1 GET /a b\\x1B]0;x\\x07 \"Mozilla \\\"5\\\"\"";
  ASSERT_GE(line.size(), tail.size());
  // After the time come the address, the method, the escaped path and the escaped User-Agent in
  // quotes, each preceded by a blank.
  EXPECT_EQ(tail, line.substr(line.size() - tail.size()));
  EXPECT_EQ(19u, line.size() - tail.size()) << "a local time of the form 1970-01-01 00:00:00";
}

}  // namespace

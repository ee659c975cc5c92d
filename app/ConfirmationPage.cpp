/*
 * Builds the confirmation page from fixed byte pieces, placing the port text, the peer address and
 * the user agent between them. It also HTML-escapes text supplied by the visitor. EscapedLength
 * predicts exactly what AppendEscaped writes, so the reserve in ConfirmationPageText is the page's
 * final size.
 */
#include "ConfirmationPage.h"

namespace {

constexpr std::string_view kHead =
    "<!doctype html> <html lang=\"tr\"><head>  <meta http-equiv=\"Content-Language\" "
    "content=\"tr\">   <meta http-equiv=\"Content-Type\" content=\"text/html; "
    "charset=windows-1254\"> <meta name=\"viewport\" content=\"width=device-width, "
    "initial-scale=1\">  <title>Port Kontrol</title> </head> <body> <br>Tebrikler.<br> ";
constexpr std::string_view kAfterPort = " nolu port eri\xFEimi<br>";
constexpr std::string_view kAfterAddress = " ip adresinden ba\xFE" "ar\xFDyla sa\xF0lanm\xFD\xFEt\xFDr.";
constexpr std::string_view kRule = "<hr>";
constexpr std::string_view kTail = "</div> </body></html> ";

// These asserts tie the pieces to kConfirmationPageFixedLength: 299 + 22 + 38 + 4 + 22 = 385, so
// editing any piece fails the build until the header constant is updated.
static_assert(kHead.size() == 299);
static_assert(kAfterPort.size() == 22);
static_assert(kAfterAddress.size() == 38);
static_assert(kTail.size() == 22);
static_assert(kHead.size() + kAfterPort.size() + kAfterAddress.size() + kRule.size() +
                  kTail.size() ==
              kConfirmationPageFixedLength);

// An empty view means the byte needs no reference and is copied unchanged.
std::string_view ReferenceOf(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    default:
      return {};
  }
}

// Each escaped byte adds its reference's length minus the one byte it replaces. For example, "a<b"
// gives 3 + 3 = 6, the length of "a&lt;b".
size_t EscapedLength(std::string_view text) {
  size_t length = text.size();
  for (char c : text) {
    const std::string_view reference = ReferenceOf(c);
    if (!reference.empty()) {
      length += reference.size() - 1;
    }
  }
  return length;
}

void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    const std::string_view reference = ReferenceOf(c);
    if (reference.empty()) {
      out += c;
    } else {
      out += reference;
    }
  }
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(EscapedLength(text));
  AppendEscaped(out, text);
  return out;
}

std::string ConfirmationPageText(std::string_view port_text, std::string_view peer_ip,
                                 std::string_view user_agent) {
  std::string page;
  page.reserve(kConfirmationPageFixedLength + EscapedLength(port_text) + peer_ip.size() +
               EscapedLength(user_agent));
  page += kHead;
  AppendEscaped(page, port_text);
  page += kAfterPort;
  // The peer address is appended as is and counted by its plain size in the reserve.
  page += peer_ip;
  page += kAfterAddress;
  page += kRule;
  AppendEscaped(page, user_agent);
  page += kTail;
  return page;
}

// The confirmation page that every HEAD, GET and POST request to the port
// check gets: a short Turkish HTML page in windows-1254 naming the port, the
// visitor's address and the visitor's browser identification. Pure
// functions, called on the HTTP server's worker threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The value of the answer's "Content-Encoding" field, with its trailing blank.
inline constexpr char kConfirmationPageEncoding[] = "windows-1254 ";
// The bytes of the page apart from the port, the address and the escaped
// user agent.
inline constexpr size_t kConfirmationPageFixedLength = 385;

// `text` with each "&", "<", ">" and double quote replaced by its HTML
// character reference; every other byte unchanged.
std::string HtmlEscape(std::string_view text);

// The page for a visitor from `peer_ip` sending `user_agent`, naming
// `port_text` (the port edit's text). The port text and the user agent are
// HTML-escaped; built in one allocation.
std::string ConfirmationPageText(std::string_view port_text, std::string_view peer_ip,
                                 std::string_view user_agent);

// URL texts split into their parts (protocol, user information, host, port,
// directory path, document, query, fragment) and put back together. Parsing
// is lenient and never fails; only rebuilding a URL without a protocol or a
// host raises. Nothing is percent-encoded on the way out: the parts go back
// as written (after back-slashes have become slashes). A TNkURI is a plain
// value owned by its user and used by one thread at a time; the free
// functions are re-entrant. Text positions are 1-based, 0 meaning absent.
#pragma once

#include <string>

#include "NkStack.h"

// The optional parts of a rebuilt URL, combined with "|".
enum TNkURIOptionalField : unsigned {
  IncludeUserInfo = 1u << 0,  // user name and password before "@"
  IncludeFragment = 1u << 1,  // "#" and the fragment
};
using TNkURIOptionalFields = unsigned;

class TNkURI {
 public:
  // Parses `uri` when it is not empty; otherwise every part is empty and
  // IPVersion is Nk_IPv4.
  explicit TNkURI(const std::string& uri = std::string());
  TNkURI(const TNkURI&) = default;
  TNkURI& operator=(const TNkURI&) = default;

  // Replaces every part by the parts of `uri` and stores it as the text
  // (with back-slashes turned into slashes). Never fails.
  void Parse(const std::string& uri);
  // The URL rebuilt from the parts: protocol "://" [user [":" password] "@"]
  // host [":" port] path document params ["#" fragment], the bracketed parts
  // only when asked for in `parts` (and not empty); a port of exactly "80"
  // is left out. An IPv6 host is written without brackets. Raises
  // ENkURIException "Protocol field is empty" or "Host field is empty".
  std::string Compose(TNkURIOptionalFields parts = 0) const;

  // Stores the full composed form (with user information and fragment) as
  // the text and returns the URL without user information and fragment.
  // Raises as Compose.
  std::string Text();
  // Same as Parse.
  void SetText(const std::string& uri) { Parse(uri); }
  // The text last parsed (slashes for back-slashes) or last stored by Text().
  const std::string& StoredText() const { return text_; }

  // Percent escapes removed: "%" and up to two hexadecimal digits become
  // the character with that code; an unreadable escape vanishes. "+" stays.
  static std::string DecodeURL(const std::string& text);

  // The parts, all freely readable and writable.
  // Last path segment: the text after the final "/" before the query.
  const std::string& Document() const { return document_; }
  void SetDocument(std::string value) { document_ = std::move(value); }
  // Scheme as written, without "://".
  const std::string& Protocol() const { return protocol_; }
  void SetProtocol(std::string value) { protocol_ = std::move(value); }
  // Port text as written after the host, without ":" (digits not required).
  const std::string& Port() const { return port_; }
  void SetPort(std::string value) { port_ = std::move(value); }
  // Directory part up to and including its last "/"; begins with "/" for a
  // URL with "://".
  const std::string& Path() const { return path_; }
  void SetPath(std::string value) { path_ = std::move(value); }
  // Host name or address; a bracketed IPv6 literal without its brackets.
  const std::string& Host() const { return host_; }
  void SetHost(std::string value) { host_ = std::move(value); }
  // Text after "#", without it.
  const std::string& Fragment() const { return fragment_; }
  void SetFragment(std::string value) { fragment_ = std::move(value); }
  const std::string& Username() const { return username_; }
  void SetUsername(std::string value) { username_ = std::move(value); }
  const std::string& Password() const { return password_; }
  void SetPassword(std::string value) { password_ = std::move(value); }
  // The query with its leading "?" (or "=" for a query without "?").
  const std::string& Params() const { return params_; }
  void SetParams(std::string value) { params_ = std::move(value); }
  // Nk_IPv6 when the host was written in brackets.
  TNkIPVersion IPVersion() const { return ip_version_; }
  void SetIPVersion(TNkIPVersion value) { ip_version_ = value; }

 private:
  std::string document_;
  std::string protocol_;
  std::string text_;
  std::string port_;
  std::string path_;
  std::string host_;
  std::string fragment_;
  std::string username_;
  std::string password_;
  std::string params_;
  TNkIPVersion ip_version_ = Nk_IPv4;
};

// `path` resolved against the directory path `base`: an absolute `path`
// (one that begins with `delimiter`) is returned unchanged; otherwise both
// are joined, runs of delimiters collapse into one, and each ".." removes the
// segment before it ("." segments stay). The trailing delimiter is kept when
// `path` ends with one or is empty.
std::string MergePath(const std::string& base, const std::string& path,
                      const std::string& delimiter = "/");

// The 1-based position of the last occurrence of `needle` in `haystack`
// that begins at or before `start` (-1: the end of the haystack), comparing
// without regard to ASCII case; 0 if none.
int SearchTextBackward(const std::string& needle, const std::string& haystack, int start = -1);

/*
 * Parse splits a URL text from left to right over a working copy. It takes the protocol before
 * "://", cuts the authority at the first "/" into user information, host and port, and divides the
 * rest into directory, document, query and fragment, using the 1-based positions from SearchText
 * and SearchTextBackward. Compose and Text join the stored parts back without encoding, DecodeURL
 * removes percent escapes, and MergePath resolves a relative path against a base directory.
 */
#include "NkURI.h"

#include <algorithm>
#include <string_view>

#include "NkException.h"
#include "NkGlobal.h"
#include "NkResourceStrings.h"

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// The code of an escape's digits, read as the trimmed text "$" + digits is
// read as a number: one or two hexadecimal digits, trailing characters with
// codes 0 to 32 ignored. -1 when they are not readable.
int EscapeCode(std::string_view digits) {
  while (!digits.empty() && NkSys::IsTrimmed(digits.back())) {
    digits.remove_suffix(1);
  }
  // An escape with no digits left, such as a "%" at the end of the text, yields -1.
  if (digits.empty()) {
    return -1;
  }
  int code = 0;
  for (char c : digits) {
    const int digit = HexDigitValue(c);
    if (digit < 0) {
      return -1;
    }
    code = code * 16 + digit;
  }
  return code;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TNkURI::TNkURI(const std::string& uri) {
  if (!uri.empty()) {
    Parse(uri);
  }
}

void TNkURI::Parse(const std::string& uri) {
  // The system's code page has no multi-byte characters, so every
  // back-slash byte is a back-slash.
  text_ = uri;
  std::replace(text_.begin(), text_.end(), '\\', '/');
  std::string rest = text_;
  document_.clear();
  protocol_.clear();
  port_.clear();
  path_.clear();
  host_.clear();
  fragment_.clear();
  username_.clear();
  password_.clear();
  params_.clear();
  ip_version_ = Nk_IPv4;

  const int scheme_end = SearchText("://", rest);
  const bool has_authority = scheme_end > 0;
  if (has_authority) {
    protocol_ = rest.substr(0, scheme_end - 1);
    rest.erase(0, scheme_end + 2);
    std::string authority = CutToken(rest, "/");

    std::string user_info;
    const int at = SearchText("@", authority);
    // With "u:p@h:81", at is 4: user_info becomes "u:p", and the erase drops everything through
    // the "@", leaving "h:81".
    if (at > 0) {
      user_info = authority.substr(0, at - 1);
      authority.erase(0, at);
    }
    // User information with an empty name, such as ":p", sets neither the user name nor the
    // password.
    username_ = CutToken(user_info, ":");
    if (!username_.empty()) {
      password_ = user_info;
    }

    // A host counts as bracketed only when a "[" comes before a "]". For "[::1]:8080" the host
    // becomes "::1", the ":" after the bracket is dropped, and the port is "8080".
    const int open = SearchText("[", authority);
    if (open > 0 && SearchText("]", authority) > open) {
      host_ = CutToken(authority, "]");
      CutToken(host_, "[");
      CutToken(authority, ":");
      ip_version_ = Nk_IPv6;
    } else {
      host_ = CutToken(authority, ":");
    }
    port_ = authority;
  }

  // Directory, document and query: the directory ends at the last "/"
  // before the query, which begins at the first "?" (or, without one, at
  // the first "=").
  int query = SearchText("?", rest);
  if (query == 0) {
    query = SearchText("=", rest);
  }
  const std::string::size_type last_slash = rest.rfind('/');
  // A 1-based position of the "/" equals the 0-based count of characters up to and including it,
  // and so does rfind plus one. For "a/b/c.htm?x=1", query is 10 and slash is 4, so path_ becomes
  // "/a/b/", document_ "c.htm" and params_ "?x=1". With no "/" the directory is empty.
  const int slash = query > 0 ? SearchTextBackward("/", rest, query)
                    : last_slash == std::string::npos ? 0
                                                       : static_cast<int>(last_slash) + 1;
  path_ = (has_authority ? "/" : "") + rest.substr(0, slash);
  if (query > 0) {
    document_ = rest.substr(0, query - 1);
    params_ = rest.substr(query - 1);
  } else {
    document_ = rest;
  }
  document_.erase(0, slash);
  // Only a URL with "://" looks for "#" in the document. Otherwise, or when the document held no
  // "#", the fragment is split off the query instead.
  if (has_authority) {
    fragment_ = document_;
    document_ = CutToken(fragment_, "#");
  }
  if (fragment_.empty()) {
    fragment_ = params_;
    params_ = CutToken(fragment_, "#");
  }
}

std::string TNkURI::Compose(TNkURIOptionalFields parts) const {
  // The protocol is checked before the host, so a URL missing both raises the protocol error.
  if (protocol_.empty()) {
    ENkURIException::Throw(NkText::kURIProtocolEmpty);
  }
  std::string result = protocol_ + "://";
  if (!username_.empty() && (parts & IncludeUserInfo) != 0) {
    result += username_;
    if (!password_.empty()) {
      result += ':' + password_;
    }
    result += '@';
  }
  if (host_.empty()) {
    ENkURIException::Throw(NkText::kURIHostEmpty);
  }
  result += host_;
  // The port is dropped whenever it is exactly "80", whatever the protocol.
  if (!port_.empty() && port_ != "80") {
    result += ':' + port_;
  }
  result += path_ + document_ + params_;
  if (!fragment_.empty() && (parts & IncludeFragment) != 0) {
    result += '#' + fragment_;
  }
  return result;
}

std::string TNkURI::Text() {
  // If the first Compose raises, text_ is never assigned and keeps its earlier value.
  text_ = Compose(IncludeUserInfo | IncludeFragment);
  return Compose();
}

std::string TNkURI::DecodeURL(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  std::string::size_type i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      result += text[i];
      ++i;
      continue;
    }
    // Up to two characters after "%" are taken and always skipped, even when unreadable. So "%zz"
    // vanishes, "%20" gives a blank, and a "%4" at the end of the text gives code 4.
    const std::string_view digits = std::string_view(text).substr(i + 1, 2);
    i += 1 + digits.size();
    const int code = EscapeCode(digits);
    if (code >= 0) {
      result += static_cast<char>(code);
    }
  }
  return result;
}

std::string MergePath(const std::string& base, const std::string& path,
                      const std::string& delimiter) {
  if (delimiter.empty() || path.compare(0, delimiter.size(), delimiter) == 0) {
    return path;
  }
  const bool keep_trailing = path.empty() || EndsWith(path, delimiter);
  std::string work = base;
  if (!work.empty() && !EndsWith(work, delimiter)) {
    work += delimiter;
  }
  work += path;

  // For base "/a/b" and path "../c", work is "/a/b/../c". The result grows to "/a/b/"; the ".."
  // cuts it back to "/a/"; the next "/" is not doubled; the result ends as "/a/c".
  std::string result;
  std::string::size_type i = 0;
  while (i < work.size()) {
    if (work.compare(i, delimiter.size(), delimiter) == 0) {
      if (i == 0) {
        result = delimiter;
      } else if (!EndsWith(result, delimiter)) {
        result += delimiter;
      }
      i += delimiter.size();
    } else if (work[i] == '.' && EndsWith(result, delimiter) && work.compare(i, 2, "..") == 0) {
      // ".." removes the segment before it.
      result.resize(result.size() - delimiter.size());
      while (!result.empty() && !EndsWith(result, delimiter)) {
        result.pop_back();
      }
      i += 2;
    } else {
      result += work[i];
      ++i;
    }
  }
  // A result that is only the delimiter is returned whole, so it is never trimmed to empty.
  if (result == delimiter) {
    return result;
  }
  if (!keep_trailing && EndsWith(result, delimiter)) {
    result.resize(result.size() - delimiter.size());
  }
  return result;
}

int SearchTextBackward(const std::string& needle, const std::string& haystack, int start) {
  const int needle_length = static_cast<int>(needle.size());
  // last is the highest 1-based start at which the needle still fits. Searching "/" in "a/b/c"
  // from the end checks positions 5 and then 4, and returns 4.
  const int last = static_cast<int>(haystack.size()) - needle_length + 1;
  if (start == -1) {
    start = static_cast<int>(haystack.size());
  }
  if (start > last) {
    start = last;
  }
  for (int i = start; i >= 1; --i) {
    if (SameTextLocale(haystack.substr(i - 1, needle.size()), needle)) {
      return i;
    }
  }
  return 0;
}

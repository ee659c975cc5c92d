/*
 * Implements the header field holders behind the HTTP client: entity fields shared by requests and
 * responses, request and response fields on top of them, and the proxy settings. Each class moves
 * data between its typed fields and a TNkHeaderList. ReadFromLines parses the stored lines into
 * fields. WriteToLines clears the lines and rebuilds them from the fields, and derived classes
 * call the base version first, so their lines follow the entity lines. Authorization lines come
 * from an authenticator held by the request or the proxy info, made as a basic one on first use
 * when the basic flag is set.
 */
#include "NkHTTPHeaderInfo.h"

#include "NkGlobal.h"
#include "NkGlobalProtocols.h"

namespace {

constexpr char kDefaultAccept[] = "text/html, */*";
constexpr char kDefaultUserAgent[] = "Mozilla/3.0 (compatible; NetKit Library)";

std::string IntText(int64_t value) { return NkSys::IntText(value); }

// Stores the header only when it has a value.
void StoreIfSet(TNkHeaderList& lines, const std::string& name, const std::string& value) {
  // An empty value counts as not set, so no header with an empty value is ever stored through this
  // helper.
  if (!value.empty()) {
    lines.StoreValue(name, value);
  }
}

// Stores the authorization line `header` into `target`: from `authenticator`
// when there is one; otherwise, with `basic`, from a basic authenticator made
// from the credentials and kept in `authenticator` for later writes.
void StoreAuthorization(std::unique_ptr<TNkAuthentication>& authenticator, bool basic,
                        const std::string& username, const std::string& password,
                        const std::string& header, TNkHeaderList& target) {
  // The username and password are read only when the authenticator is made. From then on the
  // authenticator alone supplies the value, until it is replaced or dropped.
  if (!authenticator) {
    if (!basic) {
      return;
    }
    authenticator = std::make_unique<TNkBasicAuthentication>();
    authenticator->SetUsername(username);
    authenticator->SetPassword(password);
  }
  // An authenticator with an empty value writes no line.
  StoreIfSet(target, header, authenticator->AuthorizationValue());
}

}  // namespace

// ---- TNkEntityHeaderInfo -------------------------------------------------------

TNkEntityHeaderInfo::TNkEntityHeaderInfo()
    : header_lines_(std::make_unique<TNkHeaderList>()),
      custom_headers_(std::make_unique<TNkHeaderList>()) {
  header_lines_->SetFoldWidth(1024);
  ResetFields();
}

TNkEntityHeaderInfo::~TNkEntityHeaderInfo() = default;

// A negative value marks the length as unknown. For example, -1 stores -1 and sets the known flag
// to false, while 0 counts as a known empty body.
void TNkEntityHeaderInfo::SetContentLength(int64_t value) {
  content_length_ = value;
  content_length_known_ = value >= 0;
}

void TNkEntityHeaderInfo::ResetFields() {
  header_lines_->Clear();
  connection_.clear();
  content_encoding_.clear();
  content_language_.clear();
  content_length_ = -1;
  content_range_end_ = 0;
  content_range_start_ = 0;
  content_range_instance_length_ = 0;
  content_type_.clear();
  content_version_.clear();
  date_ = 0;
  expires_ = 0;
  last_modified_ = 0;
}

// Clears only the entity fields. Derived Reset methods call this first and then their own
// ResetFields, which their constructors also call directly.
void TNkEntityHeaderInfo::Reset() { ResetFields(); }

// Every field is overwritten from the lines, so a header that is missing yields an empty string,
// -1 or 0 rather than keeping an earlier value.
void TNkEntityHeaderInfo::ReadFromLines() {
  const TNkHeaderList& lines = *header_lines_;
  connection_ = lines.HeaderValue("Connection");
  content_version_ = lines.HeaderValue("Content-Version");
  content_encoding_ = lines.HeaderValue("Content-Encoding");
  content_language_ = lines.HeaderValue("Content-Language");
  content_type_ = lines.HeaderValue("Content-Type");
  // A 32-bit reading: lengths above 2147483647 count as not given.
  content_length_ = NkSys::ParseIntDef(lines.HeaderValue("Content-Length"), -1);
  content_length_known_ = content_length_ >= 0;

  content_range_start_ = 0;
  content_range_end_ = 0;
  content_range_instance_length_ = 0;
  // For example, "bytes 0-499/1234" loses the unit "bytes", which leaves range "0-499" and
  // instance length "1234". Cutting at "-" then gives start 0, and "499" remains as the end. Parts
  // that do not read as numbers become 0.
  std::string range_header = lines.HeaderValue("Content-Range");
  if (!range_header.empty()) {
    CutToken(range_header, " ");  // the unit
    std::string range = CutToken(range_header, "/");
    const std::string instance_length = CutToken(range_header, " ");
    const std::string start = CutToken(range, "-");
    content_range_start_ = NkSys::ParseInt64Def(start, 0);
    content_range_end_ = NkSys::ParseInt64Def(range, 0);
    content_range_instance_length_ = NkSys::ParseInt64Def(instance_length, 0);
  }

  // The dates are converted to local time, so they match the date values WriteToLines formats
  // back.
  date_ = LocalTimeFromHttpDate(lines.HeaderValue("Date"));
  last_modified_ = LocalTimeFromHttpDate(lines.HeaderValue("Last-Modified"));

  // A number of seconds from now, or a date.
  const std::string expires = lines.HeaderValue("Expires");
  // Any Expires text that does not read as an integer is parsed as an HTTP date instead.
  const int seconds = NkSys::ParseIntDef(expires, -1);
  expires_ = seconds != -1 ? NkSys::Now() + seconds / kSecondsPerDay
                           : LocalTimeFromHttpDate(expires);

  pragma_ = lines.HeaderValue("Pragma");
}

// The lines are rebuilt from scratch, so lines added directly since the last write are lost.
// Values that must survive go into the fields or the custom headers.
void TNkEntityHeaderInfo::WriteToLines() {
  TNkHeaderList& lines = *header_lines_;
  lines.Clear();
  StoreIfSet(lines, "Connection", connection_);
  StoreIfSet(lines, "Content-Version", content_version_);
  StoreIfSet(lines, "Content-Encoding", content_encoding_);
  StoreIfSet(lines, "Content-Language", content_language_);
  StoreIfSet(lines, "Content-Type", content_type_);
  // A known length of 0 is still written, as "Content-Length: 0".
  if (content_length_ >= 0) {
    lines.StoreValue("Content-Length", IntText(content_length_));
  }
  StoreIfSet(lines, "Cache-control", cache_control_);
  // Zero dates mean unset (ResetFields sets them so) and are skipped.
  if (date_ > 0) {
    lines.StoreValue("Date", HttpDateText(date_));
  }
  if (expires_ > 0) {
    lines.StoreValue("Expires", HttpDateText(expires_));
  }
  StoreIfSet(lines, "Pragma", pragma_);
  // The custom lines are appended as raw text after the entity lines, before any lines a derived
  // WriteToLines adds.
  if (custom_headers_->Count() > 0) {
    lines.SetText(lines.Text() + custom_headers_->Text());
  }
}

void TNkEntityHeaderInfo::CopyEntityTo(TNkEntityHeaderInfo& dest) const {
  dest.header_lines_->Assign(*header_lines_);
  dest.content_encoding_ = content_encoding_;
  dest.content_language_ = content_language_;
  dest.content_type_ = content_type_;
  dest.content_version_ = content_version_;
  dest.content_length_ = content_length_;
  dest.content_range_start_ = content_range_start_;
  dest.content_range_end_ = content_range_end_;
  dest.content_range_instance_length_ = content_range_instance_length_;
  dest.date_ = date_;
  dest.expires_ = expires_;
  dest.last_modified_ = last_modified_;
}

// A destination outside the entity family falls back to the base AssignTo.
void TNkEntityHeaderInfo::CopyTo(TPersistent& dest) const {
  if (auto* entity = dynamic_cast<TNkEntityHeaderInfo*>(&dest)) {
    CopyEntityTo(*entity);
  } else {
    TPersistent::AssignTo(dest);
  }
}

// ---- TNkRequestHeaderInfo ------------------------------------------------------

TNkRequestHeaderInfo::TNkRequestHeaderInfo() { ResetFields(); }

TNkRequestHeaderInfo::~TNkRequestHeaderInfo() = default;

// Restores the default Accept and User-Agent values and clears the charset, range and basic flag.
// Host, credentials and authenticator are kept.
void TNkRequestHeaderInfo::ResetFields() {
  accept_ = kDefaultAccept;
  accept_char_set_.clear();
  user_agent_ = kDefaultUserAgent;
  range_.clear();
  basic_authentication_ = false;
}

void TNkRequestHeaderInfo::Reset() {
  TNkEntityHeaderInfo::Reset();
  ResetFields();
}

void TNkRequestHeaderInfo::SetAuthenticator(std::unique_ptr<TNkAuthentication> authenticator) {
  authenticator_ = std::move(authenticator);
}

// A request read without an Accept or User-Agent line ends up with empty values, not with the
// defaults.
void TNkRequestHeaderInfo::ReadFromLines() {
  TNkEntityHeaderInfo::ReadFromLines();
  const TNkHeaderList& lines = HeaderLines();
  accept_ = lines.HeaderValue("Accept");
  accept_char_set_ = lines.HeaderValue("Accept-Charset");
  accept_encoding_ = lines.HeaderValue("Accept-Encoding");
  accept_language_ = lines.HeaderValue("Accept-Language");
  host_ = lines.HeaderValue("Host");
  from_ = lines.HeaderValue("From");
  referer_ = lines.HeaderValue("Referer");
  user_agent_ = lines.HeaderValue("User-Agent");
  const std::string range = lines.HeaderValue("Range");
  const size_t equals = range.find('=');
  // For example, "bytes=0-99" stores "0-99". A Range line without "=" stores nothing.
  range_ = equals == std::string::npos ? std::string() : range.substr(equals + 1);
}

void TNkRequestHeaderInfo::WriteToLines() {
  TNkEntityHeaderInfo::WriteToLines();
  TNkHeaderList& lines = HeaderLines();
  StoreIfSet(lines, "Proxy-Connection", proxy_connection_);
  StoreIfSet(lines, "Host", host_);
  StoreIfSet(lines, "Accept", accept_);
  StoreIfSet(lines, "Accept-Charset", accept_char_set_);
  StoreIfSet(lines, "Accept-Encoding", accept_encoding_);
  StoreIfSet(lines, "Accept-Language", accept_language_);
  StoreIfSet(lines, "From", from_);
  StoreIfSet(lines, "Referer", referer_);
  StoreIfSet(lines, "User-Agent", user_agent_);
  if (!range_.empty()) {
    // The inverse of the reading above: "0-99" is sent as "bytes=0-99".
    lines.StoreValue("Range", "bytes=" + range_);
  }
  // A known LastModified turns into a conditional request.
  if (LastModified() > 0) {
    lines.StoreValue("If-Modified-Since", HttpDateText(LastModified()));
  }
  // This must come after the other lines. It only adds an Authorization line when an authenticator
  // exists or the basic flag is set.
  StoreAuthorization(authenticator_, basic_authentication_, username_, password_,
                     "Authorization", lines);
}

// Between requests only these request fields move. The entity fields, host and authenticator of
// the destination stay as they were.
void TNkRequestHeaderInfo::CopyTo(TPersistent& dest) const {
  auto* request = dynamic_cast<TNkRequestHeaderInfo*>(&dest);
  if (request == nullptr) {
    TNkEntityHeaderInfo::CopyTo(dest);
    return;
  }
  request->accept_ = accept_;
  request->accept_char_set_ = accept_char_set_;
  request->accept_encoding_ = accept_encoding_;
  request->accept_language_ = accept_language_;
  request->from_ = from_;
  request->username_ = username_;
  request->password_ = password_;
  request->referer_ = referer_;
  request->user_agent_ = user_agent_;
  request->basic_authentication_ = basic_authentication_;
  request->range_ = range_;
}

// ---- TNkResponseHeaderInfo -----------------------------------------------------

TNkResponseHeaderInfo::TNkResponseHeaderInfo()
    : proxy_authenticate_(std::make_unique<TNkHeaderList>()),
      www_authenticate_(std::make_unique<TNkHeaderList>()) {
  ResetFields();
}

TNkResponseHeaderInfo::~TNkResponseHeaderInfo() = default;

void TNkResponseHeaderInfo::ResetFields() {
  accept_ranges_.clear();
  location_.clear();
  server_.clear();
  proxy_authenticate_->Clear();
  www_authenticate_->Clear();
  // Responses start with "text/html" as their content type until the lines say otherwise.
  SetContentType("text/html");
}

void TNkResponseHeaderInfo::Reset() {
  TNkEntityHeaderInfo::Reset();
  ResetFields();
}

// Every WWW-Authenticate and Proxy-Authenticate line is kept, one per challenge, since a server
// may offer several schemes.
void TNkResponseHeaderInfo::ReadFromLines() {
  TNkEntityHeaderInfo::ReadFromLines();
  const TNkHeaderList& lines = HeaderLines();
  location_ = lines.HeaderValue("Location");
  server_ = lines.HeaderValue("Server");
  proxy_connection_ = lines.HeaderValue("Proxy-Connection");
  www_authenticate_->Clear();
  lines.CollectValues("WWW-Authenticate", www_authenticate_.get());
  proxy_authenticate_->Clear();
  lines.CollectValues("Proxy-Authenticate", proxy_authenticate_.get());
  accept_ranges_ = lines.HeaderValue("Accept-Ranges");
}

void TNkResponseHeaderInfo::WriteToLines() {
  TNkEntityHeaderInfo::WriteToLines();
  TNkHeaderList& lines = HeaderLines();
  if (ContentRangeKnown() || InstanceLengthKnown()) {
    const std::string range = ContentRangeKnown() ? IntText(ContentRangeStart()) + "-" +
                                                        IntText(ContentRangeEnd())
                                                  : std::string("*");
    const std::string length =
        InstanceLengthKnown() ? IntText(ContentRangeInstanceLength()) : std::string("*");
    lines.StoreValue("Content-Range", "bytes " + range + "/" + length);
  }
  StoreIfSet(lines, "Accept-Ranges", accept_ranges_);
}

// ---- TNkProxyConnectionInfo ----------------------------------------------------

TNkProxyConnectionInfo::TNkProxyConnectionInfo() = default;

TNkProxyConnectionInfo::~TNkProxyConnectionInfo() = default;

// The basic flag and the authenticator are not cleared here.
void TNkProxyConnectionInfo::Reset() {
  proxy_server_.clear();
  proxy_username_.clear();
  proxy_password_.clear();
  proxy_port_ = 0;
}

void TNkProxyConnectionInfo::SetAuthenticator(std::unique_ptr<TNkAuthentication> authenticator) {
  authenticator_ = std::move(authenticator);
}

// Assigning the same port keeps the authenticator; any other port drops it, so credentials
// prepared for one proxy are not sent to another.
void TNkProxyConnectionInfo::SetProxyPort(int value) {
  if (value != proxy_port_) {
    authenticator_.reset();
  }
  proxy_port_ = value;
}

void TNkProxyConnectionInfo::SetProxyServer(std::string value) {
  // Names that differ only in letter case, as the locale compares them, count as the same server
  // and keep the authenticator.
  if (!SameTextLocale(value, proxy_server_)) {
    authenticator_.reset();
  }
  proxy_server_ = std::move(value);
}

// Writes nothing when there is no authenticator and the basic flag is off.
void TNkProxyConnectionInfo::WriteProxyAuthorization(TNkHeaderList& target) {
  StoreAuthorization(authenticator_, basic_authentication_, proxy_username_, proxy_password_,
                     "Proxy-Authorization", target);
}

// A destination that is not proxy info falls back to the base AssignTo.
void TNkProxyConnectionInfo::CopyTo(TPersistent& dest) const {
  auto* proxy = dynamic_cast<TNkProxyConnectionInfo*>(&dest);
  if (proxy == nullptr) {
    TPersistent::AssignTo(dest);
    return;
  }
  proxy->proxy_password_ = proxy_password_;
  // Through the setters: another proxy must not get this one's authenticator.
  proxy->SetProxyPort(proxy_port_);
  proxy->SetProxyServer(proxy_server_);
  proxy->proxy_username_ = proxy_username_;
  proxy->basic_authentication_ = basic_authentication_;
}

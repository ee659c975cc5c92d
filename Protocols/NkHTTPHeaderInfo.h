// The typed header records of HTTP messages. Each record keeps its header
// block twice: as raw lines (HeaderLines, a header list) and as typed fields.
// ReadFromLines fills the fields from the lines after a block was received;
// WriteToLines rebuilds the lines from the fields before a block is sent.
// TNkEntityHeaderInfo holds what requests and responses share,
// TNkRequestHeaderInfo and TNkResponseHeaderInfo add their own fields, and
// TNkProxyConnectionInfo holds the client's proxy settings and writes its
// "Proxy-Authorization" line. The server's request and response records and
// the client's request and response derive from these.
//
// A record belongs to one request, response or client and is used by one
// thread at a time. It owns its lists and its authenticator. Copying: none
// (TObject); CopyTo / Assign copy the fields the design lists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "NkAuthentication.h"
#include "NkHeaderList.h"
#include "NkSys.h"
#include "Persistent.h"

// Fields common to requests and responses. Date-times are local times when
// read from lines and are written as they stand, taken as GMT (0: none).
class TNkEntityHeaderInfo : public TPersistent {
 public:
  // Creates the lists (HeaderLines folding at 1024 columns, CustomHeaders
  // with the list defaults) and resets the fields.
  TNkEntityHeaderInfo();
  ~TNkEntityHeaderInfo() override;

  // Fills the fields from HeaderLines. Missing headers give empty texts,
  // unreadable numbers -1 (length) or 0 (range), unreadable dates follow
  // LocalTimeFromHttpDate. Cache-control is not read. Never raises for bad
  // header text.
  virtual void ReadFromLines();
  // Empties HeaderLines and stores the non-empty fields in a fixed order,
  // then appends the lines of CustomHeaders.
  virtual void WriteToLines();
  // Sets the fields to their reset values (see each field); CacheControl,
  // CustomHeaders, Pragma and ContentLengthKnown are kept.
  virtual void Reset();
  // Copies this record into `dest` (Assign works the same way): into an
  // entity record the header lines, content fields, range fields and dates.
  // EConvertError for a record of an unrelated class.
  virtual void CopyTo(TPersistent& dest) const;

  TNkHeaderList& HeaderLines() { return *header_lines_; }
  const TNkHeaderList& HeaderLines() const { return *header_lines_; }
  // Extra lines appended after the standard ones when writing; kept by Reset.
  TNkHeaderList& CustomHeaders() { return *custom_headers_; }
  const TNkHeaderList& CustomHeaders() const { return *custom_headers_; }

  const std::string& CacheControl() const { return cache_control_; }
  void SetCacheControl(std::string value) { cache_control_ = std::move(value); }
  const std::string& Connection() const { return connection_; }
  void SetConnection(std::string value) { connection_ = std::move(value); }
  const std::string& ContentEncoding() const { return content_encoding_; }
  void SetContentEncoding(std::string value) { content_encoding_ = std::move(value); }
  const std::string& ContentLanguage() const { return content_language_; }
  void SetContentLanguage(std::string value) { content_language_ = std::move(value); }
  // Body length in bytes; -1 when not given. The setter also sets
  // ContentLengthKnown to (value >= 0).
  int64_t ContentLength() const { return content_length_; }
  void SetContentLength(int64_t value);
  bool ContentLengthKnown() const { return content_length_known_; }
  void SetContentLengthKnown(bool value) { content_length_known_ = value; }
  int64_t ContentRangeStart() const { return content_range_start_; }
  void SetContentRangeStart(int64_t value) { content_range_start_ = value; }
  int64_t ContentRangeEnd() const { return content_range_end_; }
  void SetContentRangeEnd(int64_t value) { content_range_end_ = value; }
  int64_t ContentRangeInstanceLength() const { return content_range_instance_length_; }
  void SetContentRangeInstanceLength(int64_t value) { content_range_instance_length_ = value; }
  // ContentRangeKnown: ContentRangeEnd > 0 (so a one-byte range 0-0 counts
  // as unknown); InstanceLengthKnown: ContentRangeInstanceLength > 0.
  bool ContentRangeKnown() const { return content_range_end_ > 0; }
  bool InstanceLengthKnown() const { return content_range_instance_length_ > 0; }
  const std::string& ContentType() const { return content_type_; }
  void SetContentType(std::string value) { content_type_ = std::move(value); }
  const std::string& ContentVersion() const { return content_version_; }
  void SetContentVersion(std::string value) { content_version_ = std::move(value); }
  TDateTime Date() const { return date_; }
  void SetDate(TDateTime value) { date_ = value; }
  TDateTime Expires() const { return expires_; }
  void SetExpires(TDateTime value) { expires_ = value; }
  // "Last-Modified"; requests write it as "If-Modified-Since".
  TDateTime LastModified() const { return last_modified_; }
  void SetLastModified(TDateTime value) { last_modified_ = value; }
  const std::string& Pragma() const { return pragma_; }
  void SetPragma(std::string value) { pragma_ = std::move(value); }

 protected:
  // The platform's persistent copy goes through CopyTo.
  void AssignTo(TPersistent& dest) const override { CopyTo(dest); }
  // CopyTo's entity part, into an entity record.
  void CopyEntityTo(TNkEntityHeaderInfo& dest) const;

 private:
  void ResetFields();

  std::string cache_control_;
  std::unique_ptr<TNkHeaderList> header_lines_;
  std::string connection_;
  std::string content_encoding_;
  std::string content_language_;
  int64_t content_length_ = -1;
  int64_t content_range_end_ = 0;
  int64_t content_range_start_ = 0;
  int64_t content_range_instance_length_ = 0;
  std::string content_type_;
  std::string content_version_;
  std::unique_ptr<TNkHeaderList> custom_headers_;
  TDateTime date_ = 0;
  TDateTime expires_ = 0;
  TDateTime last_modified_ = 0;
  std::string pragma_;
  bool content_length_known_ = false;
};

// The header fields of a request, and its authorization.
class TNkRequestHeaderInfo : public TNkEntityHeaderInfo {
 public:
  TNkRequestHeaderInfo();
  ~TNkRequestHeaderInfo() override;

  // The entity fields, then the request's own (Range: the text after the
  // first "=" of the "Range" value, without the unit).
  void ReadFromLines() override;
  // The entity lines, then the request's non-empty fields ("Range" as
  // "bytes=" + Range), "If-Modified-Since" from LastModified, and the
  // "Authorization" line: from the Authenticator when there is one;
  // otherwise, with BasicAuthentication, from a basic authenticator made
  // here from Username and Password, kept as the Authenticator and reused
  // by later writes.
  void WriteToLines() override;
  // Accept "text/html, */*", AcceptCharSet and Range empty, the library's
  // UserAgent, BasicAuthentication false; the rest is kept.
  void Reset() override;
  // Into a request record: only Accept, AcceptCharSet, AcceptEncoding,
  // AcceptLanguage, From, Username, Password, Referer, UserAgent,
  // BasicAuthentication and Range. Into another entity record: as the
  // entity does.
  void CopyTo(TPersistent& dest) const override;

  const std::string& Accept() const { return accept_; }
  void SetAccept(std::string value) { accept_ = std::move(value); }
  const std::string& AcceptCharSet() const { return accept_char_set_; }
  void SetAcceptCharSet(std::string value) { accept_char_set_ = std::move(value); }
  const std::string& AcceptEncoding() const { return accept_encoding_; }
  void SetAcceptEncoding(std::string value) { accept_encoding_ = std::move(value); }
  const std::string& AcceptLanguage() const { return accept_language_; }
  void SetAcceptLanguage(std::string value) { accept_language_ = std::move(value); }
  // The source of the "Authorization" line; may be null. Owned.
  TNkAuthentication* Authenticator() const { return authenticator_.get(); }
  // Takes ownership of `authenticator` (null frees the current one).
  void SetAuthenticator(std::unique_ptr<TNkAuthentication> authenticator);
  const std::string& From() const { return from_; }
  void SetFrom(std::string value) { from_ = std::move(value); }
  // Credentials for basic authorization.
  const std::string& Password() const { return password_; }
  void SetPassword(std::string value) { password_ = std::move(value); }
  const std::string& Referer() const { return referer_; }
  void SetReferer(std::string value) { referer_ = std::move(value); }
  const std::string& UserAgent() const { return user_agent_; }
  void SetUserAgent(std::string value) { user_agent_ = std::move(value); }
  const std::string& Username() const { return username_; }
  void SetUsername(std::string value) { username_ = std::move(value); }
  const std::string& Host() const { return host_; }
  void SetHost(std::string value) { host_ = std::move(value); }
  const std::string& ProxyConnection() const { return proxy_connection_; }
  void SetProxyConnection(std::string value) { proxy_connection_ = std::move(value); }
  // A byte range without its unit, for example "0-499".
  const std::string& Range() const { return range_; }
  void SetRange(std::string value) { range_ = std::move(value); }
  // Send basic authorization from Username and Password.
  bool BasicAuthentication() const { return basic_authentication_; }
  void SetBasicAuthentication(bool value) { basic_authentication_ = value; }

 private:
  void ResetFields();

  std::string accept_;
  std::string accept_char_set_;
  std::string accept_encoding_;
  std::string accept_language_;
  std::unique_ptr<TNkAuthentication> authenticator_;
  std::string from_;
  std::string password_;
  std::string referer_;
  std::string user_agent_;
  std::string username_;
  std::string host_;
  std::string proxy_connection_;
  std::string range_;
  bool basic_authentication_ = false;
};

// The header fields of a response. A response record starts with the
// content type "text/html".
class TNkResponseHeaderInfo : public TNkEntityHeaderInfo {
 public:
  TNkResponseHeaderInfo();
  ~TNkResponseHeaderInfo() override;

  // The entity fields, then Location, Server, ProxyConnection, every
  // "WWW-Authenticate" and "Proxy-Authenticate" value, AcceptRanges.
  void ReadFromLines() override;
  // The entity lines, then "Content-Range" when the range or the instance
  // length is known ("bytes " + (start "-" end | "*") + "/" + (length |
  // "*")), then "Accept-Ranges". Location, Server and ProxyConnection are
  // left to the records that derive from this one.
  void WriteToLines() override;
  // AcceptRanges, Location and Server empty, both authentication lists
  // emptied, ContentType "text/html"; ProxyConnection is kept.
  void Reset() override;

  const std::string& AcceptRanges() const { return accept_ranges_; }
  void SetAcceptRanges(std::string value) { accept_ranges_ = std::move(value); }
  const std::string& Location() const { return location_; }
  void SetLocation(std::string value) { location_ = std::move(value); }
  const std::string& Server() const { return server_; }
  void SetServer(std::string value) { server_ = std::move(value); }
  const std::string& ProxyConnection() const { return proxy_connection_; }
  void SetProxyConnection(std::string value) { proxy_connection_ = std::move(value); }
  // Every "Proxy-Authenticate" / "WWW-Authenticate" value, one per line.
  TNkHeaderList& ProxyAuthenticate() { return *proxy_authenticate_; }
  const TNkHeaderList& ProxyAuthenticate() const { return *proxy_authenticate_; }
  TNkHeaderList& WWWAuthenticate() { return *www_authenticate_; }
  const TNkHeaderList& WWWAuthenticate() const { return *www_authenticate_; }

 private:
  void ResetFields();

  std::string accept_ranges_;
  std::string location_;
  std::string server_;
  std::string proxy_connection_;
  std::unique_ptr<TNkHeaderList> proxy_authenticate_;
  std::unique_ptr<TNkHeaderList> www_authenticate_;
};

// The client's proxy settings and the "Proxy-Authorization" line they give.
class TNkProxyConnectionInfo : public TPersistent {
 public:
  TNkProxyConnectionInfo();
  ~TNkProxyConnectionInfo() override;

  // Empties ProxyServer, ProxyUsername and ProxyPassword and sets ProxyPort
  // to 0; BasicAuthentication and the Authenticator stay.
  void Reset();
  // Into proxy settings: ProxyPassword, ProxyPort, ProxyServer,
  // ProxyUsername and BasicAuthentication. EConvertError for any other class.
  void CopyTo(TPersistent& dest) const;
  // Stores "Proxy-Authorization" into `target`: from the Authenticator when
  // there is one; otherwise, with BasicAuthentication, from a basic
  // authenticator made here from ProxyUsername and ProxyPassword, kept as
  // the Authenticator and reused later. Nothing when the value is empty.
  void WriteProxyAuthorization(TNkHeaderList& target);

  // May be null. Owned.
  TNkAuthentication* Authenticator() const { return authenticator_.get(); }
  // Takes ownership of `authenticator` (null frees the current one).
  void SetAuthenticator(std::unique_ptr<TNkAuthentication> authenticator);
  const std::string& ProxyPassword() const { return proxy_password_; }
  void SetProxyPassword(std::string value) { proxy_password_ = std::move(value); }
  // A different port discards the Authenticator.
  int ProxyPort() const { return proxy_port_; }
  void SetProxyPort(int value);
  // A server that differs other than in letter case discards the Authenticator.
  const std::string& ProxyServer() const { return proxy_server_; }
  void SetProxyServer(std::string value);
  const std::string& ProxyUsername() const { return proxy_username_; }
  void SetProxyUsername(std::string value) { proxy_username_ = std::move(value); }
  bool BasicAuthentication() const { return basic_authentication_; }
  void SetBasicAuthentication(bool value) { basic_authentication_ = value; }

 protected:
  void AssignTo(TPersistent& dest) const override { CopyTo(dest); }

 private:
  std::unique_ptr<TNkAuthentication> authenticator_;
  std::string proxy_password_;
  int proxy_port_ = 0;
  std::string proxy_server_;
  std::string proxy_username_;
  bool basic_authentication_ = false;
};

// The two records of one request that the HTTP server handles: the request
// record (TNkHTTPRequestInfo), which the server fills from the request line,
// the header lines and the body before it calls the application's handler,
// and the response record (TNkHTTPResponseInfo), which the handler fills and
// which then writes itself to the connection as status line, header lines,
// cookies and body. Both live for one request only and are used by the
// worker thread of their connection alone. Each owns its lists, cookies and
// streams; the connection, the server and the session they refer to are not
// owned.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "NkCookie.h"
#include "NkHTTPHeaderInfo.h"
#include "Stream.h"
#include "StringList.h"

class TNkContext;
class TNkCustomHTTPServer;
class TNkHTTPSession;
class TNkIOHandler;
class TNkTCPConnection;

// The request methods the server tells apart; every other method is
// mkUnknown. The values are the method's position in the method list.
enum TNkHTTPMethodKind { mkUnknown, mkHead, mkGet, mkPost, mkDelete, mkPut, mkTrace, mkOptions };

// One received request. Copying: none (TObject).
class TNkHTTPRequestInfo : public TNkRequestHeaderInfo {
 public:
  // The request header record, then MethodKind mkUnknown, empty Cookies and
  // ParamList, no PostStream, ContentLength -1 (ContentLengthKnown false).
  TNkHTTPRequestInfo();
  ~TNkHTTPRequestInfo() override;

  // The kind of `method` (ASCII case ignored); mkUnknown for any other text.
  static TNkHTTPMethodKind MethodKindOf(std::string_view method);

  // Fills ParamList from `AValue`, one entry per "&"-separated part, with
  // "+" turned into a blank and then the %XX escapes decoded (so "%2B" stays
  // a "+"). Two "&" in a row give an empty entry; a trailing "&" adds
  // nothing; the empty text gives an empty list.
  virtual void DecodeParams(const std::string& AValue);

  // An "Authorization" header with a non-empty value was present.
  bool HasCredentials() const { return has_credentials_; }
  void SetHasCredentials(bool value) { has_credentials_ = value; }
  // The cookies the client sent, one item per cookie.
  TNkServerCookies& Cookies() { return *cookies_; }
  // The decoded parameters, each entry "name=value" as sent.
  TStringList& ParamList() { return *param_list_; }
  // The request body; null until the server gives the record one. Owned.
  TStream* PostStream() const { return post_stream_.get(); }
  // Takes ownership of `stream` (null frees the current one).
  void SetPostStream(std::unique_ptr<TStream> stream) { post_stream_ = std::move(stream); }
  // The request line as received, without its line end.
  const std::string& RequestLine() const { return request_line_; }
  void SetRequestLine(std::string value) { request_line_ = std::move(value); }
  // The peer's address as text; empty when the connection has no socket.
  const std::string& RemoteIP() const { return remote_ip_; }
  void SetRemoteIP(std::string value) { remote_ip_ = std::move(value); }
  // The session of this request, or null. Not owned (the server's session
  // list owns it).
  TNkHTTPSession* Session() const { return session_; }
  void SetSession(TNkHTTPSession* session) { session_ = session; }
  // The decoded path of the request target, or "*".
  const std::string& DocumentPath() const { return document_path_; }
  void SetDocumentPath(std::string value) { document_path_ = std::move(value); }
  // The method, upper-cased (ASCII letters only).
  const std::string& Method() const { return method_; }
  void SetMethod(std::string value) { method_ = std::move(value); }
  // The protocol version as received, for example "HTTP/1.1".
  const std::string& VersionText() const { return version_text_; }
  void SetVersionText(std::string value) { version_text_ = std::move(value); }
  // User name and password of a basic authorization.
  const std::string& CredentialUser() const { return credential_user_; }
  void SetCredentialUser(std::string value) { credential_user_ = std::move(value); }
  const std::string& CredentialPassword() const { return credential_password_; }
  void SetCredentialPassword(std::string value) { credential_password_ = std::move(value); }
  // PostedText, then "&" and QueryText when both are non-empty.
  const std::string& AllParamsText() const { return all_params_text_; }
  void SetAllParamsText(std::string value) { all_params_text_ = std::move(value); }
  // The part of the request target after its first "?"; empty without one.
  const std::string& QueryText() const { return query_text_; }
  void SetQueryText(std::string value) { query_text_ = std::move(value); }
  // The whole body as 8-bit text.
  const std::string& PostedText() const { return posted_text_; }
  void SetPostedText(std::string value) { posted_text_ = std::move(value); }
  TNkHTTPMethodKind MethodKind() const { return method_kind_; }
  void SetMethodKind(TNkHTTPMethodKind value) { method_kind_ = value; }

 private:
  bool has_credentials_ = false;
  std::unique_ptr<TNkServerCookies> cookies_;
  std::unique_ptr<TStringList> param_list_;
  std::unique_ptr<TStream> post_stream_;
  std::string request_line_;
  std::string remote_ip_;
  TNkHTTPSession* session_ = nullptr;
  std::string document_path_;
  std::string method_;
  std::string version_text_;
  std::string credential_user_;
  std::string credential_password_;
  std::string all_params_text_;
  std::string query_text_;
  std::string posted_text_;
  TNkHTTPMethodKind method_kind_ = mkUnknown;
};

// The answer to one request. It goes through: built (status 200, nothing
// sent) -> header sent (SendHeader) -> body sent (SendContent). Copying:
// none (TObject).
class TNkHTTPResponseInfo : public TNkResponseHeaderInfo {
 public:
  // The server software a response names unless the server says otherwise.
  static constexpr char kDefaultServerSoftware[] = "NetKit/1.0";

  // A response written to `connection` for `server` (neither owned; the
  // server may be null, then SendFile uses no type table): status 200 "OK",
  // ContentLength -1, ContentType "text/html", Server kDefaultServerSoftware,
  // header lines written unfolded however long.
  TNkHTTPResponseInfo(TNkTCPConnection* connection, TNkCustomHTTPServer* server);
  // ReleaseBodyStream; frees the cookies and the lists.
  ~TNkHTTPResponseInfo() override;

  // The reason phrase of a status code; "Unknown Response Code" for a code
  // the table does not hold.
  static const char* StatusTextOf(int code);

  // The response header record's lines, then "Server", "Content-Type",
  // "Location", "Content-Length" and "Last-Modified" (each when set, a line
  // already written replaced in place). With a BasicRealm the response
  // becomes a challenge: status 401, "WWW-Authenticate: Basic
  // realm="<realm>"" and the 401 page as BodyText.
  void WriteToLines() override;
  // Writes the status line ("HTTP/1.1 <code> <text>"), the header lines and
  // one "Set-Cookie" line per cookie, then an empty line, in one send. The
  // length is taken from BodyText or BodyStream when none was set. Raises
  // ENkHTTPHeaderAlreadyWritten "Header has already been written." when
  // called twice, and what the write raises (the header is then dropped).
  void SendHeader();
  // Sends the header first when it was not, then BodyText (no line end
  // added), or else the whole BodyStream from its start, or else the line
  // "<HTML><BODY><B><code> <text></B></BODY></HTML>". Afterwards BodyText is
  // empty and the stream released.
  void SendContent();
  // Sends the file `file_name` as the whole response on AContext's
  // connection: the content type is looked up in the server's MIME table
  // only when ContentType was emptied, ContentLength is the file's size,
  // then header and file go out together. Returns the bytes of the file
  // sent. EFOpenError "Cannot open file ..." when the file cannot be opened,
  // and ENkIoHandlerRequiresLargeStream for a file larger than the
  // connection can send without 64-bit sizes; nothing is written in either
  // case. A count beyond 32 bits is returned as 4294967295.
  virtual uint32_t SendFile(TNkContext* AContext, const std::string& file_name);
  // Frees BodyStream when OwnsBodyStream, otherwise only forgets it.
  void ReleaseBodyStream();
  // The server's closing step of a request: SendHeader when the header was
  // not sent, then SendContent when there is a body, the two collected so
  // that a short answer leaves in one send.
  void SendResponse();

  // When non-empty, the response becomes a basic-authentication challenge
  // for this realm (see WriteToLines).
  const std::string& BasicRealm() const { return basic_realm_; }
  void SetBasicRealm(std::string value) { basic_realm_ = std::move(value); }
  // Where the response is written. Not owned.
  TNkTCPConnection* PeerConnection() const { return peer_connection_; }
  // Setting it also sets StatusText from the table; 404 also sets
  // CloseAfterResponse.
  int StatusCode() const { return status_code_; }
  void SetStatusCode(int code);
  const std::string& StatusText() const { return status_text_; }
  void SetStatusText(std::string value) { status_text_ = std::move(value); }
  // Cookies to set, one "Set-Cookie" line each, in collection order.
  TNkServerCookies& Cookies() { return *cookies_; }
  // The body source when BodyText is empty; null when there is none.
  TStream* BodyStream() const { return body_stream_; }
  // Takes ownership of `stream` (OwnsBodyStream true); a previous stream is
  // released first.
  void SetBodyStream(std::unique_ptr<TStream> stream);
  // Refers to `stream`, which the caller keeps alive until the response is
  // sent (OwnsBodyStream false); a previous stream is released first.
  void SetBorrowedBodyStream(TStream* stream);
  bool OwnsBodyStream() const { return owned_body_stream_ != nullptr || body_stream_ == nullptr; }
  // The body; takes precedence over BodyStream.
  const std::string& BodyText() const { return body_text_; }
  void SetBodyText(std::string value) { body_text_ = std::move(value); }
  // Close the connection after this response; setting it also sets
  // Connection to "close" (true) or "keep-alive" (false).
  bool CloseAfterResponse() const { return close_after_response_; }
  void SetCloseAfterResponse(bool value);
  // The status line and the headers have been written.
  bool HeaderSent() const { return header_sent_; }
  // Source of the MIME type table for SendFile. Not owned; may be null.
  TNkCustomHTTPServer* OwnerServer() const { return owner_server_; }
  // The session of this request, or null. Not owned.
  TNkHTTPSession* Session() const { return session_; }
  void SetSession(TNkHTTPSession* session) { session_ = session; }
  // Sets the "Server" header value.
  void SetServerSoftware(std::string value) { SetServer(std::move(value)); }

 private:
  // The challenge of a BasicRealm: status 401 and its page as the body.
  void ApplyRealm();
  // SendHeader's checks and preparation; the header text to send.
  std::string PrepareHeader();
  // The body (text, stream or the status page) into the handler's writes.
  void WriteContent(TNkIOHandler& io);
  TNkIOHandler& IOHandler() const;

  std::string basic_realm_;
  TNkTCPConnection* peer_connection_;
  int status_code_ = 0;
  std::unique_ptr<TNkServerCookies> cookies_;
  TStream* body_stream_ = nullptr;                // owned_body_stream_ when owned
  std::unique_ptr<TStream> owned_body_stream_;
  std::string body_text_;
  bool close_after_response_ = false;
  bool header_sent_ = false;
  std::string status_text_;
  TNkCustomHTTPServer* owner_server_;
  TNkHTTPSession* session_ = nullptr;
};

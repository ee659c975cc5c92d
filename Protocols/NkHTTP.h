// The HTTP/1.0 and HTTP/1.1 client. TNkCustomHTTP is a TCP client that
// sends one request at a time over its single connection, keeps that
// connection between requests to the same host and port when the server
// allows it, follows or reports redirects, reads bodies by length, in
// chunks or until the server closes, decodes "gzip" and "deflate" bodies
// through an assigned compressor, stores and sends cookies, answers 401 and
// 407 with credentials and tunnels through a proxy with CONNECT.
// TNkHTTPProtocol (owned by the client) writes the request and reads and
// evaluates the answer into the client's TNkHTTPRequest and TNkHTTPResponse.
//
// Threads: a client is driven by one thread at a time and takes no locks;
// every operation blocks until the exchange is over or fails. Ownership: the
// client owns its protocol object (with request and response), CurrentURI,
// ProxyParams and a cookie manager it made itself; an assigned cookie
// manager or compressor is only referenced and forgotten when destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NkAuthentication.h"
#include "NkHTTPHeaderInfo.h"
#include "NkTCPClient.h"
#include "NkURI.h"
#include "Stream.h"

class TNkCookieManager;
class TNkCustomHTTP;
class TNkZLibCompressorBase;

// How the current request reaches the server.
enum TNkHTTPRoute {
  rtDirect,       // plain connection to the target
  rtDirectTls,    // TLS connection to the target (needs a TLS handler)
  rtProxy,        // plain request to a proxy, absolute URL on the request line
  rtProxyTunnel,  // CONNECT tunnel through a proxy for an "https" target
};

// Written "1.0" and "1.1" on the request line and read so from status lines.
enum TNkHTTPProtocolVersion { pv1_0, pv1_1 };

// The client's options, combined with "|" into TNkHTTPOptions. Only
// hoInProcessAuth changes what the client does; the others are stored.
enum TNkHTTPOption : unsigned {
  hoInProcessAuth = 1u << 0,      // answer 401/407 by repeating the request at once
  hoKeepOrigProtocol = 1u << 1,
  hoForceEncodeParams = 1u << 2,
};
using TNkHTTPOptions = unsigned;

// What PerformRequest does after an answer was evaluated.
enum TNkHTTPNextStep {
  nsFollowLocation,  // send the request again to the new location
  nsFinished,        // the request is complete
  nsAuthorizeAgain,  // send the request again with new credentials
};

// The 16-bit status codes that end a request without an exception.
using TNkHTTPIgnoredCodes = std::vector<int16_t>;

using TNkHTTPOnHeadersAvailable =
    std::function<void(TObject* ASender, TNkHeaderList* AHeaders, bool& VContinue)>;
using TNkHTTPOnRedirectEvent = std::function<void(TObject* ASender, std::string& VDest,
                                                  int& VNumRedirect, bool& VHandled,
                                                  std::string& VMethod)>;
using TNkOnSelectAuthorization = std::function<void(
    TObject* ASender, TNkAuthenticationClass& VAuthenticationClass, TNkHeaderList* AAuthInfo)>;
using TNkOnAuthorization =
    std::function<void(TObject* ASender, TNkAuthentication* AAuthentication, bool& VHandled)>;

// The client's request: the header fields plus what goes on the request
// line and the body to send. Owned by a protocol object; not reset between
// requests (what callers and earlier requests set stays).
class TNkHTTPRequest : public TNkRequestHeaderInfo {
 public:
  // Copying: none (TObject).
  explicit TNkHTTPRequest(TNkCustomHTTP* client);

  TNkCustomHTTP* HTTP() const { return http_; }
  // The target as it goes on the request line.
  const std::string& URL() const { return url_; }
  void SetURL(std::string url) { url_ = std::move(url); }
  // For example "GET".
  const std::string& Method() const { return method_; }
  void SetMethod(std::string method) { method_ = std::move(method); }
  // The body sent with "POST" and "PUT"; not owned, may be null.
  TStream* SourceStream() const { return source_stream_; }
  void SetSourceStream(TStream* stream) { source_stream_ = stream; }
  TNkHTTPRoute Route() const { return route_; }
  void SetRoute(TNkHTTPRoute route) { route_ = route; }
  TNkIPVersion IPVersion() const { return ip_version_; }
  void SetIPVersion(TNkIPVersion version) { ip_version_ = version; }

 private:
  TNkCustomHTTP* http_;
  std::string url_;
  std::string method_;
  TStream* source_stream_ = nullptr;
  TNkHTTPRoute route_ = rtDirect;
  TNkIPVersion ip_version_ = Nk_IPv4;
};

// The client's response: the header fields plus the status line and the
// stream that receives the body. Owned by a protocol object.
class TNkHTTPResponse : public TNkResponseHeaderInfo {
 public:
  // Copying: none (TObject).
  explicit TNkHTTPResponse(TNkCustomHTTP* client);

  TNkCustomHTTP* HTTP() const { return http_; }
  // The number after the status line's first blank, up to the next blank;
  // -1 when it does not read as one. Computed from ResponseText.
  int ResponseCode() const;
  // The whole status line as received.
  const std::string& ResponseText() const { return response_text_; }
  void SetResponseText(std::string text) { response_text_ = std::move(text); }
  // Whether the connection may stay open after this answer: takes the
  // version from the status line into ResponseVersion, notices a close by
  // the server, then (while connected) the client's own ProtocolVersion
  // decides: pv1_0 keeps it only for "keep-alive", pv1_1 unless "close", in
  // Connection or Proxy-Connection (ASCII case ignored).
  bool KeepAlive();
  // Receives the body; not owned, may be null (then no body is read).
  TStream* ContentStream() const { return content_stream_; }
  void SetContentStream(TStream* stream) { content_stream_ = stream; }
  TNkHTTPProtocolVersion ResponseVersion() const { return response_version_; }
  void SetResponseVersion(TNkHTTPProtocolVersion version) { response_version_ = version; }

 private:
  TNkCustomHTTP* http_;
  std::string response_text_;
  TStream* content_stream_ = nullptr;
  TNkHTTPProtocolVersion response_version_ = pv1_1;
};

// One request and its response over the client's connection: writes the
// head, reads the header block and decides what follows. Owned by the
// client (a second one lives for the length of a CONNECT tunnel).
class TNkHTTPProtocol : public TObject {
 public:
  // Copying: none (TObject).
  explicit TNkHTTPProtocol(TNkCustomHTTP& client);
  ~TNkHTTPProtocol() override;

  TNkHTTPRequest& Request() { return *request_; }
  TNkHTTPResponse& Response() { return *response_; }

  // Rebuilds the request's header lines (with "Proxy-Authorization" when
  // the proxy settings give one, and "Cookie" for `uri` when given) and
  // sends the request line, the lines and the empty line in one send.
  // Nothing is sent when a write fails.
  void WriteRequest(TNkURI* uri);
  // Reads the header block into Response: at most `limit` lines are stored
  // (0 or less: no limit); when the limit is reached one more line is read
  // and dropped and the rest stays unread. A close by the server after the
  // first line ends the block (the client disconnects); a close before it
  // raises ENkConnClosedGracefully.
  void ReadHeaders(int limit);
  // Decides what follows the answer now in Response, reading or discarding
  // its body: redirects (through ConfirmRedirect), success, 401 and 407,
  // and errors, which raise ENkHTTPProtocolException unless their code is
  // in `ignored`.
  TNkHTTPNextStep EvaluateResponse(const TNkHTTPIgnoredCodes& ignored);
  // Reads the body as text; returns when the code is in `ignored`, else
  // raises ENkHTTPProtocolException with the status line, the code and that
  // text. The caller's ContentStream receives nothing.
  void RaiseProtocolError(const TNkHTTPIgnoredCodes& ignored);
  // Reads the body and drops it.
  void DiscardBody();
  // True when the last evaluation wants the connection closed afterwards.
  bool CloseConnection() const { return close_connection_; }

 private:
  // The body read into a text stream in place of ContentStream.
  std::string ReadBodyAsText();

  TNkCustomHTTP& http_;
  std::unique_ptr<TNkHTTPRequest> request_;
  std::unique_ptr<TNkHTTPResponse> response_;
  bool close_connection_ = false;
};

class TNkCustomHTTP : public TNkTCPClientCustom {
 public:
  // Copying: none (TObject).
  explicit TNkCustomHTTP(TComponent* owner = nullptr);
  ~TNkCustomHTTP() override;

  // ---- Requests --------------------------------------------------------------------

  // GET of `url`; the whole body as 8-bit text. Raises what PerformRequest
  // raises.
  std::string Get(const std::string& url, const TNkHTTPIgnoredCodes& ignored = {});
  // GET of `url` with the body written into `stream` at its position.
  // NK_ASSERT: `stream` is set.
  void Get(const std::string& url, TStream* stream, const TNkHTTPIgnoredCodes& ignored = {});
  // Sends `method` to `url` (absolute, or relative to the previous request)
  // with the body `source` (sent for "POST" and "PUT"), follows redirects
  // and authorization as configured and writes the final body into
  // `response_stream` (may be null). The connection is closed afterwards
  // unless the answer allows keeping it. Raises ENkHTTPProtocolException
  // for an answer that is no success and no accepted redirect (unless its
  // code is ignored), ENkUnknownProtocol "Unknown Protocol" when no port is
  // known for the URL, ENkIOHandlerPropInvalid "IOHandler value is not
  // valid" for "https" (no TLS), ENkException "Request method requires
  // HTTP version 1.1" for TRACE, PUT, OPTIONS and DELETE under pv1_0, and
  // what connecting, reading and writing raise.
  virtual void PerformRequest(const std::string& method, const std::string& url,
                              TStream* source, TStream* response_stream,
                              const TNkHTTPIgnoredCodes& ignored);

  // The connection's Disconnect; what is left unread of the last answer
  // goes with the connection, so the client no longer counts as connected.
  void Disconnect(bool notify_peer = true) override;

  // ---- Authorization and redirects (hooks) ----------------------------------------

  // Makes the request's authenticator ready for a 401 answer; true when the
  // request may be repeated with it. Counts one AuthRetries.
  virtual bool Authorize(TNkHTTPRequest& request, TNkHTTPResponse& response);
  // The same for a 407 answer with the proxy settings' authenticator;
  // counts one ProxyAuthRetries.
  virtual bool AuthorizeProxy(TNkHTTPRequest& request, TNkHTTPResponse& response);
  // Whether a redirect to `location` is accepted: HandleRedirects, or what
  // OnRedirect answers (it may change location and method; a change of its
  // count is not kept).
  virtual bool ConfirmRedirect(std::string& location, std::string& method, int redirect_count);

  // ---- Settings --------------------------------------------------------------------

  // Authorization attempts per request, for 401 and 407 separately (3).
  int MaxAuthRetries() const { return max_auth_retries_; }
  void SetMaxAuthRetries(int count) { max_auth_retries_ = count; }
  // Create a cookie manager on the first answer when none is set (true).
  bool AllowCookies() const { return allow_cookies_; }
  void SetAllowCookies(bool allow) { allow_cookies_ = allow; }
  // Follow redirects without asking (false).
  bool HandleRedirects() const { return handle_redirects_; }
  void SetHandleRedirects(bool handle) { handle_redirects_ = handle; }
  // Version on the request line; also decides the keep-alive rule (pv1_1).
  TNkHTTPProtocolVersion ProtocolVersion() const { return protocol_version_; }
  void SetProtocolVersion(TNkHTTPProtocolVersion version) { protocol_version_ = version; }
  // Limit of the redirect count (15): the first RedirectMaximum - 1
  // redirects of a request are followed.
  int RedirectMaximum() const { return redirect_maximum_; }
  void SetRedirectMaximum(int maximum) { redirect_maximum_ = maximum; }
  // The proxy: server, port, credentials, basic flag. Owned.
  TNkProxyConnectionInfo& ProxyParams() { return *proxy_params_; }
  // The request of the protocol object. SetRequest copies `request` into it
  // (the fields CopyTo copies).
  TNkHTTPRequest& Request() { return protocol_->Request(); }
  void SetRequest(const TNkRequestHeaderInfo& request);
  // The answer to the last request and its status.
  TNkHTTPResponse& Response() { return protocol_->Response(); }
  int ResponseCode() const { return protocol_->Response().ResponseCode(); }
  const std::string& ResponseText() const { return protocol_->Response().ResponseText(); }
  TNkHTTPOptions HTTPOptions() const { return http_options_; }
  void SetHTTPOptions(TNkHTTPOptions options) { http_options_ = options; }
  // The cookie store, or null. Setting one frees a manager the client made
  // itself, then references the new one (not owned).
  TNkCookieManager* CookieManager() const { return cookie_manager_; }
  void SetCookieManager(TNkCookieManager* manager);
  // True when the cookie manager was made by the client and is freed by it.
  bool OwnsCookieManager() const { return owns_cookie_manager_; }
  // Decoder of "gzip" and "deflate" bodies, or null (the default). Not owned.
  TNkZLibCompressorBase* Compressor() const { return compressor_; }
  void SetCompressor(TNkZLibCompressorBase* compressor);

  // The protocol, host, port, path and credentials of the last request,
  // against which the next URL is resolved.
  TNkURI& CurrentURI() { return *current_uri_; }
  // The most header lines stored per answer (255).
  int HeaderLineLimit() const { return header_line_limit_; }
  void SetHeaderLineLimit(int limit) { header_line_limit_ = limit; }
  // Counters of the request in progress (or the last one).
  int RedirectCount() const { return redirect_count_; }
  int AuthRetries() const { return auth_retries_; }
  int ProxyAuthRetries() const { return proxy_auth_retries_; }

  // ---- Events ------------------------------------------------------------------------

  // Sees each header block before the body; clearing VContinue ends the
  // request without reading the body and closes the connection.
  TNkHTTPOnHeadersAvailable OnHeadersAvailable;
  // Asked about every redirect (see ConfirmRedirect).
  TNkHTTPOnRedirectEvent OnRedirect;
  // May replace the scheme class chosen from a 401 / 407 challenge.
  TNkOnSelectAuthorization OnSelectAuthorization;
  TNkOnSelectAuthorization OnSelectProxyAuthorization;
  // Asked for credentials when the scheme needs them from the program;
  // setting VHandled makes the request repeat with them.
  TNkOnAuthorization OnAuthorization;
  TNkOnAuthorization OnProxyAuthorization;

 protected:
  // The connection's notice, then a request authenticator that has taken
  // all its steps is freed and a finished proxy authenticator is reset.
  void NotifyDisconnected() override;
  // Forgets a destroyed cookie manager or compressor.
  void Notification(TComponent* component, TOperation operation) override;

  // The steps of PerformRequest.
  // Merges Request.URL into CurrentURI and sets the request line target,
  // the IP version, ContentLength and Host.
  virtual void PrepareTarget(TNkHTTPRequest& request);
  // Decides the route, sets Host and Port to where the connection goes and
  // drops a connection that does not lead there.
  virtual TNkHTTPRoute SelectRoute();
  // Sets the route's headers, connects (or opens the tunnel) and writes the
  // head and, for POST and PUT, the body.
  virtual void SendRequest(TNkHTTPRequest& request, TNkHTTPResponse& response);
  // Reuses the connection when the previous answer allows it and the
  // server has not closed it; otherwise connects anew.
  virtual void EnsureConnected(TNkHTTPResponse& response);
  // Reads the body into the response's ContentStream by its framing,
  // decoding it through the Compressor.
  virtual void ReadBody(TNkHTTPResponse& response);
  // Stores the cookies of the answer, creating a manager when allowed.
  virtual void StoreCookies(TNkHTTPRequest& request, TNkHTTPResponse& response);
  // Adds the "Cookie" line for `uri` to the request's header lines.
  virtual void AddCookieHeader(TNkURI& uri, TNkHTTPRequest& request);

 private:
  friend class TNkHTTPProtocol;

  // The CONNECT exchange with the proxy for rtProxyTunnel.
  void OpenTunnel(TNkHTTPRequest& request);
  // Reads status line and header blocks into `protocol`'s response,
  // skipping interim 100 answers.
  void ReadResponseHead(TNkHTTPProtocol& protocol);
  // Protocol, host and port of CurrentURI, for telling origins apart.
  std::string CurrentOrigin() const;
  // Drops the request's credentials and authenticator (and CurrentURI's).
  void ForgetCredentials(TNkHTTPRequest& request);

  std::unique_ptr<TNkURI> current_uri_;
  std::unique_ptr<TNkHTTPProtocol> protocol_;
  std::unique_ptr<TNkProxyConnectionInfo> proxy_params_;
  TNkCookieManager* cookie_manager_ = nullptr;
  bool owns_cookie_manager_ = false;
  TNkZLibCompressorBase* compressor_ = nullptr;

  int max_auth_retries_ = 3;
  bool allow_cookies_ = true;
  bool handle_redirects_ = false;
  TNkHTTPProtocolVersion protocol_version_ = pv1_1;
  int redirect_maximum_ = 15;
  TNkHTTPOptions http_options_ = hoForceEncodeParams;
  int header_line_limit_ = 255;
  int redirect_count_ = 0;
  int auth_retries_ = 0;
  int proxy_auth_retries_ = 0;
};

// The client with its settings published.
class TNkHTTP : public TNkCustomHTTP {
 public:
  using TNkCustomHTTP::TNkCustomHTTP;
};

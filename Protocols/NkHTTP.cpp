/*
 * HTTP client that sends one request and follows its exchanges to the end. PerformRequest loops:
 * PrepareTarget merges the URL into current_uri_, which persists between calls, and rewrites the
 * request line target; SendRequest picks a route, connects or opens a proxy tunnel and writes head
 * and body; ReadResponseHead reads the status line and headers; TNkHTTPProtocol::EvaluateResponse
 * then reads or discards the body and decides whether to stop, follow a Location or authorize
 * again. The counters redirect_count_, auth_retries_ and proxy_auth_retries_ are shared by these
 * steps and reset at the start of each PerformRequest. After the loop the connection is kept only
 * when KeepAlive allows it and no hook asked to close.
 */
#include "NkHTTP.h"

#include <algorithm>

#include "NkBuffer.h"
#include "NkCookieManager.h"
#include "NkException.h"
#include "NkGlobal.h"
#include "NkIOHandler.h"
#include "NkIOHandlerSocket.h"
#include "NkResourceStrings.h"
#include "NkStreamVCL.h"
#include "NkZLibCompressorBase.h"

namespace {

// Read limit while the body of a redirect is discarded.
constexpr int kRedirectDiscardTimeout = 4000;

// Any version other than pv1_0 is written as "1.1".
const char* VersionText(TNkHTTPProtocolVersion version) {
  return version == pv1_0 ? "1.0" : "1.1";
}

// Found means SearchText gives a position above 0; how letter case is treated is up to SearchText.
bool Contains(const std::string& text, const char* part) { return SearchText(part, text) > 0; }

}  // namespace

// ---- TNkHTTPRequest / TNkHTTPResponse ------------------------------------------

TNkHTTPRequest::TNkHTTPRequest(TNkCustomHTTP* client) : http_(client) {}

TNkHTTPResponse::TNkHTTPResponse(TNkCustomHTTP* client) : http_(client) {}

// Drops the first token (the version), trims, and reads the next one: "HTTP/1.1 404 Not Found"
// gives 404; an empty or non-numeric status text gives -1.
int TNkHTTPResponse::ResponseCode() const {
  std::string rest = response_text_;
  CutToken(rest, " ");
  rest = NkSys::TrimBoth(rest);
  return NkSys::ParseIntDef(CutToken(rest, " "), -1);
}

bool TNkHTTPResponse::KeepAlive() {
  if (response_text_.size() >= 8) {
    const std::string version = response_text_.substr(5, 3);
    if (version == "1.0") {
      response_version_ = pv1_0;
    } else if (version == "1.1") {
      response_version_ = pv1_1;
    }
  }
  // Lets the handler notice a peer that has already closed, so the second Connected check sees the
  // real state.
  if (http_->Connected()) {
    http_->IOHandler()->DetectDisconnect(false, false);
  }
  if (!http_->Connected()) {
    return false;
  }
  const std::string connection = NkSys::TrimBoth(Connection());
  const std::string proxy_connection = NkSys::TrimBoth(ProxyConnection());
  if (http_->ProtocolVersion() == pv1_0) {
    return SameTextLocale(connection, "KEEP-ALIVE") || SameTextLocale(proxy_connection, "KEEP-ALIVE");
  }
  return !SameTextLocale(connection, "CLOSE") && !SameTextLocale(proxy_connection, "CLOSE");
}

// ---- TNkHTTPProtocol -------------------------------------------------------------

TNkHTTPProtocol::TNkHTTPProtocol(TNkCustomHTTP& client)
    : http_(client),
      request_(std::make_unique<TNkHTTPRequest>(&client)),
      response_(std::make_unique<TNkHTTPResponse>(&client)) {}

TNkHTTPProtocol::~TNkHTTPProtocol() = default;

// WriteToLines turns the request fields into header lines first, so the proxy and cookie lines
// added next land in the same list. A null uri, as OpenTunnel passes for CONNECT, adds no cookies.
void TNkHTTPProtocol::WriteRequest(TNkURI* uri) {
  request_->WriteToLines();
  // Proxy credentials go only where a proxy reads them: never to the
  // target server, not even through a tunnel.
  if (request_->Route() == rtProxy) {
    http_.ProxyParams().WriteProxyAuthorization(request_->HeaderLines());
  }
  if (uri != nullptr) {
    http_.AddCookieHeader(*uri, *request_);
  }
  TNkIOHandler& io = *http_.IOHandler();
  // The head is buffered and sent in one piece; on any failure the buffer is cancelled so no
  // partial head reaches the peer.
  io.BeginBuffering(-1);
  try {
    io.WriteLine(request_->Method() + " " + request_->URL() + " HTTP/" +
                 VersionText(http_.ProtocolVersion()));
    const TNkHeaderList& lines = request_->HeaderLines();
    for (int i = 0; i < lines.Count(); ++i) {
      // An empty line here would end the head early, so blank entries are skipped.
      if (!lines[i].empty()) {
        io.WriteLine(lines[i]);
      }
    }
    io.WriteLine("");
    io.EndBuffering();
  } catch (...) {
    io.CancelBuffering();
    throw;
  }
}

// Collects lines up to the empty line that ends the head, or until `limit` lines when limit is
// above 0. A graceful close in mid-head disconnects but still parses what came. A close on the
// very first line is outside the try and propagates.
void TNkHTTPProtocol::ReadHeaders(int limit) {
  TNkHeaderList& lines = response_->HeaderLines();
  lines.Clear();
  TNkIOHandler& io = *http_.IOHandler();
  std::string line = io.ReadLine();
  try {
    while (!line.empty() && (limit <= 0 || lines.Count() < limit)) {
      lines.Add(line);
      line = io.ReadLine();
    }
  } catch (const ENkConnClosedGracefully&) {
    http_.Disconnect();
  }
  response_->ReadFromLines();
}

// Order matters: the OnHeadersAvailable hook may stop the exchange before any body is read, and
// close_connection_ then makes PerformRequest drop the connection. The redirect branch takes every
// 3xx except 304, and also any answer of any code that carries a Location.
TNkHTTPNextStep TNkHTTPProtocol::EvaluateResponse(const TNkHTTPIgnoredCodes& ignored) {
  close_connection_ = false;
  bool go_on = true;
  if (http_.OnHeadersAvailable) {
    http_.OnHeadersAvailable(&http_, &response_->HeaderLines(), go_on);
  }
  if (!go_on) {
    close_connection_ = true;
    return nsFinished;
  }

  const int code = response_->ResponseCode();
  if ((code >= 300 && code <= 399 && code != 304) || !response_->Location().empty()) {
    // Counted before the check, so with RedirectMaximum 5 the redirects with counts 1 to 4 are
    // followed and the fifth is not.
    ++http_.redirect_count_;
    std::string location = response_->Location();
    std::string method = request_->Method();
    TNkHTTPNextStep next = nsFinished;
    // follow is fixed before OnRedirect runs, so the handler can only refuse (which raises) and
    // cannot turn on following when HandleRedirects is off.
    const bool follow =
        http_.HandleRedirects() && http_.redirect_count_ < http_.RedirectMaximum();
    if (!http_.ConfirmRedirect(location, method, http_.redirect_count_)) {
      RaiseProtocolError(ignored);
      return nsFinished;
    }
    if (follow) {
      next = nsFollowLocation;
      request_->SetURL(location);
      // 302 and 303 become a body-less GET; other codes keep the method, possibly changed by the
      // handler.
      if (code == 302 || code == 303) {
        request_->SetSourceStream(nullptr);
        request_->SetMethod("GET");
      } else {
        request_->SetMethod(method);
      }
    } else {
      // Not followed: the possibly changed Location stays on the response for the caller.
      response_->SetLocation(location);
    }
    // The redirect body is drained under a short read timeout so the connection can carry the next
    // request.
    if (http_.Connected()) {
      TNkIOHandler& io = *http_.IOHandler();
      const int previous_timeout = io.ReadTimeout();
      io.SetReadTimeout(kRedirectDiscardTimeout);
      try {
        DiscardBody();
      } catch (...) {
        // The body did not come in time: what is left of it must not be
        // read as the next answer, so the connection goes.
        try {
          http_.Disconnect();
        } catch (...) {
        }
      }
      io.SetReadTimeout(previous_timeout);
    }
    return next;
  }

  // A 2xx answer other than 204 has its body read into the caller's stream.
  if (code >= 200 && code <= 299) {
    if (code != 204) {
      http_.ReadBody(*response_);
    }
    return nsFinished;
  }

  if (code == 401 || code == 407) {
    const bool proxy = code == 407;
    // Authorize and AuthorizeProxy raise these counters themselves, so each 401 or 407 uses up one
    // try.
    const int retries = proxy ? http_.proxy_auth_retries_ : http_.auth_retries_;
    if (retries < http_.MaxAuthRetries() &&
        (proxy ? http_.AuthorizeProxy(*request_, *response_)
               : http_.Authorize(*request_, *response_))) {
      // Without hoInProcessAuth the 401 or 407 body becomes the result and no exception is raised.
      if ((http_.HTTPOptions() & hoInProcessAuth) != 0) {
        DiscardBody();
        return nsAuthorizeAgain;
      }
      http_.ReadBody(*response_);
      return nsFinished;
    }
    // Out of tries or refused: the authenticator is reset so a later request starts its handshake
    // anew, then the error is raised.
    TNkAuthentication* authenticator =
        proxy ? http_.ProxyParams().Authenticator() : request_->Authenticator();
    if (authenticator != nullptr) {
      authenticator->Reset();
    }
  }
  RaiseProtocolError(ignored);
  return nsFinished;
}

// Points the response at a string stream for one ReadBody and restores the caller's stream on both
// paths, so the caller's stream receives none of this body. Any deflate or gzip decoding still
// applies to the text.
std::string TNkHTTPProtocol::ReadBodyAsText() {
  TStringStream text;
  TStream* caller_stream = response_->ContentStream();
  response_->SetContentStream(&text);
  try {
    http_.ReadBody(*response_);
  } catch (...) {
    response_->SetContentStream(caller_stream);
    throw;
  }
  response_->SetContentStream(caller_stream);
  return text.DataString();
}

void TNkHTTPProtocol::RaiseProtocolError(const TNkHTTPIgnoredCodes& ignored) {
  // The body is read before the ignored codes are checked, so even an ignored error leaves the
  // connection positioned after the whole answer.
  std::string body = ReadBodyAsText();
  const int code = response_->ResponseCode();
  if (std::find(ignored.begin(), ignored.end(), code) != ignored.end()) {
    return;
  }
  ENkHTTPProtocolException::Throw(code, body, response_->ResponseText());
}

void TNkHTTPProtocol::DiscardBody() { ReadBodyAsText(); }

// ---- TNkCustomHTTP: construction and settings -----------------------------------

TNkCustomHTTP::TNkCustomHTTP(TComponent* owner)
    : TNkTCPClientCustom(owner),
      current_uri_(std::make_unique<TNkURI>()),
      protocol_(std::make_unique<TNkHTTPProtocol>(*this)),
      proxy_params_(std::make_unique<TNkProxyConnectionInfo>()) {
  // The proxy settings start from their reset state.
  proxy_params_->Reset();
}

TNkCustomHTTP::~TNkCustomHTTP() = default;

void TNkCustomHTTP::SetRequest(const TNkRequestHeaderInfo& request) { request.CopyTo(Request()); }

// The members are cleared before the old manager is deleted, so a removal notification arriving
// during that delete finds nothing to match. A manager given here is never owned; StoreCookies
// sets the flag itself after calling this.
void TNkCustomHTTP::SetCookieManager(TNkCookieManager* manager) {
  if (manager == cookie_manager_) {
    return;
  }
  TNkCookieManager* previous = cookie_manager_;
  const bool owned = owns_cookie_manager_;
  cookie_manager_ = nullptr;
  owns_cookie_manager_ = false;
  if (previous != nullptr) {
    RemoveFreeNotification(previous);
    if (owned) {
      delete previous;
    }
  }
  cookie_manager_ = manager;
  if (manager != nullptr) {
    FreeNotification(manager);
  }
}

void TNkCustomHTTP::SetCompressor(TNkZLibCompressorBase* compressor) {
  if (compressor_ != nullptr) {
    RemoveFreeNotification(compressor_);
  }
  compressor_ = compressor;
  if (compressor != nullptr) {
    FreeNotification(compressor);
  }
}

// Clears a pointer to a component being freed elsewhere, and with it the ownership flag, so it is
// neither used nor deleted afterwards.
void TNkCustomHTTP::Notification(TComponent* component, TOperation operation) {
  TNkTCPClientCustom::Notification(component, operation);
  if (operation != opRemove || component == nullptr) {
    return;
  }
  if (component == cookie_manager_) {
    cookie_manager_ = nullptr;
    owns_cookie_manager_ = false;
  }
  if (component == compressor_) {
    compressor_ = nullptr;
  }
}

// Bytes still buffered from the old connection are thrown away so they cannot be read as part of
// an answer on a new one.
void TNkCustomHTTP::Disconnect(bool notify_peer) {
  TNkTCPClientCustom::Disconnect(notify_peer);
  if (IOHandler() != nullptr && IOHandler()->PendingInput() != nullptr) {
    IOHandler()->PendingInput()->Clear();
  }
}

// ---- Requests ------------------------------------------------------------------------

std::string TNkCustomHTTP::Get(const std::string& url, const TNkHTTPIgnoredCodes& ignored) {
  // The whole body is collected in memory, then read back as text from its start.
  TMemoryStream body;
  Get(url, &body, ignored);
  body.SetPosition(0);
  return TNkStreamHelperVCL::ReadTextFromStream(&body);
}

void TNkCustomHTTP::Get(const std::string& url, TStream* stream,
                        const TNkHTTPIgnoredCodes& ignored) {
  NK_ASSERT(stream != nullptr);
  PerformRequest("GET", url, nullptr, stream, ignored);
}

void TNkCustomHTTP::PerformRequest(const std::string& method, const std::string& url,
                                   TStream* source, TStream* response_stream,
                                   const TNkHTTPIgnoredCodes& ignored) {
  // Counters are per call; redirect_count_ is kept across the whole loop, auth counters restart
  // after each followed redirect.
  redirect_count_ = 0;
  auth_retries_ = 0;
  proxy_auth_retries_ = 0;
  // Remembered so a followed redirect can cut the stream back: with a stream at position 100, the
  // next answer's body again starts at 100 and anything written after it is dropped.
  const int64_t start_position = response_stream != nullptr ? response_stream->Position() : 0;
  TNkHTTPRequest& request = Request();
  TNkHTTPResponse& response = Response();
  request.SetURL(url);
  request.SetMethod(method);
  request.SetSourceStream(source);
  response.SetContentStream(response_stream);

  // The credentials of the last request sent, to tell whether the caller
  // gave new ones before a redirect to another server.
  std::string sent_username;
  std::string sent_password;
  bool redirected = false;
  try {
    for (;;) {
      // Taken before PrepareTarget updates current_uri_, so the two origins tell whether a
      // redirect moved to another scheme, host or port.
      const std::string previous_origin = CurrentOrigin();
      const std::string target = request.URL();
      PrepareTarget(request);
      // Crossing origins always drops the authenticator; the credentials are wiped too unless the
      // new URL carries a user or the caller changed username or password since the last send.
      if (redirected && CurrentOrigin() != previous_origin) {
        request.SetAuthenticator(nullptr);
        if (TNkURI(target).Username().empty() && request.Username() == sent_username &&
            request.Password() == sent_password) {
          ForgetCredentials(request);
        }
      }
      SendRequest(request, response);
      sent_username = request.Username();
      sent_password = request.Password();
      ReadResponseHead(*protocol_);

      const TNkHTTPNextStep next = protocol_->EvaluateResponse(ignored);
      if (next == nsFinished) {
        break;
      }
      redirected = next == nsFollowLocation;
      if (redirected) {
        if (response_stream != nullptr) {
          response_stream->SetPosition(start_position);
          response_stream->SetSize(start_position);
        }
        auth_retries_ = 0;
        proxy_auth_retries_ = 0;
      } else {
        // Authorizing again: PrepareTarget and SendRequest rewrote the request URL, so it is set
        // back to the caller's url before the next round.
        request.SetURL(url);
      }
    }
  } catch (const ENkHTTPProtocolException&) {
    // The whole answer was read: the connection may be reused.
    try {
      // Even here a connection the server asked to close is dropped.
      if (!response.KeepAlive()) {
        Disconnect();
      }
    } catch (...) {
    }
    throw;
  } catch (...) {
    // Anything else may have left part of an answer unread, which must not
    // be taken for the next one.
    try {
      Disconnect();
    } catch (...) {
    }
    throw;
  }
  // A normal end keeps the connection only when KeepAlive agrees and no hook asked to close.
  if (!response.KeepAlive() || protocol_->CloseConnection()) {
    Disconnect();
  }
}

// Interim 100 answers are read and skipped until the real status arrives; cookies are stored from
// each head read.
void TNkCustomHTTP::ReadResponseHead(TNkHTTPProtocol& protocol) {
  TNkHTTPResponse& response = protocol.Response();
  do {
    response.SetResponseText(IOHandler()->ReadLine());
    protocol.ReadHeaders(header_line_limit_);
    StoreCookies(protocol.Request(), response);
  } while (response.ResponseCode() == 100);
}

std::string TNkCustomHTTP::CurrentOrigin() const {
  return AsciiLower(current_uri_->Protocol()) + "://" + AsciiLower(current_uri_->Host()) + ":" +
         NkSys::IntText(NkSys::ParseIntDef(current_uri_->Port(), 0));
}

void TNkCustomHTTP::ForgetCredentials(TNkHTTPRequest& request) {
  request.SetAuthenticator(nullptr);
  request.SetUsername("");
  request.SetPassword("");
  request.SetBasicAuthentication(false);
  current_uri_->SetUsername("");
  current_uri_->SetPassword("");
}

// Credentials in the URL replace the request's. A target without host or scheme keeps the current
// ones, and its path is merged onto the current path, so a relative URL resolves against the
// previous request.
void TNkCustomHTTP::PrepareTarget(TNkHTTPRequest& request) {
  const TNkURI target(request.URL());
  if (!target.Username().empty()) {
    request.SetUsername(target.Username());
    request.SetPassword(target.Password());
  }
  TNkURI& current = *current_uri_;
  current.SetUsername(request.Username());
  current.SetPassword(request.Password());
  current.SetPath(MergePath(current.Path(), target.Path(), "/"));
  current.SetDocument(target.Document());
  current.SetParams(target.Params());
  if (!target.Host().empty()) {
    current.SetHost(target.Host());
  }
  if (!target.Protocol().empty()) {
    current.SetProtocol(target.Protocol());
  } else {
    // No scheme given: anything but https becomes http.
    current.SetProtocol(SameTextLocale(current.Protocol(), "https") ? "https" : "http");
  }
  // An explicit port wins; otherwise 80 or 443 by the target's scheme; a relative target keeps the
  // current port, and raises only when there is none at all.
  if (!target.Port().empty()) {
    current.SetPort(target.Port());
  } else if (SameTextLocale(target.Protocol(), "http")) {
    current.SetPort("80");
  } else if (SameTextLocale(target.Protocol(), "https")) {
    current.SetPort("443");
  } else if (current.Port().empty()) {
    ENkUnknownProtocol::Throw(NkText::kUnknownProtocol);
  }

  // "OPTIONS *" keeps "*" as its target; everything else is sent as path, document and parameters.
  if (request.Method() == "OPTIONS" && SameTextLocale(target.Document(), "*")) {
    request.SetURL(target.Document());
  } else {
    request.SetURL(current.Path() + current.Document() + current.Params());
  }
  request.SetIPVersion(target.IPVersion());
  current.SetIPVersion(target.IPVersion());

  const std::string& method = request.Method();
  if ((method == "TRACE" || method == "PUT" || method == "OPTIONS" || method == "DELETE") &&
      protocol_version_ != pv1_1) {
    ENkException::Throw(NkText::kMethodRequiresVersion);
  }
  // -1 means no body to send.
  request.SetContentLength(request.SourceStream() != nullptr ? request.SourceStream()->Size()
                                                             : -1);
  // The port is left out only when it is "80", so https on 443 still gets ":443".
  request.SetHost(current.Port() == "80" ? current.Host() : current.Host() + ":" + current.Port());
}

// Decides where the socket goes and drops an open connection that points elsewhere. Direct: the
// URI's host and port (80 when empty or unreadable), and an open socket of another IP version is
// dropped too; https raises. Proxy: the proxy's host and port, with https going through a tunnel,
// raising when an IOHandler is already assigned.
TNkHTTPRoute TNkCustomHTTP::SelectRoute() {
  TNkHTTPRoute route;
  std::string host;
  int port;
  const bool https = SameTextLocale(current_uri_->Protocol(), "HTTPS");
  if (proxy_params_->ProxyServer().empty()) {
    TNkIOHandlerSocket* socket = SocketIOHandler();
    if (socket != nullptr && socket->SocketAllocated() &&
        socket->SocketHandle()->IPVersion() != current_uri_->IPVersion() && Connected()) {
      Disconnect();
    }
    host = current_uri_->Host();
    port = NkSys::ParseIntDef(current_uri_->Port(), 80);
    if ((!SameTextLocale(Host(), host) || Port() != port) && Connected()) {
      Disconnect();
    }
    // No TLS handler exists in this library.
    ENkIOHandlerPropInvalid::ThrowIf(https, NkText::kIOHandlerPropInvalid);
    route = rtDirect;
  } else {
    host = proxy_params_->ProxyServer();
    port = proxy_params_->ProxyPort();
    if ((!SameTextLocale(Host(), host) || Port() != port) && Connected()) {
      Disconnect();
    }
    if (https) {
      ENkIOHandlerPropInvalid::ThrowIf(IOHandler() != nullptr, NkText::kIOHandlerPropInvalid);
      route = rtProxyTunnel;
    } else {
      route = rtProxy;
    }
  }
  SetHost(host);
  SetPort(port);
  return route;
}

void TNkCustomHTTP::SendRequest(TNkHTTPRequest& request, TNkHTTPResponse& response) {
  request.SetRoute(SelectRoute());
  // Keep-alive is asked for only under 1.0 and only when the caller set no Connection value.
  const bool keep_alive_header = protocol_version_ == pv1_0 && request.Connection().empty();
  switch (request.Route()) {
    case rtDirect:
      if (keep_alive_header) {
        request.SetConnection("keep-alive");
      }
      break;
    case rtProxy:
      // A proxy is sent the absolute URI rather than the path.
      request.SetURL(current_uri_->Text());
      if (keep_alive_header) {
        request.SetProxyConnection("keep-alive");
      }
      break;
    case rtDirectTls:
    case rtProxyTunnel:
      request.SetConnection("");
      break;
  }
  const std::string& accept_encoding = request.AcceptEncoding();
  // With a compressor and neither coding listed, the value is replaced: "br" becomes "deflate,
  // gzip, " and then "deflate, gzip, identity" below.
  if (compressor_ != nullptr && !Contains(accept_encoding, "deflate") &&
      !Contains(accept_encoding, "gzip")) {
    request.SetAcceptEncoding("deflate, gzip, ");
  }
  if (!Contains(request.AcceptEncoding(), "identity")) {
    request.SetAcceptEncoding(request.AcceptEncoding() + "identity");
  }

  // The tunnel makes its own connection and CONNECT exchange before the real request is written.
  if (request.Route() == rtProxyTunnel) {
    OpenTunnel(request);
  } else {
    EnsureConnected(response);
  }
  protocol_->WriteRequest(current_uri_.get());
  // A body is sent only for POST and PUT, even when another method has a source stream.
  if ((request.Method() == "POST" || request.Method() == "PUT") &&
      request.SourceStream() != nullptr) {
    IOHandler()->WriteFromStream(*request.SourceStream(), 0, false);
  }
}

// The previous answer decides reuse; before any answer KeepAlive is false and Disconnect has
// nothing to close. A lost peer is noticed next, then a new connection uses the URI's IP version.
void TNkCustomHTTP::EnsureConnected(TNkHTTPResponse& response) {
  if (!response.KeepAlive()) {
    Disconnect();
  }
  CheckPeerClosed(false);
  if (!Connected()) {
    SetIPVersion(current_uri_->IPVersion());
    Connect();
  }
}

void TNkCustomHTTP::ReadBody(TNkHTTPResponse& response) {
  enum Coding { kIdentity, kDeflate, kGzip } coding = kIdentity;
  // Without a compressor coded bodies are stored as received.
  if (compressor_ != nullptr) {
    if (response.ContentEncoding() == "deflate") {
      coding = kDeflate;
    } else if (response.ContentEncoding() == "gzip") {
      coding = kGzip;
    }
  }
  // Interim, "204" and "304" answers never carry a body: waiting for one
  // (until the server closes) would hang on a kept-alive connection.
  const int code = response.ResponseCode();
  if (response.ContentStream() == nullptr || (code >= 100 && code <= 199) || code == 204 ||
      code == 304) {
    return;
  }
  // A coded body is first collected here and decoded into the caller's stream at the end.
  std::unique_ptr<TMemoryStream> coded;
  if (coding != kIdentity) {
    coded = std::make_unique<TMemoryStream>();
  }
  TStream& target = coded != nullptr ? *coded : *response.ContentStream();
  TNkIOHandler& io = *IOHandler();

  if (Contains(response.HeaderLines().HeaderValue("Transfer-Encoding"), "chunked")) {
    ReportStatus(hsStatusText, {"Chunk Started"});
    // The size is the hexadecimal number before any blank or chunk
    // extension (";name=value"); an unreadable one ends the body.
    const auto next_chunk_size = [&io] {
      std::string line = io.ReadLine();
      line = line.substr(0, line.find_first_of(" ;"));
      // The "$" prefix has ParseIntDef read hexadecimal: "1a;ext=1" gives "1a" and so 26.
      return NkSys::ParseIntDef("$" + NkSys::TrimBoth(line), 0);
    };
    for (int size = next_chunk_size(); size > 0; size = next_chunk_size()) {
      io.ReadToStream(target, size, false);
      // Reads the line break that follows each chunk's data.
      io.ReadLine();
    }
    // Trailer lines, if any, up to the empty line that ends the body.
    while (!io.ReadLine().empty()) {
    }
  } else if (response.ContentLength() > 0) {
    try {
      io.ReadToStream(target, response.ContentLength(), false);
    } catch (const ENkConnClosedGracefully&) {
      // A body shorter than announced: what came stays in the stream.
    }
  } else if (!response.ContentLengthKnown()) {
    // Length neither given nor positive: with no Content-Length the body runs until the server
    // closes; a known length of 0 reads nothing.
    io.ReadToStream(target, -1, true);
  }

  if (coded != nullptr) {
    // Decoding starts from the front of the collected bytes.
    coded->SetPosition(0);
    if (coding == kDeflate) {
      compressor_->DecodeDeflate(coded.get(), response.ContentStream());
    } else {
      compressor_->DecodeGzip(coded.get(), response.ContentStream());
    }
  }
}

void TNkCustomHTTP::StoreCookies(TNkHTTPRequest& /*request*/, TNkHTTPResponse& response) {
  // The manager is made here lazily when cookies are allowed; the ownership flag must be set after
  // SetCookieManager, which clears it.
  if (cookie_manager_ == nullptr && allow_cookies_) {
    SetCookieManager(new TNkCookieManager(this));  // owned by this component
    owns_cookie_manager_ = true;
  }
  if (cookie_manager_ == nullptr) {
    return;
  }
  // Cookies are attributed to the host of the current URI, whatever route was taken.
  const std::string& host = current_uri_->Host();
  TStringList cookies;
  response.HeaderLines().CollectValues("Set-cookie", &cookies);
  for (int i = 0; i < cookies.Count(); ++i) {
    cookie_manager_->AcceptSetCookie(cookies[i], host);
  }
  cookies.Clear();
  response.HeaderLines().CollectValues("Set-cookie2", &cookies);
  for (int i = 0; i < cookies.Count(); ++i) {
    cookie_manager_->AcceptSetCookie2(cookies[i], host);
  }
}

// Adds nothing without a manager or when it has no cookies for this URI.
void TNkCustomHTTP::AddCookieHeader(TNkURI& uri, TNkHTTPRequest& request) {
  if (cookie_manager_ == nullptr) {
    return;
  }
  const std::string cookies = cookie_manager_->CookieHeaderFor(uri, false);
  if (!cookies.empty()) {
    request.HeaderLines().StoreValue("Cookie", cookies);
  }
}

bool TNkCustomHTTP::ConfirmRedirect(std::string& location, std::string& method,
                                    int redirect_count) {
  // Starts from handle_redirects_; the handler may change location, method and the answer. The
  // count is a copy, so changes to it are dropped.
  bool handled = handle_redirects_;
  if (OnRedirect) {
    int count = redirect_count;
    OnRedirect(this, location, count, handled, method);
  }
  return handled;
}

// ---- Authorization and the proxy tunnel ----------------------------------------------

namespace {

// The scheme class named by a challenge line ("Basic realm=..."), or null.
TNkAuthenticationClass SchemeOf(const std::string& challenge) {
  return FindAuthenticationScheme(challenge.substr(0, challenge.find(' ')));
}

}  // namespace

// The first challenge whose scheme is known chooses the authenticator, and OnSelectAuthorization
// may look at it. Without OnAuthorization a blank password refuses at once. The authenticator is
// then stepped: asSendRequest means resend, asFail refuses, and asAskProgram asks the handler,
// stores its credentials on the request and steps again.
bool TNkCustomHTTP::Authorize(TNkHTTPRequest& request, TNkHTTPResponse& response) {
  ++auth_retries_;
  TNkHeaderList& challenges = response.WWWAuthenticate();
  if (request.Authenticator() == nullptr) {
    TNkAuthenticationClass scheme = nullptr;
    for (int i = 0; i < challenges.Count() && scheme == nullptr; ++i) {
      scheme = SchemeOf(challenges[i]);
    }
    if (scheme == nullptr) {
      return false;
    }
    if (OnSelectAuthorization) {
      OnSelectAuthorization(this, scheme, &challenges);
    }
    if (scheme == nullptr) {
      return false;
    }
    // Created once and kept on the request for later rounds; its credentials and challenges are
    // refreshed on every call.
    request.SetAuthenticator(scheme->create());
  }
  if (!OnAuthorization && NkSys::TrimBoth(request.Password()).empty()) {
    return false;
  }
  TNkAuthentication& authenticator = *request.Authenticator();
  authenticator.SetUsername(request.Username());
  authenticator.SetPassword(request.Password());
  authenticator.SetChallenges(challenges);
  for (;;) {
    switch (authenticator.NextStep()) {
      case asSendRequest:
        return true;
      case asFail:
        return false;
      case asAskProgram: {
        if (!OnAuthorization) {
          return false;
        }
        authenticator.SetUsername(request.Username());
        authenticator.SetPassword(request.Password());
        bool handled = false;
        OnAuthorization(this, &authenticator, handled);
        if (!handled) {
          return false;
        }
        request.SetBasicAuthentication(true);
        request.SetUsername(authenticator.Username());
        request.SetPassword(authenticator.Password());
        break;
      }
    }
  }
}

// Only the first challenge is considered, and OnProxyAuthorization must be assigned even when
// proxy credentials are already known. Credentials from the handler are stored on the proxy
// settings for later requests.
bool TNkCustomHTTP::AuthorizeProxy(TNkHTTPRequest& /*request*/, TNkHTTPResponse& response) {
  ++proxy_auth_retries_;
  TNkProxyConnectionInfo& proxy = *proxy_params_;
  TNkHeaderList& challenges = response.ProxyAuthenticate();
  if (proxy.Authenticator() == nullptr) {
    if (challenges.IsEmpty()) {
      return false;
    }
    TNkAuthenticationClass scheme = SchemeOf(challenges[0]);
    if (OnSelectProxyAuthorization) {
      OnSelectProxyAuthorization(this, scheme, &challenges);
    }
    if (scheme != nullptr) {
      proxy.SetAuthenticator(scheme->create());
    }
  }
  if (proxy.Authenticator() == nullptr || !OnProxyAuthorization) {
    return false;
  }
  TNkAuthentication& authenticator = *proxy.Authenticator();
  authenticator.SetUsername(proxy.ProxyUsername());
  authenticator.SetPassword(proxy.ProxyPassword());
  authenticator.SetChallenges(challenges);
  for (;;) {
    switch (authenticator.NextStep()) {
      case asSendRequest:
        return true;
      case asFail:
        return false;
      case asAskProgram: {
        authenticator.SetUsername(proxy.ProxyUsername());
        authenticator.SetPassword(proxy.ProxyPassword());
        bool handled = false;
        OnProxyAuthorization(this, &authenticator, handled);
        if (!handled) {
          return false;
        }
        proxy.SetProxyUsername(authenticator.Username());
        proxy.SetProxyPassword(authenticator.Password());
        break;
      }
    }
  }
}

// A separate protocol object shares this connection for the CONNECT exchange; route rtProxy makes
// WriteRequest add proxy authorization.
void TNkCustomHTTP::OpenTunnel(TNkHTTPRequest& request) {
  TNkHTTPProtocol tunnel(*this);
  TNkHTTPRequest& connect = tunnel.Request();
  TNkHTTPResponse& answer = tunnel.Response();
  connect.SetUserAgent(request.UserAgent());
  connect.SetHost(request.Host());
  connect.SetContentLength(request.ContentLength());
  connect.SetPragma("no-cache");
  connect.SetURL(current_uri_->Host() + ":" + current_uri_->Port());
  connect.SetMethod("CONNECT");
  connect.SetProxyConnection("keep-alive");
  connect.SetRoute(rtProxy);  // the CONNECT request itself goes to the proxy
  TMemoryStream body;
  answer.SetContentStream(&body);

  // A proxy may end an exchange without 200 and without an error (a success
  // other than 200, a redirect not followed, a 407 answered without
  // hoInProcessAuth). Each such answer is tried again at most
  // MaxAuthRetries times; then it counts as refused.
  int unopened = 0;
  for (;;) {
    EnsureConnected(answer);
    tunnel.WriteRequest(nullptr);
    answer.SetResponseText(IOHandler()->ReadLine());
    // An empty status line is taken as success and returns at once.
    if (answer.ResponseText().empty()) {
      answer.SetResponseText("HTTP/1.0 200 OK");
      answer.SetConnection("close");
    } else {
      tunnel.ReadHeaders(header_line_limit_);
      StoreCookies(connect, answer);
    }
    if (answer.ResponseCode() == 200) {
      return;
    }
    // Cleared so an error carries only this answer's body.
    body.Clear();
    // Errors raise from EvaluateResponse; rounds that follow a Location or authorize again are not
    // counted. With max_auth_retries_ 3, the fourth finished non-200 answer raises.
    if (tunnel.EvaluateResponse({}) == nsFinished && ++unopened > max_auth_retries_) {
      ENkHTTPProtocolException::Throw(
          answer.ResponseCode(), std::string(body.Bytes().begin(), body.Bytes().end()),
          answer.ResponseText());
    }
  }
}

// An authenticator whose steps are all done is dropped (request) or reset (proxy), so the next
// connection starts its handshake again.
void TNkCustomHTTP::NotifyDisconnected() {
  TNkTCPClientCustom::NotifyDisconnected();
  TNkHTTPRequest& request = Request();
  if (request.Authenticator() != nullptr &&
      request.Authenticator()->StepCount() == request.Authenticator()->CurrentStep()) {
    request.SetAuthenticator(nullptr);
  }
  TNkAuthentication* proxy_authenticator = proxy_params_->Authenticator();
  if (proxy_authenticator != nullptr &&
      proxy_authenticator->StepCount() == proxy_authenticator->CurrentStep()) {
    proxy_authenticator->Reset();
  }
}

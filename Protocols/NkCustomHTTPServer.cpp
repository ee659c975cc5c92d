/*
 * Runs the HTTP server's work for each connection. ServeConnection calls ServeRequest until a
 * response asks to close. Each ServeRequest reads the request line and headers (ReadRequestHead),
 * then the body, parameters, cookies, path and credentials (ReadRequestRest); it then finds or
 * starts a session, calls the method's handler through CallHandler and sends the response.
 * Sessions live in the owned session list. A cleaner thread is created at activation and is
 * stopped by EndSessions on deactivation or after a failed activation. Each overridable step only
 * fires its event, and only when one is assigned.
 */
#include "NkCustomHTTPServer.h"

#include <exception>
#include <utility>

#include "NkCoder3to4.h"
#include "NkException.h"
#include "NkGlobal.h"
#include "NkIOHandler.h"
#include "NkResourceStrings.h"
#include "NkSocketHandle.h"
#include "NkStreamVCL.h"
#include "NkTCPConnection.h"
#include "NkURI.h"

namespace {

// The socket error of a connection reset by its peer.
constexpr int kConnectionResetByPeer = 10054;

// Compared with the whole Content-Type value, ignoring letter case, to decide whether the posted
// text joins the query when parameters are decoded.
constexpr char kFormContentType[] = "application/x-www-form-urlencoded";

}  // namespace

TNkCustomHTTPServer::TNkCustomHTTPServer(TComponent* owner)
    : TNkCustomTCPServer(owner),
      sessions_(std::make_unique<TNkHTTPDefaultSessionList>(this)),
      mime_types_(std::make_unique<TNkMimeTable>(true)) {
  // The HTTP default port, set after the TCP server's constructor has run.
  SetDefaultPort(kDefaultHTTPPort);
}

TNkCustomHTTPServer::~TNkCustomHTTPServer() {
  try {
    SetActive(false);  // while this class's steps still exist
  } catch (...) {
    // A destructor never throws; deactivation has waited for what it could.
  }
  // The cleaner was built over the session list, so it is freed before that list; deactivation
  // above has normally left it null already.
  session_cleaner_.reset();
  mime_types_.reset();
  sessions_.reset();
}

// ---- Activity and sessions -------------------------------------------------------------

void TNkCustomHTTPServer::SetActive(bool value) {
  // Session set-up runs only on a real change at run time. While designing or loading, or when the
  // value is unchanged, only the TCP server's SetActive below runs.
  if (!IsDesigning() && !IsBeingLoaded() && value != Active()) {
    if (value) {
      // A time-out of 0 clears SessionState itself, not just for this activation, so sessions stay
      // off after a later restart until SessionState is set again.
      if (session_time_out_ != 0) {
        sessions_->SetSessionTimeout(session_time_out_);
      } else {
        session_state_ = false;
      }
      // Copied at each activation, so events changed while active reach the list only at the next
      // activation.
      sessions_->OnSessionStart = OnSessionStart;
      sessions_->OnSessionEnd = OnSessionEnd;
      if (session_state_) {
        session_cleaner_ = std::make_unique<TNkHTTPSessionCleanerThread>(sessions_.get());
      }
    } else {
      // Sessions end here, before the TCP server's deactivation below stops the connections.
      EndSessions();
    }
  }
  try {
    TNkCustomTCPServer::SetActive(value);
  } catch (...) {
    // Only when the server ended up inactive; a failed deactivation that leaves it active keeps
    // its sessions.
    if (!Active()) {
      try {
        EndSessions();  // a failed activation leaves no cleaner behind
      } catch (...) {  // the activation's failure is the one reported
      }
    }
    throw;
  }
}

void TNkCustomHTTPServer::EndSessions() {
  // The cleaner is set to normal priority before the wait, and its object is freed only after
  // TerminateAndWaitFor returns. EndAll runs even when no cleaner existed.
  if (session_cleaner_ != nullptr) {
    session_cleaner_->SetPriority(tpNormal);
    session_cleaner_->TerminateAndWaitFor();
    session_cleaner_.reset();
  }
  sessions_->EndAll();
}

void TNkCustomHTTPServer::SetSessionState(bool value) {
  // Refused only while actually active at run time; designing and loading may set it at any time.
  ENkHTTPCannotSwitchSessionStateWhenActive::ThrowIf(
      Active() && !IsDesigning() && !IsBeingLoaded(), NkText::kCannotSwitchSessionStateWhenActive);
  session_state_ = value;
}

TNkHTTPSession* TNkCustomHTTPServer::StartSession(TNkContext* AContext,
                                                  TNkHTTPResponseInfo* AResponseInfo,
                                                  TNkHTTPRequestInfo* ARequestInfo) {
  // With sessions off, no session or cookie is made, and the request and response keep their
  // Session.
  if (!session_state_) {
    return nullptr;
  }
  std::unique_ptr<TNkHTTPSession> made;
  // The application's session is obtained before the list is locked, so OnCreateSession runs
  // without holding the list.
  MakeSession(AContext, made);
  TNkHTTPSession* session;
  std::string identifier;
  {
    // Once listed, a session is the cleaner's to end: with a time-out
    // shorter than this step it may go at once. Its identifier is read
    // before the list is let go.
    TThreadListLock<TNkHTTPSession> hold(sessions_->SessionEntries());
    // A supplied session is listed as it is; otherwise the list makes a new one, given the
    // client's remote IP.
    if (made != nullptr) {
      session = made.get();
      sessions_->AddSession(std::move(made));
    } else {
      session = sessions_->NewUniqueSession(ARequestInfo->RemoteIP());
    }
    identifier = session->Identifier();
  }
  TNkServerCookie* cookie = AResponseInfo->Cookies().NewServerCookie();
  cookie->SetName(kSessionCookieName);
  cookie->SetValue(std::move(identifier));
  cookie->SetPath("/");
  // -1 gives the cookie no expiry, as the header describes.
  cookie->SetMaxAge(-1);
  AResponseInfo->SetSession(session);
  ARequestInfo->SetSession(session);
  return session;
}

bool TNkCustomHTTPServer::FindRequestSession(TNkContext* AContext,
                                             TNkHTTPRequestInfo* ARequestInfo,
                                             TNkHTTPResponseInfo* AResponseInfo) {
  bool go_on = true;
  TNkHTTPSession* session = nullptr;
  if (session_state_) {
    TNkServerCookies& cookies = ARequestInfo->Cookies();
    // Each NKHTTPSESSIONID cookie is tried in order until FindSession, given its value and the
    // client's IP, returns a session. Each one that fails is reported, and a report may clear
    // go_on, but later cookies are still tried. For example, cookies A (ended) then B (live)
    // report A and use B.
    for (int i = cookies.FindByName(0, kSessionCookieName); i >= 0 && session == nullptr;
         i = cookies.FindByName(i + 1, kSessionCookieName)) {
      const std::string id = cookies.CookieAt(i)->Value();
      session = sessions_->FindSession(id, ARequestInfo->RemoteIP());
      if (session == nullptr) {
        ReportInvalidSession(AContext, ARequestInfo, AResponseInfo, go_on, id);
      }
    }
  }
  // A session is started only if no report stopped processing; otherwise the request and response
  // get the session found, or null.
  if (auto_start_session_ && go_on && session == nullptr) {
    session = StartSession(AContext, AResponseInfo, ARequestInfo);
  }
  ARequestInfo->SetSession(session);
  AResponseInfo->SetSession(session);
  return go_on;
}

// ---- Overridable steps -------------------------------------------------------------------

void TNkCustomHTTPServer::MakeSession(TNkContext* AContext,
                                      std::unique_ptr<TNkHTTPSession>& VHTTPSession) {
  // Cleared first, so a handler that does nothing leaves null, which StartSession takes as a
  // request for a list-made session.
  VHTTPSession.reset();
  if (OnCreateSession) {
    OnCreateSession(AContext, VHTTPSession);
  }
}

void TNkCustomHTTPServer::ReportInvalidSession(TNkContext* AContext,
                                               TNkHTTPRequestInfo* ARequestInfo,
                                               TNkHTTPResponseInfo* AResponseInfo,
                                               bool& VContinueProcessing,
                                               const std::string& AInvalidSessionID) {
  if (OnInvalidSession) {
    OnInvalidSession(AContext, ARequestInfo, AResponseInfo, VContinueProcessing, AInvalidSessionID);
  }
}

void TNkCustomHTTPServer::HandleCommandGet(TNkContext* AContext, TNkHTTPRequestInfo* ARequestInfo,
                                           TNkHTTPResponseInfo* AResponseInfo) {
  if (OnCommandGet) {
    OnCommandGet(AContext, ARequestInfo, AResponseInfo);
  }
}

void TNkCustomHTTPServer::HandleCommandOther(TNkContext* AContext,
                                             TNkHTTPRequestInfo* ARequestInfo,
                                             TNkHTTPResponseInfo* AResponseInfo) {
  if (OnCommandOther) {
    OnCommandOther(AContext, ARequestInfo, AResponseInfo);
  }
}

void TNkCustomHTTPServer::ProvidePostStream(TNkContext* AContext,
                                            std::unique_ptr<TStream>& VPostStream) {
  if (OnCreatePostStream) {
    OnCreatePostStream(AContext, VPostStream);
  }
}

// ---- The request loop ----------------------------------------------------------------------

bool TNkCustomHTTPServer::ServeConnection(TNkContext* AContext) {
  TNkTCPConnection* connection = AContext->PeerConnection();
  // Without a connection or I/O handler there is nothing to serve; false is also the answer the
  // loop gives after closing.
  if (connection == nullptr || connection->IOHandler() == nullptr) {
    return false;
  }
  // Holds the failure so it can be rethrown after the connection is closed; the close below runs
  // whatever happened.
  std::exception_ptr failure;
  try {
    bool close_after;
    do {
      close_after = ServeRequest(AContext, *connection->IOHandler());
    } while (!close_after);
  } catch (const ENkSocketError& e) {
    // A peer reset ends the loop quietly; any other socket error is passed on.
    if (e.SocketErrorCode() != kConnectionResetByPeer) {
      failure = std::current_exception();
    }
  } catch (const ENkClosedSocket&) {
    try {
      // The client already closed; only a failure of this disconnect is kept.
      connection->Disconnect(true);
    } catch (...) {
      failure = std::current_exception();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    // Under the list's lock: deactivation closes listed connections from
    // its own thread while holding it.
    TThreadListLock<TNkContext> hold(LiveContexts());
    connection->Disconnect(false);
  } catch (...) {
    // A failure from serving wins over a failure of this disconnect.
    if (!failure) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
  return false;
}

bool TNkCustomHTTPServer::ServeRequest(TNkContext* AContext, TNkIOHandler& io) {
  // A fresh request record and response record for each request, so nothing carries over between
  // requests on a kept-open connection.
  TNkHTTPRequestInfo request;
  // The head is read first because ReadRequestRest needs the target it returns and the
  // ContentLength and ContentType fields it fills.
  ReadRequestRest(AContext, io, request, ReadRequestHead(AContext, io, request));

  TNkHTTPResponseInfo response(AContext->PeerConnection(), this);
  // The connection closes unless KeepAlive is on and the whole Connection value equals
  // "Keep-alive" in any letter case; "keep-alive, Upgrade" therefore closes.
  response.SetCloseAfterResponse(!keep_alive_ ||
                                 !SameTextLocale(request.Connection(), "Keep-alive"));
  // Sessions are looked up before the handler, even when it will be skipped. When go_on is false,
  // the response is sent as built so far.
  const bool go_on = FindRequestSession(AContext, &request, &response);
  if (!NkSys::TrimBoth(server_software_).empty()) {
    response.SetServer(server_software_);
  }
  if (go_on) {
    CallHandler(AContext, request, response);
  }
  if (!response.CloseAfterResponse() && !response.HeaderSent()) {
    // A connection that stays open needs the answer's end marked: an
    // answer without a body states its length 0, and a HEAD answer, whose
    // body a client would take for the start of the next answer, closes.
    if (response.BodyText().empty() && response.BodyStream() == nullptr &&
        response.BasicRealm().empty() && response.ContentLength() == -1) {
      response.SetContentLength(0);
    } else if (request.MethodKind() == mkHead) {
      response.SetCloseAfterResponse(true);
    }
  }
  // Sent even when the handler was skipped or turned a failure into a 500; the flag returned next
  // drives ServeConnection's loop.
  response.SendResponse();
  return response.CloseAfterResponse();
}

std::string TNkCustomHTTPServer::ReadRequestHead(TNkContext* AContext, TNkIOHandler& io,
                                                 TNkHTTPRequestInfo& request) {
  std::string line = io.ReadLine();
  // A timed-out read is detected through the handler's flag and ends the connection with
  // ENkReadTimeout.
  ENkReadTimeout::ThrowIf(io.LastLineTimedOut(), NkText::kReadTimeout);
  // method SP target SP version; the target may hold blanks of its own.
  const std::string::size_type last_blank = line.rfind(' ');
  ENkHTTPErrorParsingCommand::ThrowIf(last_blank == std::string::npos,
                                      NkText::kErrorParsingCommand);
  // For example, "GET /a b.html HTTP/1.1" gives method "GET", target "/a b.html" and version
  // "HTTP/1.1". With a single blank, as in "GET HTTP/1.1", the first and last blanks coincide and
  // the target is empty.
  const std::string::size_type first_blank = line.find(' ');
  std::string method = line.substr(0, first_blank);
  std::string target = first_blank < last_blank
                           ? line.substr(first_blank + 1, last_blank - first_blank - 1)
                           : std::string();

  request.SetVersionText(line.substr(last_blank + 1));
  TNkSocketHandle* binding = AContext->PeerBinding();
  request.SetRemoteIP(binding != nullptr ? binding->RemoteIP() : std::string());
  // The kind comes from the method as received; the stored method is upper-cased.
  request.SetMethodKind(TNkHTTPRequestInfo::MethodKindOf(method));
  request.SetMethod(AsciiUpper(method));
  request.SetRequestLine(std::move(line));

  request.HeaderLines().Clear();
  // The header block is read up to its empty line under this line limit; a longer block fails the
  // request (see MaximumHeaderLineCount).
  io.SetCaptureLineLimit(maximum_header_line_count_);
  io.CaptureLines(request.HeaderLines(), "", true);
  // Turns the captured lines into the request's header fields, which the later steps read.
  request.ReadFromLines();
  return target;
}

void TNkCustomHTTPServer::ReadRequestRest(TNkContext* AContext, TNkIOHandler& io,
                                          TNkHTTPRequestInfo& request, std::string target) {
  std::unique_ptr<TStream> post_stream;
  ProvidePostStream(AContext, post_stream);
  if (post_stream == nullptr) {
    post_stream = std::make_unique<TMemoryStream>();
  }
  // The reference is taken before ownership moves into the request, which owns the stream from
  // then on while `body` keeps using it.
  TStream& body = *post_stream;
  request.SetPostStream(std::move(post_stream));
  body.SetPosition(0);
  // A positive length reads exactly that many bytes. A POST with no Content-Length at all is read
  // with no length given. Any other request, or a length of 0, reads no body.
  if (request.ContentLength() > 0) {
    io.ReadToStream(body, request.ContentLength(), false);
  } else if (request.MethodKind() == mkPost && !request.ContentLengthKnown()) {
    io.ReadToStream(body, -1, true);
  }
  // Rewound around reading the text, so the handler finds the stream at its start.
  body.SetPosition(0);
  request.SetPostedText(TNkStreamHelperVCL::ReadTextFromStream(&body));
  body.SetPosition(0);

  // For example, target "/find?q=a" with posted text "x=1" gives query "q=a", target "/find" and
  // all_params "x=1&q=a".
  const std::string::size_type question = target.find('?');
  std::string query;
  if (question != std::string::npos) {
    query = target.substr(question + 1);
    target.resize(question);
  }
  std::string all_params = request.PostedText();
  if (!query.empty()) {
    all_params = all_params.empty() ? query : all_params + "&" + query;
  }
  if (parse_params_) {
    // The whole value must match: a form type with parameters after it does not.
    request.DecodeParams(SameTextLocale(request.ContentType(), kFormContentType) ? all_params
                                                                                : query);
  }
  request.SetQueryText(std::move(query));
  request.SetAllParamsText(std::move(all_params));

  // Every Cookie header is split at ';' with blanks trimmed, and each piece is added as one
  // cookie; "a=1; b=2" adds "a=1" and "b=2".
  TStringList cookie_values;
  request.HeaderLines().CollectValues("cookie", &cookie_values);
  for (int i = 0; i < cookie_values.Count(); ++i) {
    std::string rest = cookie_values[i];
    while (rest.find(';') != std::string::npos) {
      request.Cookies().AddFromText(CutToken(rest, ";"));
      rest = NkSys::TrimBoth(rest);
    }
    if (!rest.empty()) {
      request.Cookies().AddFromText(rest);
    }
  }

  // The asterisk target is kept as it is rather than parsed as a URI.
  if (target == "*") {
    request.SetDocumentPath("*");
  } else {
    TNkURI uri(target);
    // Path and document are URL-decoded; the URI's Params are appended undecoded.
    request.SetDocumentPath(TNkURI::DecodeURL(uri.Path()) + TNkURI::DecodeURL(uri.Document()) +
                            uri.Params());
    // An absolute target's host fills Host only when the headers left it empty.
    if (!uri.Host().empty() && request.Host().empty()) {
      request.SetHost(uri.Host());
    }
  }

  std::string authorization = request.HeaderLines().HeaderValue("Authorization");
  request.SetHasCredentials(!authorization.empty());
  if (!authorization.empty()) {
    // For "Basic <base64 of user:pass>", the scheme is cut off and the rest is decoded and split
    // at the first ':', so a password may itself contain ':'. Any other scheme throws, which ends
    // the connection without an answer.
    const std::string scheme = CutToken(authorization, " ");
    ENkHTTPUnsupportedAuthorisationScheme::ThrowIfNot(SameTextLocale(scheme, "Basic"),
                                                      NkText::kUnsupportedAuthorisationScheme);
    TNkDecoderMIME decoder;
    std::string credentials = decoder.DecodeText(authorization);
    request.SetCredentialUser(CutToken(credentials, ":"));
    request.SetCredentialPassword(std::move(credentials));
  }
}

void TNkCustomHTTPServer::CallHandler(TNkContext* AContext, TNkHTTPRequestInfo& request,
                                      TNkHTTPResponseInfo& response) {
  try {
    // HEAD, GET and POST share one handler.
    switch (request.MethodKind()) {
      case mkHead:
      case mkGet:
      case mkPost:
        HandleCommandGet(AContext, &request, &response);
        break;
      default:
        HandleCommandOther(AContext, &request, &response);
        break;
    }
  } catch (const ENkSocketError&) {
    throw;
  } catch (const std::exception& e) {
    response.SetStatusCode(500);
    response.SetBodyText(e.what());
  }
}

// TNkCustomHTTPServer: the HTTP/1.1 server over the TCP server. Each
// connection's worker thread reads a request (request line, header lines,
// body), fills a request record and a response record
// (NkHTTPServerRecords.h), hands both to the application's handler, writes
// the answer, and then reads the next request on the same connection or
// closes it (ServeConnection). The server also keeps optional sessions,
// found through the cookie "NKHTTPSESSIONID" and ended by a cleaner thread
// after SessionTimeOut, and owns a MIME type table.
//
// Threads: settings and Active belong to one thread (the activating one);
// change them while inactive. The handlers run on the worker threads,
// several at once, and must be safe to run concurrently. TNkHTTPServer
// (NkHTTPServer.h) publishes the command and post-stream events.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "NkCustomTCPServer.h"
#include "NkGlobalProtocols.h"
#include "NkHTTPServerRecords.h"
#include "NkHTTPSession.h"
#include "Stream.h"

using TNkHTTPCommandEvent = std::function<void(
    TNkContext* AContext, TNkHTTPRequestInfo* ARequestInfo, TNkHTTPResponseInfo* AResponseInfo)>;
// Supplies the stream a request body is read into (owned by the request).
using TOnCreatePostStream =
    std::function<void(TNkContext* AContext, std::unique_ptr<TStream>& VPostStream)>;
// Supplies a session made by the application; the session list takes it.
using TOnCreateSession =
    std::function<void(TNkContext* ASender, std::unique_ptr<TNkHTTPSession>& VHTTPSession)>;
using TNkHTTPInvalidSessionEvent = std::function<void(
    TNkContext* AContext, TNkHTTPRequestInfo* ARequestInfo, TNkHTTPResponseInfo* AResponseInfo,
    bool& VContinueProcessing, const std::string& AInvalidSessionID)>;

class TNkCustomHTTPServer : public TNkCustomTCPServer {
 public:
  static constexpr int kDefaultHTTPPort = 80;
  static constexpr int kDefaultMaximumHeaderLineCount = 1024;
  // The cookie that carries a session's identifier.
  static constexpr char kSessionCookieName[] = "NKHTTPSESSIONID";

  // The TCP server's set-up, then DefaultPort 80, ParseParams true, the
  // other settings off or 0, MaximumHeaderLineCount 1024, an empty session
  // list and a MIME table filled from the built-in list and the system's.
  // Copying: none (TObject).
  explicit TNkCustomHTTPServer(TComponent* owner = nullptr);
  // Deactivates (errors ignored), then frees the MIME table and the sessions.
  ~TNkCustomHTTPServer() override;

  // True: when SessionTimeOut is 0 sessions are switched off; otherwise the
  // session list gets the time-out; it gets OnSessionStart and OnSessionEnd;
  // with sessions on the cleaner starts. False: the cleaner is stopped and
  // every session ended, before the TCP server stops the connections. Then
  // the TCP server's activation or deactivation (see there).
  void SetActive(bool value) override;

  // ---- Settings (change them while inactive) -----------------------------------

  // Decode query (and form) parameters into the request's ParamList.
  bool ParseParams() const { return parse_params_; }
  void SetParseParams(bool value) { parse_params_ = value; }
  // Allow more than one request per connection: a request that asks for it
  // with "Connection: keep-alive" (any letter case) keeps the connection
  // open; one without that header is answered and its connection closed.
  bool KeepAlive() const { return keep_alive_; }
  void SetKeepAlive(bool value) { keep_alive_ = value; }
  // When not blank, the "Server" value of every answer.
  const std::string& ServerSoftware() const { return server_software_; }
  void SetServerSoftware(std::string value) { server_software_ = std::move(value); }
  // Sessions on. Raises ENkHTTPCannotSwitchSessionStateWhenActive "Cannot
  // change session state when the server is active." while active.
  bool SessionState() const { return session_state_; }
  virtual void SetSessionState(bool value);
  // Idle milliseconds after which a session ends; 0 switches sessions off
  // at activation.
  int SessionTimeOut() const { return session_time_out_; }
  void SetSessionTimeOut(int milliseconds) { session_time_out_ = milliseconds; }
  // Start a session for every request that comes without one.
  bool AutoStartSession() const { return auto_start_session_; }
  void SetAutoStartSession(bool value) { auto_start_session_ = value; }
  // The most header lines a request may have, less one: with 1024 a block
  // of 1025 lines is read and one of 1026 ends the connection.
  int MaximumHeaderLineCount() const { return maximum_header_line_count_; }
  void SetMaximumHeaderLineCount(int value) { maximum_header_line_count_ = value; }

  // ---- Owned parts ---------------------------------------------------------------------

  // The sessions; shared by the worker threads and the cleaner under the
  // list's own lock.
  TNkHTTPDefaultSessionList& Sessions() { return *sessions_; }
  // Extension-to-type table used by SendFile; filled at construction.
  TNkMimeTable& MimeTypes() { return *mime_types_; }
  // The cleaner thread; null unless active with sessions on.
  TNkHTTPSessionCleanerThread* SessionCleaner() const { return session_cleaner_.get(); }

  // ---- Sessions (worker threads) ---------------------------------------------------------

  // Starts a session for the request's client and hands it to the client in
  // a "NKHTTPSESSIONID" cookie (path "/", no expiry) of the response; the
  // request and the response get it as their Session. Null when sessions
  // are off. The session list owns the session, and its cleaner ends it
  // once it was idle for SessionTimeOut: a request that takes longer than
  // that may see its session end under it. OnSessionStart of a new session
  // runs while the session list is held.
  TNkHTTPSession* StartSession(TNkContext* AContext, TNkHTTPResponseInfo* AResponseInfo,
                               TNkHTTPRequestInfo* ARequestInfo);

  // ---- Events (fired on worker threads) ------------------------------------------------

  // HEAD, GET and POST requests are TNkHTTPServer's OnCommandGet (protected
  // here); every other method goes to this one. Without it the answer is a
  // bare 200.
  TNkHTTPCommandEvent OnCommandOther;
  // Asked for a session when one is started; leave it null for a new one
  // with a random identifier.
  TOnCreateSession OnCreateSession;
  // A session cookie that names no live session; clearing
  // VContinueProcessing skips the handler (the answer is then the bare one).
  TNkHTTPInvalidSessionEvent OnInvalidSession;
  // Handed to the session list at activation.
  TOnSessionStartEvent OnSessionStart;
  TOnSessionEndEvent OnSessionEnd;

 protected:
  // The request loop of one connection (worker thread): reads and answers
  // requests until one ends with CloseAfterResponse, then closes the
  // connection and answers false. A request that cannot be read (bad
  // request line, too long a line, too many header lines, an authorization
  // other than Basic, a client that closed) ends the connection without an
  // answer and passes the failure on to the TCP server, except a reset by
  // the peer, which ends it quietly.
  bool ServeConnection(TNkContext* AContext) override;

  // Supplies a session made elsewhere (none here); fires OnCreateSession.
  virtual void MakeSession(TNkContext* AContext, std::unique_ptr<TNkHTTPSession>& VHTTPSession);
  // A session cookie named no live session; fires OnInvalidSession.
  virtual void ReportInvalidSession(TNkContext* AContext, TNkHTTPRequestInfo* ARequestInfo,
                                    TNkHTTPResponseInfo* AResponseInfo,
                                    bool& VContinueProcessing,
                                    const std::string& AInvalidSessionID);
  // HEAD, GET and POST; fires OnCommandGet.
  virtual void HandleCommandGet(TNkContext* AContext, TNkHTTPRequestInfo* ARequestInfo,
                                TNkHTTPResponseInfo* AResponseInfo);
  // Every other method; fires OnCommandOther.
  virtual void HandleCommandOther(TNkContext* AContext, TNkHTTPRequestInfo* ARequestInfo,
                                  TNkHTTPResponseInfo* AResponseInfo);
  // Supplies the stream of a request body; fires OnCreatePostStream. Left
  // null, the body goes into memory.
  virtual void ProvidePostStream(TNkContext* AContext, std::unique_ptr<TStream>& VPostStream);
  // With sessions on, finds the request's session from its session cookies
  // (reporting each that names none); with AutoStartSession starts one when
  // none was found. The request and the response get it as their Session.
  // Returns whether the handler is to be called.
  bool FindRequestSession(TNkContext* AContext, TNkHTTPRequestInfo* ARequestInfo,
                          TNkHTTPResponseInfo* AResponseInfo);

  // Published by TNkHTTPServer.
  TNkHTTPCommandEvent OnCommandGet;
  TOnCreatePostStream OnCreatePostStream;

 private:
  // Reads and answers one request; returns whether the connection closes.
  bool ServeRequest(TNkContext* AContext, TNkIOHandler& io);
  // Reads the request line and the header block into `request`; returns
  // the request target.
  std::string ReadRequestHead(TNkContext* AContext, TNkIOHandler& io,
                              TNkHTTPRequestInfo& request);
  // Reads the body and decodes parameters, cookies, path and credentials.
  void ReadRequestRest(TNkContext* AContext, TNkIOHandler& io, TNkHTTPRequestInfo& request,
                       std::string target);
  // Calls the handler of the request's method; a failure other than a
  // socket error becomes a 500 answer with its message as the body.
  void CallHandler(TNkContext* AContext, TNkHTTPRequestInfo& request,
                   TNkHTTPResponseInfo& response);
  // Stops the cleaner and ends every session.
  void EndSessions();

  bool parse_params_ = true;
  bool keep_alive_ = false;
  std::string server_software_;
  bool session_state_ = false;
  int session_time_out_ = 0;
  bool auto_start_session_ = false;
  int maximum_header_line_count_ = kDefaultMaximumHeaderLineCount;
  std::unique_ptr<TNkHTTPDefaultSessionList> sessions_;  // a child component, freed here
  std::unique_ptr<TNkMimeTable> mime_types_;
  std::unique_ptr<TNkHTTPSessionCleanerThread> session_cleaner_;  // activating thread only
};

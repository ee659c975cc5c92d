/*
 * Holds the server's per-request and per-response records. The request side maps method names to
 * kinds and splits a query string into decoded parameters. The response side keeps a status,
 * cookies and a body (text, or an owned or borrowed stream) and sends them through the peer
 * connection's IO handler. SendHeader, SendResponse and SendFile each build the header once
 * through PrepareHeader, and SendContent does so through SendHeader. A second header build raises.
 * The body is chosen in this order: body text, then the stream, then a generated status page.
 */
#include "NkHTTPServerRecords.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

#include "NkContext.h"
#include "NkCustomHTTPServer.h"
#include "NkException.h"
#include "NkGlobal.h"
#include "NkIOHandler.h"
#include "NkResourceStrings.h"
#include "NkStreamVCL.h"
#include "NkTCPConnection.h"
#include "NkURI.h"

namespace {

// The method list; a method's kind is its index here.
constexpr const char* kMethodNames[] = {"UNKNOWN", "HEAD",  "GET",   "POST",
                                        "DELETE",  "PUT",   "TRACE", "OPTIONS"};

// A status code and its reason phrase.
struct TStatusEntry {
  int code;
  const char* text;
};

// StatusTextOf searches this table linearly, and codes not in it get kUnknownStatusText.
constexpr TStatusEntry kStatusTexts[] = {
    {100, "Continue"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method not allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity To Long"},
    {414, "Request-URI Too Long. 256 Chars max"},
    {415, "Unsupported Media Type"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway timeout"},
    {505, "HTTP version not supported"},
};

constexpr char kUnknownStatusText[] = "Unknown Response Code";

// The body of a status without one of its own.
std::string StatusPage(int code, const std::string& text) {
  // For example, StatusPage(404, "Not Found") gives "<HTML><BODY><B>404 Not
  // Found</B></BODY></HTML>".
  return "<HTML><BODY><B>" + std::to_string(code) + " " + text + "</B></BODY></HTML>";
}

// Runs `writes` with the handler collecting them, then sends what was
// collected, also when a write failed (whose failure then passes on).
template <class Writes>
void WriteBuffered(TNkIOHandler& io, int threshold, Writes&& writes) {
  // SendHeader passes -1, while SendResponse and SendFile pass the handler's send buffer size.
  io.BeginBuffering(threshold);
  try {
    writes();
  } catch (...) {
    // EndBuffering is nested in its own try, so a failure while flushing cannot replace the
    // write's exception that is rethrown below.
    try {
      io.EndBuffering();
    } catch (...) {  // the write's failure is the one reported
    }
    throw;
  }
  io.EndBuffering();
}

}  // namespace

// ---------------------------------------------------------------------------
// TNkHTTPRequestInfo

TNkHTTPRequestInfo::TNkHTTPRequestInfo()
    : cookies_(std::make_unique<TNkServerCookies>(nullptr)),
      param_list_(std::make_unique<TStringList>()) {
  // -1 marks the length as not given, and SetContentLength also sets ContentLengthKnown to false.
  SetContentLength(-1);
}

TNkHTTPRequestInfo::~TNkHTTPRequestInfo() = default;

TNkHTTPMethodKind TNkHTTPRequestInfo::MethodKindOf(std::string_view method) {
  // The loop starts at mkHead, so only the names after "UNKNOWN" are matched, and a name not in
  // the list falls through to mkUnknown.
  for (int kind = mkHead; kind <= mkOptions; ++kind) {
    if (SameTextLocale(method, kMethodNames[kind])) {
      return static_cast<TNkHTTPMethodKind>(kind);
    }
  }
  return mkUnknown;
}

void TNkHTTPRequestInfo::DecodeParams(const std::string& AValue) {
  // Cleared first, so parameters from an earlier query never remain.
  param_list_->Clear();
  std::string::size_type start = 0;
  // Each "&"-separated part is decoded whole and kept as "name=value". For example, "a=1&b=x+y%2B"
  // gives "a=1" and "b=x y+". "a&&b" gives an empty middle entry, but a trailing "&" adds none
  // because start then equals the size.
  while (start < AValue.size()) {
    std::string::size_type end = AValue.find('&', start);
    if (end == std::string::npos) {
      end = AValue.size();
    }
    // "+" first, so that an escaped plus (%2B) survives as "+".
    std::string part = AValue.substr(start, end - start);
    std::replace(part.begin(), part.end(), '+', ' ');
    param_list_->Add(TNkURI::DecodeURL(part));
    start = end + 1;
  }
}

// ---------------------------------------------------------------------------
// TNkHTTPResponseInfo

TNkHTTPResponseInfo::TNkHTTPResponseInfo(TNkTCPConnection* connection,
                                         TNkCustomHTTPServer* server)
    : peer_connection_(connection),
      cookies_(std::make_unique<TNkServerCookies>(nullptr)),
      owner_server_(server) {
  SetContentLength(-1);
  SetContentType("text/html");
  SetServer(kDefaultServerSoftware);
  // Response header lines are kept unfolded.
  HeaderLines().SetFoldLongLines(false);
  // Also sets the status text to "OK".
  SetStatusCode(200);
}

TNkHTTPResponseInfo::~TNkHTTPResponseInfo() { ReleaseBodyStream(); }

const char* TNkHTTPResponseInfo::StatusTextOf(int code) {
  for (const TStatusEntry& entry : kStatusTexts) {
    if (entry.code == code) {
      return entry.text;
    }
  }
  return kUnknownStatusText;
}

void TNkHTTPResponseInfo::SetStatusCode(int code) {
  status_code_ = code;
  status_text_ = StatusTextOf(code);
  // A 404 also closes the connection after the response, and setting another code later does not
  // undo this.
  if (code == 404) {
    SetCloseAfterResponse(true);
  }
}

void TNkHTTPResponseInfo::SetCloseAfterResponse(bool value) {
  close_after_response_ = value;
  // The Connection header follows the flag.
  SetConnection(value ? "close" : "keep-alive");
}

void TNkHTTPResponseInfo::SetBodyStream(std::unique_ptr<TStream> stream) {
  // Any earlier owned stream is freed before the new one is taken.
  ReleaseBodyStream();
  owned_body_stream_ = std::move(stream);
  body_stream_ = owned_body_stream_.get();
}

// A borrowed stream is never freed here, so the caller must keep it alive until the body is sent.
void TNkHTTPResponseInfo::SetBorrowedBodyStream(TStream* stream) {
  ReleaseBodyStream();
  body_stream_ = stream;
}

void TNkHTTPResponseInfo::ReleaseBodyStream() {
  body_stream_ = nullptr;
  owned_body_stream_.reset();
}

void TNkHTTPResponseInfo::ApplyRealm() {
  SetStatusCode(401);
  // Replaces any body text with the 401 page.
  body_text_ = StatusPage(401, StatusTextOf(401));
}

void TNkHTTPResponseInfo::WriteToLines() {
  TNkResponseHeaderInfo::WriteToLines();
  TNkHeaderList& lines = HeaderLines();
  if (!Server().empty()) {
    lines.StoreValue("Server", Server());
  }
  if (!ContentType().empty()) {
    lines.StoreValue("Content-Type", ContentType());
  }
  if (!Location().empty()) {
    lines.StoreValue("Location", Location());
  }
  if (ContentLength() >= 0) {
    lines.StoreValue("Content-Length", std::to_string(ContentLength()));
  }
  // 0 means no date, so nothing is written for it.
  if (LastModified() > 0) {
    lines.StoreValue("Last-Modified", HttpDateText(LastModified()));
  }
  // Setting a realm turns any response into a 401 challenge.
  if (!basic_realm_.empty()) {
    ApplyRealm();
    lines.StoreValue("WWW-Authenticate", "Basic realm=\"" + basic_realm_ + "\"");
  }
}

std::string TNkHTTPResponseInfo::PrepareHeader() {
  // The flag is set before building, so a failure later in this method still blocks a second
  // header.
  ENkHTTPHeaderAlreadyWritten::ThrowIf(header_sent_, NkText::kHeaderAlreadyWritten);
  header_sent_ = true;
  // The challenge's page now, so that the length below is that of the page sent.
  if (!basic_realm_.empty()) {
    ApplyRealm();
  }
  // The length is derived only when none was set. For example, a 12-byte body text gives 12;
  // otherwise the stream's size is used. With neither, it stays -1 and no Content-Length line is
  // written.
  if (ContentLength() == -1) {
    if (!body_text_.empty()) {
      SetContentLength(static_cast<int64_t>(body_text_.size()));
    } else if (body_stream_ != nullptr) {
      SetContentLength(body_stream_->Size());
    }
  }
  WriteToLines();
  // The status line is built after WriteToLines, so a realm's 401 shows here.
  std::string head = "HTTP/1.1 " + std::to_string(status_code_) + " " + status_text_ + "\r\n";
  const TNkHeaderList& lines = HeaderLines();
  for (int i = 0; i < lines.Count(); ++i) {
    head += lines[i];
    head += "\r\n";
  }
  for (int i = 0; i < cookies_->Count(); ++i) {
    head += "Set-Cookie: ";
    head += cookies_->CookieAt(i)->ServerHeaderText();
    head += "\r\n";
  }
  // The empty line ends the header block.
  head += "\r\n";
  return head;
}

TNkIOHandler& TNkHTTPResponseInfo::IOHandler() const {
  NK_ASSERT(peer_connection_ != nullptr);
  // Makes sure the connection has an IO handler before it is dereferenced.
  peer_connection_->RequireIOHandler();
  return *peer_connection_->IOHandler();
}

void TNkHTTPResponseInfo::SendHeader() {
  const std::string head = PrepareHeader();
  TNkIOHandler& io = IOHandler();
  WriteBuffered(io, -1, [&] { io.WriteText(head); });
}

void TNkHTTPResponseInfo::WriteContent(TNkIOHandler& io) {
  // The body is consumed on success and on failure alike, so a later SendContent writes the status
  // page.
  try {
    if (!body_text_.empty()) {
      io.WriteText(body_text_);
    } else if (body_stream_ != nullptr) {
      // The whole stream is sent, starting from its beginning.
      io.WriteFromStream(*body_stream_, 0, false);  // the whole stream from its start
    } else {
      io.WriteLine(StatusPage(status_code_, status_text_));
    }
  } catch (...) {
    body_text_.clear();
    ReleaseBodyStream();
    throw;
  }
  body_text_.clear();
  ReleaseBodyStream();
}

void TNkHTTPResponseInfo::SendContent() {
  // SendContent sends the header first when it has not gone out yet.
  if (!header_sent_) {
    SendHeader();
  }
  WriteContent(IOHandler());
}

void TNkHTTPResponseInfo::SendResponse() {
  TNkIOHandler& io = IOHandler();
  std::string head;
  if (!header_sent_) {
    head = PrepareHeader();
  }
  // This is checked after PrepareHeader, because a realm can set the body text there.
  const bool has_body = !body_text_.empty() || body_stream_ != nullptr;
  // When the header was already sent and there is no body, nothing is written.
  if (head.empty() && !has_body) {
    return;
  }
  // A body stream leaves in chunks of the send size, the first with the header.
  WriteBuffered(io, io.SendBufferSize(), [&] {
    io.WriteText(head);
    if (has_body) {
      WriteContent(io);
    }
  });
}

uint32_t TNkHTTPResponseInfo::SendFile(TNkContext* AContext, const std::string& file_name) {
  // The constructor sets "text/html", so the MIME lookup applies only after ContentType was
  // emptied.
  if (ContentType().empty() && owner_server_ != nullptr) {
    SetContentType(owner_server_->MimeTypes().TypeForFile(file_name));
  }
  // The file is opened before the header is built, so a failed open raises before anything is
  // sent.
  TReadFileExclusiveStream file(file_name);
  const int64_t size = file.Size();
  NK_ASSERT(AContext != nullptr && AContext->PeerConnection() != nullptr);
  AContext->PeerConnection()->RequireIOHandler();
  TNkIOHandler& io = *AContext->PeerConnection()->IOHandler();
  // Checked here, before the header promises a length that cannot follow.
  ENkIoHandlerRequiresLargeStream::ThrowIf(size > INT_MAX && !io.Use64BitSizes(), "");
  // The file's size replaces any Content-Length set earlier.
  SetContentLength(size);
  const std::string head = PrepareHeader();
  WriteBuffered(io, io.SendBufferSize(), [&] {
    io.WriteText(head);
    io.WriteFromStream(file, 0, false);
  });
  // The result is clamped to 32 bits. For example, 5,000,000,000 bytes returns 4294967295.
  return size > int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(size);
}

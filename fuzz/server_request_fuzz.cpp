// Feeds arbitrary bytes to the HTTP server's request loop as one
// connection's input, over an I/O handler fed from memory: request lines,
// header capture with its limits, header records, cookies, parameters,
// basic credentials and bodies, one request after another while the
// connection stays open. The first byte chooses the settings (bit 0
// keep-alive, bit 1 parameters decoded, bit 2 short lines only, bit 3 few
// header lines), the second the size of the pieces the input arrives in.
// Every answer the server writes is a well-formed status line's start.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "../tests/Core/NkFeedIOHandler.h"
#include "fuzz_check.h"
#include "NkContext.h"
#include "Exception.h"
#include "NkHTTPServer.h"
#include "NkTCPConnection.h"
#include "Stream.h"

namespace {

class TFuzzedServer : public TNkHTTPServer {
 public:
  TFuzzedServer() {
    OnCommandGet = [](TNkContext*, TNkHTTPRequestInfo* request, TNkHTTPResponseInfo* response) {
      Answer(*request, *response);
    };
    OnCommandOther = OnCommandGet;
  }
  using TNkCustomHTTPServer::ServeConnection;

 private:
  // Touches everything the server parsed and puts some of it in the answer.
  static void Answer(TNkHTTPRequestInfo& request, TNkHTTPResponseInfo& response) {
    std::string body = request.Method() + " " + request.DocumentPath() + "\n";
    for (int i = 0; i < request.ParamList().Count(); ++i) {
      body += request.ParamList()[i] + "\n";
    }
    for (int i = 0; i < request.Cookies().Count(); ++i) {
      body += request.Cookies().CookieAt(i)->Name() + "=" + request.Cookies().CookieAt(i)->Value();
    }
    if (request.HasCredentials()) {
      body += request.CredentialUser() + ":" + request.CredentialPassword();
    }
    Check(request.PostStream() != nullptr);
    body += std::to_string(request.PostStream()->Size()) + request.Host() + request.Connection();
    if (request.DocumentPath().find("/stream") == 0) {
      response.SetBodyStream(std::make_unique<TMemoryStream>());
    }
    response.SetBodyText(body);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFuzzedServer* const server = new TFuzzedServer();  // its MIME table is slow to fill
  if (size < 2) {
    return 0;
  }
  const uint8_t flags = data[0];
  const size_t piece = data[1] == 0 ? size : data[1];
  server->SetKeepAlive((flags & 1) != 0);
  server->SetParseParams((flags & 2) != 0);
  server->SetMaximumHeaderLineCount((flags & 8) != 0 ? 4 : TNkCustomHTTPServer::kDefaultMaximumHeaderLineCount);

  auto feed = std::make_unique<nktest::TFeedIOHandler>();
  nktest::TFeedIOHandler& io = *feed;
  if ((flags & 4) != 0) {
    io.SetMaxLineLength(64);
  }
  for (size_t at = 2; at < size; at += piece) {
    io.Feed(std::string(reinterpret_cast<const char*>(data) + at, std::min(piece, size - at)));
  }
  io.ClosePeer();
  auto connection = std::make_unique<TNkTCPConnection>();
  connection->AdoptIOHandler(std::move(feed));
  io.Open();
  TNkContext context(std::move(connection), nullptr, nullptr);
  try {
    server->ServeConnection(&context);
  } catch (const Exception&) {
    // A request that cannot be read ends the connection with a failure.
  }
  std::string sent;
  for (const std::string& write : io.sent) {
    sent += write;
  }
  Check(sent.empty() || sent.rfind("HTTP/1.", 0) == 0);
  return 0;
}

// Feeds arbitrary bytes to the HTTP client as the server's answers, over an
// I/O handler fed from memory: status lines, header blocks, bodies framed
// by length, by chunks or by the close, compressed bodies, redirects and
// authorization challenges. The first byte chooses the request (bit 0
// follows redirects, bit 1 decompresses, bit 2 HEAD, bit 3 POST, bit 4
// answers challenges at once, bit 5 stores cookies), the second the size
// of the pieces the input arrives in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "../tests/Core/NkFeedIOHandler.h"
#include "fuzz_check.h"
#include "NkCompressorZLib.h"
#include "Exception.h"
#include "NkHTTP.h"
#include "Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  const uint8_t flags = data[0];
  const size_t piece = data[1] == 0 ? size : data[1];
  nktest::TFeedIOHandler io;
  for (size_t at = 2; at < size; at += piece) {
    io.Feed(std::string(reinterpret_cast<const char*>(data) + at, std::min(piece, size - at)));
  }
  io.ClosePeer();

  TNkCompressorZLib compressor;
  TNkHTTP http;
  http.SetIOHandler(&io);
  http.SetHandleRedirects((flags & 1) != 0);
  if ((flags & 2) != 0) {
    http.SetCompressor(&compressor);
  }
  http.SetHTTPOptions((flags & 16) != 0 ? hoInProcessAuth : 0);
  http.SetAllowCookies((flags & 32) != 0);
  http.Request().SetUsername("user");
  http.Request().SetPassword("secret");
  const std::string method = (flags & 4) != 0 ? "HEAD" : (flags & 8) != 0 ? "POST" : "GET";
  TStringStream source("a=1");
  TMemoryStream body;
  bool finished = false;
  try {
    http.PerformRequest(method, "http://127.0.0.1:8080/path?q=1", &source, &body, {});
    finished = true;
  } catch (const Exception&) {
    // A broken, refused or unfinished answer fails the request (a cut
    // compressed body with the stream's read error).
  }
  // Interim "100" answers are read and dropped, so a finished request never
  // ends on one. (Any other number may come back: "-401" reads as -401.)
  Check(!finished || http.ResponseCode() != 100);
  http.SetIOHandler(nullptr);
  return 0;
}

// Feeds arbitrary text to URL parsing and rebuilding, percent decoding,
// path merging and the backward search. Parsing never fails; rebuilding
// fails only with ENkURIException and only without a protocol or a host.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "NkException.h"
#include "NkURI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  TNkURI uri(text);
  const bool composable = !uri.Protocol().empty() && !uri.Host().empty();
  try {
    const std::string full = uri.Compose(IncludeUserInfo | IncludeFragment);
    const std::string plain = uri.Text();
    Check(composable);
    Check(uri.StoredText() == full);
    Check(plain.size() <= full.size());
  } catch (const ENkURIException&) {
    Check(!composable);
  }

  Check(TNkURI::DecodeURL(text).size() <= text.size());

  // The text split at its first NUL (or in the middle) gives base and path.
  std::string::size_type split = text.find('\0');
  if (split == std::string::npos) {
    split = text.size() / 2;
  }
  const std::string base = text.substr(0, split);
  const std::string path = text.substr(split == text.size() ? split : split + 1);
  const std::string merged = MergePath(base, path, "/");
  if (!path.empty() && path[0] == '/') {
    Check(merged == path);
  } else {
    Check(merged.find("//") == std::string::npos);
  }

  if (size >= 2) {
    const std::string needle = text.substr(1, data[0] % 3);
    const std::string haystack = text.substr(1 + needle.size());
    const int start = static_cast<int>(data[0]) - 64;
    const int found = SearchTextBackward(needle, haystack, start);
    Check(found >= 0 && found <= static_cast<int>(haystack.size()) + 1);
    if (found > 0) {
      Check(start == -1 || found <= start);
    }
  }
  return 0;
}

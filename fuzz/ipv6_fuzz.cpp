// Feeds arbitrary text to the IPv6 text helpers. The canonical form and the
// word parser agree on what is valid; the canonical text parses to the same
// words, and without a dotted IPv4 part it is those words in upper-case
// hexadecimal (so also its own canonical form).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_check.h"
#include "NkException.h"
#include "NkGlobal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string canonical = CanonicalIPv6Text(text);
  TNkIPv6Words words{};
  bool parsed = true;
  try {
    IPv6TextToWords(text, words);
  } catch (const ENkInvalidIPv6Address&) {
    parsed = false;
  }
  Check(parsed == !canonical.empty());
  if (!parsed) {
    return 0;
  }
  std::string expected;
  for (size_t i = 0; i < words.size(); ++i) {
    char group[8];
    std::snprintf(group, sizeof group, "%X", static_cast<unsigned>(words[i]));
    expected += (i == 0 ? "" : ":") + std::string(group);
  }
  // A dotted IPv4 part becomes bytes in two hex digits each, with their zeros.
  TNkIPv6Words again{};
  IPv6TextToWords(canonical, again);
  Check(again == words);
  if (text.find('.') == std::string::npos) {
    Check(canonical == expected);
    Check(CanonicalIPv6Text(canonical) == canonical);
  }
  return 0;
}

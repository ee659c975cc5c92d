// Feeds arbitrary header blocks to the header list readers, and arbitrary
// values to storing with folding. The first byte is the fold width, the
// second a set of flags; the rest is a header block, a name and a value
// separated by the byte 0x01.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "NkHeaderList.h"

namespace {

std::string Visible(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 32) {
      result += c;
    }
  }
  return result;
}

std::string NextPart(std::string& rest) {
  const std::string::size_type end = rest.find('\x01');
  std::string part = rest.substr(0, end);
  rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  const int width = data[0];
  const uint8_t flags = data[1];
  std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::string block = NextPart(rest);
  const std::string raw_name = NextPart(rest);
  const std::string value = rest;

  // Reading arbitrary lines.
  TNkHeaderList received;
  received.SetFoldWidth(width);
  received.SetCaseSensitiveNames((flags & 1) != 0);
  received.SetJoinContinuations((flags & 2) != 0);
  received.SetFoldLongLines((flags & 4) != 0);
  received.SetText(block);
  TStringList collected;
  const int looked_at = received.Count() < 16 ? received.Count() : 16;  // each look-up scans all lines
  for (int i = -1; i <= looked_at; ++i) {
    const std::string name = received.NameAt(i);
    const int found = received.IndexOfHeader(name);
    Check(found >= -1 && found < received.Count());
    if (i >= 0 && i < received.Count()) {
      Check(found >= 0 && found <= i);
    }
    (void)received.ValueAt(i);
    collected.Clear();
    received.CollectValues(name, &collected);
    Check(collected.Count() >= (i >= 0 && i < received.Count() ? 1 : 0));
  }
  received.StoreValue(raw_name, value);
  received.StoreValue(raw_name, std::string());
  (void)received.FoldText(block);

  // Storing: a value without line breaks under a token name reads back with
  // every visible character in place, only the blanks where it was folded
  // changing.
  std::string name = "X-";
  for (char c : raw_name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      name += c;
    }
  }
  std::string plain_value;
  for (char c : value) {
    if (c != '\r' && c != '\n') {
      plain_value += c;
    }
  }
  TNkHeaderList stored;
  stored.SetFoldWidth(width);
  stored.SetFoldLongLines((flags & 4) != 0);
  stored.Add("First: 1");
  stored.StoreValue(name, plain_value);
  stored.Add("Last: 2");
  if (plain_value.empty()) {
    Check(stored.Count() == 2);
    return 0;
  }
  Check(stored.IndexOfHeader(name) == 1);
  Check(Visible(stored.HeaderValue(name)) == Visible(plain_value));
  Check(stored.HeaderValue("First") == "1" && stored.HeaderValue("Last") == "2");
  for (int i = 2; i < stored.Count() - 1; ++i) {
    Check(stored[i][0] == ' ');
  }
  if (!stored.FoldLongLines()) {
    Check(stored.Count() == 3);
  }
  stored.StoreValue(name, std::string());
  Check(stored.Count() == 2);
  return 0;
}

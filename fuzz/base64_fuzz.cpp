// Feeds arbitrary text to the Base64 decoder, and arbitrary bytes through
// the encoder and back. The first byte picks the decoding start and count;
// the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "NkCoder3to4.h"
#include "Stream.h"

namespace {

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  const uint8_t choice = data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Decoding never yields more than three bytes per four characters.
  TNkDecoderMIME decoder;
  const std::string decoded = decoder.DecodeText(text);
  Check(decoded.size() <= text.size() / 4 * 3);

  // A start and a count within or beyond the text: exactly count bytes.
  const int start = 1 + (choice & 7);
  const int count = (choice >> 3) - 1;
  TStringStream out;
  decoder.BeginDecode(&out);
  decoder.DecodeInto(text, start, count);
  decoder.EndDecode();
  if (count >= 0) {
    Check(out.DataString().size() == static_cast<size_t>(count));
  }

  // Any bytes survive a round trip, in 4 * ceil(n / 3) characters of the alphabet.
  TNkEncoderMIME encoder;
  const std::string encoded = encoder.EncodeText(text);
  Check(encoded.size() == (text.size() + 2) / 3 * 4);
  Check(encoded.find_first_not_of(std::string(kNkBase64Alphabet) + "=") == std::string::npos);
  Check(decoder.DecodeText(encoded) == text);
  return 0;
}

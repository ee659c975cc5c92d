#include "NkZLibCompressorBase.h"

#include <cstdint>

#include "Exception.h"

namespace {

// gzip member header flags (RFC 1952).
constexpr uint8_t kFlagHeaderCheck = 2;
constexpr uint8_t kFlagExtra = 4;
constexpr uint8_t kFlagName = 8;
constexpr uint8_t kFlagComment = 16;

bool AtEnd(TStream* stream) { return stream->Position() >= stream->Size(); }

uint8_t ReadByte(TStream* stream) {
  uint8_t value = 0;
  stream->ReadBuffer(&value, 1);
  return value;
}

void Skip(TStream* stream, int64_t count) {
  NK_ASSERT(count >= 0);
  if (stream->Size() - stream->Position() < count) {
    throw EReadError("Stream read error");
  }
  stream->Seek(count, soCurrent);
}

// Skips a zero-terminated text, its terminator included.
void SkipZeroTerminated(TStream* stream) {
  while (ReadByte(stream) != 0) {
  }
}

// True when the two bytes open a zlib stream (RFC 1950): method 8 with a
// window of at most 32 KiB, and a header check that divides by 31.
bool IsZLibHeader(uint8_t cmf, uint8_t flg) {
  return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

}  // namespace

void TNkZLibCompressorBase::DecodeDeflate(TStream* input, TStream* output) {
  NK_ASSERT(input != nullptr && output != nullptr);
  if (AtEnd(input)) {
    return;
  }
  uint8_t header[2] = {0, 0};
  const int64_t start = input->Position();
  const int64_t got = input->Read(header, 2);
  input->SetPosition(start);
  if (got == 2 && IsZLibHeader(header[0], header[1])) {
    InflateStream(input, output);
  } else {
    InflateRawStream(input, output);
  }
}

void TNkZLibCompressorBase::DecodeGzip(TStream* input, TStream* output) {
  NK_ASSERT(input != nullptr && output != nullptr);
  if (AtEnd(input)) {
    return;
  }
  Skip(input, 3);  // identification and method
  const uint8_t flags = ReadByte(input);
  Skip(input, 6);  // time, extra flags, operating system
  if (flags & kFlagExtra) {
    const uint8_t low = ReadByte(input);
    const uint8_t high = ReadByte(input);
    Skip(input, low | (high << 8));
  }
  if (flags & kFlagName) {
    SkipZeroTerminated(input);
  }
  if (flags & kFlagComment) {
    SkipZeroTerminated(input);
  }
  if (flags & kFlagHeaderCheck) {
    Skip(input, 2);
  }
  InflateRawStream(input, output);
}

/*
 * Streams data through zlib in 64 KiB buffers. DeflateStream compresses with the zlib wrapper.
 * InflateStream and InflateRawStream share one Inflate loop and differ only in window bits:
 * wrapped or raw deflate. Each transfer initialises a z_stream and then hands its end call to
 * TZStreamGuard, so the stream is released on return or throw. ThrowZLib turns zlib failures into
 * ENkZLibError.
 */
#include "NkCompressorZLib.h"

#include <zlib.h>

#include <vector>

#include "Exception.h"
#include "NkGlobal.h"
#include "NkResourceStrings.h"

namespace {

// The message of every zlib failure; the reason is zlib's own text.
constexpr char kUnexpectedEnd[] = "unexpected end of compressed data";

constexpr size_t kChunk = 64 * 1024;
constexpr int kZLibWindow = 15;   // zlib wrapper, 32 KiB window
constexpr int kRawWindow = -15;   // no wrapper

[[noreturn]] void ThrowZLib(const z_stream& z, int code) {
  const char* reason = z.msg != nullptr ? z.msg : zError(code);
  ENkZLibError::Throw(FormatEnglish(NkText::kZLibError, {reason}));
}

// Ends a zlib stream (inflateEnd or deflateEnd) on every way out of a transfer.
class TZStreamGuard {
 public:
  TZStreamGuard(z_stream& z, int (*end)(z_streamp)) : z_(z), end_(end) {}
  TZStreamGuard(const TZStreamGuard&) = delete;
  TZStreamGuard& operator=(const TZStreamGuard&) = delete;
  ~TZStreamGuard() { end_(&z_); }

 private:
  z_stream& z_;
  int (*end_)(z_streamp);
};

void Inflate(TStream* input, TStream* output, int window_bits) {
  NK_ASSERT(input != nullptr && output != nullptr);
  z_stream z{};
  // An init failure is thrown before the guard exists, so inflateEnd never runs on a stream that
  // did not initialise.
  int rc = inflateInit2(&z, window_bits);
  if (rc != Z_OK) {
    ThrowZLib(z, rc);
  }
  TZStreamGuard guard(z, inflateEnd);
  std::vector<Bytef> in(kChunk);
  std::vector<Bytef> out(kChunk);
  while (rc != Z_STREAM_END) {
    // New input is read only once zlib has used up the previous chunk. A read of 0 or less before
    // Z_STREAM_END means the compressed data stopped early.
    if (z.avail_in == 0) {
      const int64_t got = input->Read(in.data(), static_cast<int64_t>(in.size()));
      if (got <= 0) {
        ENkZLibError::Throw(FormatEnglish(NkText::kZLibError, {kUnexpectedEnd}));
      }
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(got);
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR only means no progress was possible in this round, so the loop goes on.
    // Z_NEED_DICT is reported as a data error because no dictionary is ever supplied.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      ThrowZLib(z, rc == Z_NEED_DICT ? Z_DATA_ERROR : rc);
    }
    output->WriteBuffer(out.data(), static_cast<int64_t>(out.size() - z.avail_out));
  }
  // Leave the input just after the compressed data.
  if (z.avail_in > 0) {
    // The last chunk may reach past the end of the compressed stream. Seeking back by the unused
    // avail_in bytes (say 100 of a 64 KiB read) leaves the data that follows for the caller.
    input->Seek(-static_cast<int64_t>(z.avail_in), soCurrent);
  }
}

}  // namespace

void TNkCompressorZLib::DeflateStream(TStream* input, TStream* output, int level) {
  NK_ASSERT(input != nullptr && output != nullptr);
  z_stream z{};
  int rc = deflateInit2(&z, level, Z_DEFLATED, kZLibWindow, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) {
    ThrowZLib(z, rc);
  }
  TZStreamGuard guard(z, deflateEnd);
  std::vector<Bytef> in(kChunk);
  std::vector<Bytef> out(kChunk);
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    const int64_t got = input->Read(in.data(), static_cast<int64_t>(in.size()));
    flush = got > 0 ? Z_NO_FLUSH : Z_FINISH;
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(got > 0 ? got : 0);
    // Deflate is repeated while it fills the whole output buffer, because more output may still be
    // pending. With Z_FINISH this also drains the stream's trailer.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) {
        ThrowZLib(z, rc);
      }
      output->WriteBuffer(out.data(), static_cast<int64_t>(out.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
}

void TNkCompressorZLib::InflateStream(TStream* input, TStream* output) {
  Inflate(input, output, kZLibWindow);
}

void TNkCompressorZLib::InflateRawStream(TStream* input, TStream* output) {
  Inflate(input, output, kRawWindow);
}

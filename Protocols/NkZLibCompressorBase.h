// The hook through which the HTTP client decodes "deflate" and "gzip"
// bodies: DecodeDeflate and DecodeGzip work over the stream transfers that a
// concrete compressor supplies (TNkCompressorZLib does it with zlib). The
// client's Compressor stays unset unless an application assigns one. A
// compressor is used by one thread at a time. Not copyable (component).
#pragma once

#include "NkComponent.h"
#include "Stream.h"

class TNkZLibCompressorBase : public TNkBaseComponent {
 public:
  explicit TNkZLibCompressorBase(TComponent* owner = nullptr) : TNkBaseComponent(owner) {}

  // Compresses `input` from its position to its end into `output` as one
  // zlib stream (RFC 1950). `level` is 0 (store) to 9 (smallest), or -1 for
  // the library's default.
  virtual void DeflateStream(TStream* input, TStream* output, int level = -1) = 0;
  // Inflates one zlib stream (RFC 1950) from `input`'s position into
  // `output`. `input` is left just after the compressed data.
  virtual void InflateStream(TStream* input, TStream* output) = 0;
  // Inflates raw deflate data (RFC 1951, no wrapper) the same way.
  virtual void InflateRawStream(TStream* input, TStream* output) = 0;

  // Decodes an HTTP "deflate" body from `input`'s position into `output`.
  // HTTP's deflate is the zlib format, yet some servers send bare deflate
  // data: a body that starts with a zlib header is inflated as zlib
  // (InflateStream), any other as raw deflate (InflateRawStream). An input
  // with no bytes left decodes to nothing. NK_ASSERT: both streams are set.
  virtual void DecodeDeflate(TStream* input, TStream* output);
  // Decodes an HTTP "gzip" body (one gzip member, RFC 1952) from `input`'s
  // position into `output`: skips the member header with its optional
  // extra field, name, comment and header check, then inflates the deflate
  // data that follows (InflateRawStream); the check value and length at the
  // end are not read. EReadError when the header is cut short. An input
  // with no bytes left decodes to nothing. NK_ASSERT: both streams are set.
  virtual void DecodeGzip(TStream* input, TStream* output);
};

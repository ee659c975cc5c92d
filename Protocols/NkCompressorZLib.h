// The compressor over the zlib library: what an application assigns as the
// HTTP client's Compressor so that "gzip" and "deflate" bodies arrive
// decoded. Streams are processed in 64 KiB pieces, never whole in memory.
// Used by one thread at a time. Not copyable (component).
#pragma once

#include <string>

#include "NkException.h"
#include "NkZLibCompressorBase.h"

class TNkCompressorZLib : public TNkZLibCompressorBase {
 public:
  explicit TNkCompressorZLib(TComponent* owner = nullptr) : TNkZLibCompressorBase(owner) {}

  // The three transfers raise ENkZLibError "ZLib error: <reason>" when the
  // data is corrupt, ends before the compressed stream does, or `level` is
  // outside -1..9; what was inflated before the fault has been written to
  // `output`. NK_ASSERT: both streams are set.
  void DeflateStream(TStream* input, TStream* output, int level = -1) override;
  void InflateStream(TStream* input, TStream* output) override;
  void InflateRawStream(TStream* input, TStream* output) override;
};

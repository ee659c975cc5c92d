// Reading and writing byte arrays and 8-bit text on platform streams, and
// the file stream that a connection sends a file through. The helpers are
// stateless class-level operations, callable from any thread; a stream
// itself is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "NkGlobal.h"
#include "Stream.h"

class TNkStreamHelperVCL {
 public:
  TNkStreamHelperVCL() = delete;

  // Reads up to `count` bytes (-1: from the position to the end) from
  // `stream` into `bytes` at `offset`, growing `bytes` to offset + count
  // when it is shorter (it is never shrunk). Keeps reading until `count`
  // bytes arrived or the stream has no more; returns the number read.
  // A count of 0 reads nothing. NK_ASSERT: `stream` is set, count >= -1,
  // offset >= 0.
  static int64_t StreamReadBytes(TStream* stream, TBytes& bytes, int64_t count = -1,
                                 int64_t offset = 0);
  // Writes the first `count` bytes of `bytes` (-1, or more than it holds:
  // all of them); nothing for an empty array. Raises EWriteError when the
  // stream takes fewer. NK_ASSERT: `stream` is set.
  static void StreamWriteBytes(TStream* stream, const TBytes& bytes, int64_t count = -1);
  // Up to `count` bytes (-1: to the end) read from `stream` as text, one
  // character per byte.
  static std::string ReadTextFromStream(TStream* stream, int64_t count = -1);
  // Writes the bytes of `text`; nothing for empty text.
  static void WriteTextToStream(TStream* stream, std::string_view text);
};

// A file opened for reading that others may also read but not write while
// it is open. On Linux the refusal is the advisory lock of the platform's
// file stream: it keeps out writers that lock the file themselves (an
// exclusive flock) and fails to open while such a writer holds the file.
// Raises EFOpenError when the file cannot be opened.
class TReadFileExclusiveStream : public TFileStream {
 public:
  explicit TReadFileExclusiveStream(const std::string& file_name)
      : TFileStream(file_name, fmOpenRead | fmShareDenyWrite) {}
};

// TDiscardStream: a request body sink for the port check's server. The page
// never looks at a request's body, so each body is counted and dropped as it
// arrives instead of being kept: a visitor announcing gigabytes or streaming
// without end costs no memory. Used by one worker thread at a time (the
// request that owns it); not copyable (TObject).
#pragma once

#include <cstdint>

#include "Stream.h"

class TDiscardStream : public TStream {
 public:
  TDiscardStream() = default;

  // Adds `count` to BytesDiscarded and reports every byte written.
  int64_t Write(const void* buffer, int64_t count) override;
  // Nothing is held: reads give 0 bytes, the size and every position are 0
  // and resizing changes nothing.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return 0; }
  void SetSize(int64_t size) override;

  // The bytes written so far.
  int64_t BytesDiscarded() const { return discarded_; }

 private:
  int64_t discarded_ = 0;
};

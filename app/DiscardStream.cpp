/*
 * Implements the body sink: a write only adds its positive count to the running total, while
 * reads, seeks, size and resizing keep nothing and report zero.
 */
#include "DiscardStream.h"

int64_t TDiscardStream::Write(const void* /*buffer*/, int64_t count) {
  if (count <= 0) {
    return 0;
  }
  discarded_ += count;
  return count;
}

int64_t TDiscardStream::Read(void* /*buffer*/, int64_t /*count*/) { return 0; }

int64_t TDiscardStream::Seek(int64_t /*offset*/, TSeekOrigin /*origin*/) { return 0; }

void TDiscardStream::SetSize(int64_t /*size*/) {}

/*
 * Keeps its held bytes in one vector as storage_[head_, head_ + size_). Taking reads from the head
 * and then calls Discard, which only moves head_ forward. Once the head passes GrowthReserve,
 * Discard compacts the storage, and it reports every consumption to OnConsumed. Append either
 * adopts the incoming vector when the buffer is empty, or compacts and then copies or grows. Each
 * take calls CheckEnoughData before it changes anything.
 */
#include "NkBuffer.h"

#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include "Exception.h"
#include "NkException.h"
#include "NkResourceStrings.h"
#include "NkStreamVCL.h"

TNkBuffer::TNkBuffer(TNkBufferConsumedEvent on_consumed) : OnConsumed(std::move(on_consumed)) {}

TNkBuffer::~TNkBuffer() = default;

void TNkBuffer::Clear() {
  // Swapping with an empty vector releases the memory, which clear() would keep.
  TBytes().swap(storage_);
  head_ = 0;
  size_ = 0;
}

void TNkBuffer::Append(TBytes bytes) {
  const int64_t length = static_cast<int64_t>(bytes.size());
  // The check is done in 64 bits before any change, so the sum cannot overflow: with size_
  // 2147483000 and 1000 new bytes, 2147482647 < 2147483000 raises.
  ENkTooMuchDataInBuffer::ThrowIf(INT_MAX - length < size_, NkText::kTooMuchDataInBuffer);
  if (size_ == 0) {
    storage_ = std::move(bytes);
    head_ = 0;
    size_ = static_cast<int>(length);
    return;
  }
  // Held bytes move to index 0 without shrinking, so all free room is at the tail: head_ 100 and
  // size_ 50 in 4096 bytes leaves 4046 free.
  Compact(false);
  if (Capacity() - size_ < length) {
    // Grow to exactly Size + L + GrowthReserve: reserve the final length, keep
    // the held bytes, append the new ones and zero only the spare room.
    const size_t grown_length = static_cast<size_t>(size_ + length + GrowthReserve);
    TBytes grown;
    grown.reserve(grown_length);
    grown.assign(storage_.begin(), storage_.begin() + size_);
    grown.insert(grown.end(), bytes.begin(), bytes.end());
    grown.resize(grown_length);
    storage_.swap(grown);
  } else if (length > 0) {
    std::memcpy(storage_.data() + size_, bytes.data(), static_cast<size_t>(length));
  }
  size_ += static_cast<int>(length);
}

void TNkBuffer::CheckEnoughData(int count) const {
  if (count > size_) {
    ENkNotEnoughDataInBuffer::Throw(std::string(NkText::kNotEnoughDataInBuffer) + " (" +
                                    std::to_string(count) + "/" + std::to_string(size_) + ")");
  }
}

void TNkBuffer::TakeBytes(TBytes& dest, int count, bool append) {
  if (count == -1) {
    count = size_;
  }
  if (count < 1) {
    return;
  }
  CheckEnoughData(count);
  // The held bytes slide to the front, the spare tail is trimmed and the vector is swapped into
  // dest. Discard then sees count equal to size_ and clears, leaving this buffer with dest's old
  // empty vector.
  if (append && dest.empty() && count == size_) {
    // Everything goes and the storage would be released: hand it over.
    storage_.erase(storage_.begin(), storage_.begin() + head_);
    storage_.resize(static_cast<size_t>(size_));
    dest.swap(storage_);
  } else if (append) {
    dest.insert(dest.end(), Head(), Head() + count);
  } else {
    // A 10-byte dest taking 4 bytes keeps its bytes 4..9.
    if (dest.size() < static_cast<size_t>(count)) {
      dest.resize(static_cast<size_t>(count));
    }
    std::memcpy(dest.data(), Head(), static_cast<size_t>(count));
  }
  Discard(count);
}

std::string TNkBuffer::TakeText(int count) {
  if (count == -1) {
    count = size_;
  }
  if (count <= 0) {
    return std::string();
  }
  CheckEnoughData(count);
  std::string text(reinterpret_cast<const char*>(Head()), static_cast<size_t>(count));
  Discard(count);
  return text;
}

void TNkBuffer::TakeToStream(TStream& stream, int count) {
  if (count == -1) {
    count = size_;
  }
  if (count < 0) {
    return;
  }
  CheckEnoughData(count);
  // Placing the held bytes at index 0 lets the stream write the first count bytes of storage_.
  Compact(true);
  TNkStreamHelperVCL::StreamWriteBytes(&stream, storage_, count);
  Discard(count);
}

void TNkBuffer::Discard(int count) {
  NK_ASSERT(count >= 0);
  // A count above size_ is accepted and passed to OnConsumed unchanged.
  if (count >= size_) {
    Clear();
  } else {
    head_ += count;
    size_ -= count;
    // For example, head_ 3000 and size_ 100 in 8192 bytes shrinks the storage to 2148 bytes.
    if (head_ > GrowthReserve) {
      Compact(true);
    }
  }
  if (OnConsumed) {
    OnConsumed(this, count);
  }
}

int TNkBuffer::Find(const std::string& text, int start) const {
  // An empty buffer answers -1 before any argument check.
  if (size_ <= 0) {
    return -1;
  }
  ENkException::ThrowIf(text.empty(), NkText::kBufferMissingTerminator);
  ENkException::ThrowIf(start < 0 || start > size_ - 1, NkText::kBufferInvalidStartPos);
  // Positions found in this view are already relative to the head.
  const std::string_view held(reinterpret_cast<const char*>(Head()), static_cast<size_t>(size_));
  const size_t found = held.find(text, static_cast<size_t>(start));
  return found == std::string_view::npos ? -1 : static_cast<int>(found);
}

void TNkBuffer::Compact(bool allow_shrink) {
  if (head_ <= 0) {
    return;
  }
  // The slack counts both the dead space before the head and the tail room.
  if (allow_shrink && Capacity() - size_ > GrowthReserve) {
    // Move and shrink in one copy into storage of the new length.
    const size_t shrunk_length = static_cast<size_t>(size_ + GrowthReserve);
    TBytes shrunk;
    shrunk.reserve(shrunk_length);
    shrunk.assign(Head(), Head() + size_);
    shrunk.resize(shrunk_length);
    storage_.swap(shrunk);
  } else {
    std::memmove(storage_.data(), Head(), static_cast<size_t>(size_));
  }
  head_ = 0;
}

// TNkBuffer: the byte FIFO beneath every connection. The I/O handler keeps
// its received-but-unread bytes in one and collects buffered writes in
// another: bytes are appended at the tail and taken from the head, and Find
// looks for a terminator without taking anything. Used by one thread at a
// time (its owner's); holds one usage of the socket stack while it exists.
//
// Taking only advances the head; the held bytes move to the front of the
// storage when the head passes GrowthReserve during a discard, when a
// stream take begins, and before an append into a non-empty buffer. Growth
// adds GrowthReserve spare bytes; compaction that finds more slack than that
// shrinks the storage to the held size plus GrowthReserve. Sizes are
// limited to 2147483647 bytes. A failing operation leaves the buffer as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "NkComponent.h"
#include "NkGlobal.h"
#include "Stream.h"

class TNkBuffer;

// Told after bytes left the buffer: ACount is the count asked for, also
// where it exceeded the held size.
using TNkBufferConsumedEvent = std::function<void(TNkBuffer* ABuffer, int ACount)>;

class TNkBuffer : public TObject {
 public:
  // The spare room added on growth, and the slack and head distance above
  // which the storage is compacted.
  static constexpr int GrowthReserve = 2048;

  // An empty buffer. Raises what creating the socket stack raises.
  explicit TNkBuffer(TNkBufferConsumedEvent on_consumed = nullptr);
  ~TNkBuffer() override;

  // Number of held bytes.
  int Size() const { return size_; }
  // Length of the storage (held bytes, the space before them and the spare room).
  int64_t Capacity() const { return static_cast<int64_t>(storage_.size()); }

  // Drops the held bytes and releases the storage.
  void Clear();
  // Adds all of `bytes` at the tail. An empty buffer takes the array over as
  // its storage without copying (move it in). Raises ENkTooMuchDataInBuffer
  // "Too much data in buffer." when the size would exceed 2147483647.
  void Append(TBytes bytes);
  // Moves `count` bytes (-1: all) from the head into `dest`: at its end with
  // `append`, else at index 0 (lengthening `dest` to `count` when shorter,
  // never shortening it). A count below 1 does nothing. Raises
  // ENkNotEnoughDataInBuffer "Not enough data in buffer. (<count>/<size>)"
  // when fewer bytes are held.
  void TakeBytes(TBytes& dest, int count = -1, bool append = true);
  // Moves `count` bytes (-1: all) from the head out as 8-bit text, one
  // character per byte; a count of 0 or less gives "" and changes nothing.
  // Raises as TakeBytes.
  std::string TakeText(int count = -1);
  // Moves `count` bytes (-1: all) from the head into `stream`. Raises as
  // TakeBytes, and what writing the stream raises; a count below 0 does nothing.
  void TakeToStream(TStream& stream, int count = -1);
  // Drops `count` bytes (0 or more) at the head; a count of at least Size()
  // empties the buffer and releases its storage. Then calls OnConsumed.
  void Discard(int count);
  // The position, counted from the head, of the first occurrence of the
  // bytes of `text` at or after `start`; -1 when absent. On an empty buffer
  // -1 without checks; otherwise raises ENkException "Buffer terminator must
  // be specified." for an empty `text` and "Buffer start position is
  // invalid." for a `start` outside 0..Size()-1.
  int Find(const std::string& text, int start = 0) const;
  // Moves the held bytes to the front of the storage; with `allow_shrink`
  // the storage is also cut to Size() + GrowthReserve when it has more
  // slack than GrowthReserve.
  void Compact(bool allow_shrink);

  TNkBufferConsumedEvent OnConsumed;

 private:
  const uint8_t* Head() const { return storage_.data() + head_; }
  void CheckEnoughData(int count) const;

  TNkStackUsage stack_usage_;  // first, so it is released last
  TBytes storage_;
  int head_ = 0;  // index in storage_ of the first held byte
  int size_ = 0;  // held bytes: storage_[head_ .. head_ + size_ - 1]
};

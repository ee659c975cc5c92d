// Byte streams: the abstract stream with position and size, an in-memory
// stream, a stream over an 8-bit string, and a file stream. A stream is used
// by one thread at a time; whoever creates it owns it. Streams are not
// copyable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Object.h"

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
 public:
  // Reads up to `count` bytes at the position into `buffer`, advancing it;
  // returns the number read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes `count` bytes at the position, advancing it and growing the
  // stream as needed; returns the number written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position and returns the new one. Positions past the end are
  // allowed (a write there fills the gap with zero bytes); at a negative
  // position reads and writes transfer nothing.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  // The size in bytes; the position is left where it was.
  virtual int64_t Size();
  // Changes the size: growing adds zero bytes, shrinking drops the tail; a
  // position beyond the new end moves to the end.
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t position) { Seek(position, soBeginning); }
  // Reads or writes exactly `count` bytes; EReadError "Stream read error" /
  // EWriteError "Stream write error" otherwise.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies `count` bytes from `source`'s position (0 or less: all of `source`
  // from its start) and returns the number copied; EReadError when `source`
  // ends early, EWriteError when this stream refuses bytes.
  int64_t CopyFrom(TStream& source, int64_t count);

 protected:
  TStream() = default;
};

// A stream held in memory; its bytes are directly accessible.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override;
  void Clear();  // size and position 0

  const uint8_t* Memory() const { return data_.data(); }
  const std::vector<uint8_t>& Bytes() const { return data_; }

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

// A stream over an 8-bit string (one character per byte).
class TStringStream : public TStream {
 public:
  explicit TStringStream(std::string data = {}) : data_(std::move(data)) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override;

  const std::string& DataString() const { return data_; }

 private:
  std::string data_;
  int64_t position_ = 0;
};

// File open modes.
enum TFileMode : unsigned {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareDenyWrite = 0x0020,  // others may read but not write while it is open
  fmCreate = 0xFF00,          // create or truncate, then read and write
};

// A stream over a file, open from construction to destruction. Opening
// failures (also a folder in place of a file) raise EFOpenError with
// "Cannot open file "<name>". <system reason>". fmShareDenyWrite takes a
// shared flock on the file: on Linux that keeps out only processes that ask
// for an exclusive flock themselves (the lock is advisory, plain writers are
// not stopped); an exclusive flock already held makes the open fail.
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& file_name, unsigned mode);
  ~TFileStream() override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Returns -1 when the system refuses the position (a negative one).
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  // Raises EOSError when the system refuses the size.
  void SetSize(int64_t size) override;

  const std::string& FileName() const { return file_name_; }

 private:
  std::string file_name_;
  int fd_ = -1;
};

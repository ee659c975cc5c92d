/*
 * Implements the stream classes. TStream builds size queries, exact reads and writes, and chunked
 * copies on top of the virtual Read, Write and Seek. The memory and string streams share
 * byte-container helpers that work on a position held apart from the data, so the position may lie
 * past the end or be negative. The file stream wraps a POSIX descriptor and retries calls that a
 * signal interrupts.
 */
#include "Stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Exception.h"

namespace {

// Buffer size for CopyFrom: it never holds more than this many bytes at once.
constexpr int64_t kCopyChunk = 64 * 1024;

// Shared by the memory and the string stream: `Bytes` is a contiguous
// container of one-byte elements.
template <class Bytes>
int64_t ReadBytesAt(const Bytes& data, int64_t& position, void* buffer, int64_t count) {
  const auto size = static_cast<int64_t>(data.size());
  // A negative position, or one at or past the end, reads nothing instead of failing; for example
  // size 10 and position 12 return 0.
  if (count <= 0 || position < 0 || position >= size) {
    return 0;
  }
  // For example size 10, position 7 and count 5 give n = 3, and the position becomes 10.
  const int64_t n = std::min(count, size - position);
  std::memcpy(buffer, data.data() + position, static_cast<size_t>(n));
  position += n;
  return n;
}

template <class Bytes>
int64_t WriteBytesAt(Bytes& data, int64_t& position, const void* buffer, int64_t count) {
  int64_t end = 0;
  // The overflow check keeps position + count within int64_t; if the sum would overflow, nothing
  // is written and 0 is returned.
  if (count <= 0 || position < 0 || __builtin_add_overflow(position, count, &end)) {
    return 0;
  }
  if (end > static_cast<int64_t>(data.size())) {
    data.resize(static_cast<size_t>(end));  // a gap before `position` becomes zero bytes
  }
  std::memcpy(data.data() + position, buffer, static_cast<size_t>(count));
  position = end;
  return count;
}

int64_t SeekIn(int64_t size, int64_t& position, int64_t offset, TSeekOrigin origin) {
  // The offset is added to 0, to the current position or to the size. A sum that would overflow
  // leaves the position unchanged. Negative results are stored as they are, and the resulting
  // position is returned either way.
  const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position : size;
  int64_t target = 0;
  if (!__builtin_add_overflow(base, offset, &target)) {
    position = target;
  }
  return position;
}

template <class Bytes>
void ResizeTo(Bytes& data, int64_t& position, int64_t size) {
  NK_ASSERT(size >= 0);
  data.resize(static_cast<size_t>(size));
  // A position past the new end is pulled back to it; for example size 3 with position 8 gives
  // position 3.
  position = std::min(position, size);
}

std::string SystemErrorText(int error_code) {
  char buffer[256];
  // Uses the GNU strerror_r, which returns a pointer to the message; that text may be a static
  // string rather than `buffer`.
  return strerror_r(error_code, buffer, sizeof buffer);
}

[[noreturn]] void ThrowOpenError(const std::string& file_name, int error_code) {
  throw EFOpenError("Cannot open file \"" + file_name + "\". " + SystemErrorText(error_code));
}

}  // namespace

// --- TStream ---

int64_t TStream::Size() {
  // Works for any stream whose Seek reports positions. The last seek puts the caller's position
  // back.
  const int64_t position = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  // A zero count never calls Read, so an empty transfer succeeds even at the end.
  if (count != 0 && Read(buffer, count) != count) {
    throw EReadError("Stream read error");
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) {
    throw EWriteError("Stream write error");
  }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // A count of zero or less means the whole source: the source is rewound first, so copying starts
  // at 0 wherever its position was.
  if (count <= 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  // The buffer is the smaller of count and kCopyChunk. For example 102400 bytes use a 65536-byte
  // buffer and two passes, of 65536 and 36864 bytes.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min(count, kCopyChunk)));
  int64_t left = count;
  while (left > 0) {
    const int64_t n = std::min(left, kCopyChunk);
    // A short read throws EReadError partway through the copy; bytes already written stay in this
    // stream.
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    left -= n;
  }
  return count;
}

// --- TMemoryStream ---

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  return ReadBytesAt(data_, position_, buffer, count);
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  return WriteBytesAt(data_, position_, buffer, count);
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  // Size() here is the container's own size, not the three-seek base version.
  return SeekIn(Size(), position_, offset, origin);
}

void TMemoryStream::SetSize(int64_t size) { ResizeTo(data_, position_, size); }

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

// --- TStringStream ---

int64_t TStringStream::Read(void* buffer, int64_t count) {
  return ReadBytesAt(data_, position_, buffer, count);
}

int64_t TStringStream::Write(const void* buffer, int64_t count) {
  return WriteBytesAt(data_, position_, buffer, count);
}

int64_t TStringStream::Seek(int64_t offset, TSeekOrigin origin) {
  return SeekIn(Size(), position_, offset, origin);
}

void TStringStream::SetSize(int64_t size) { ResizeTo(data_, position_, size); }

// --- TFileStream ---

TFileStream::TFileStream(const std::string& file_name, unsigned mode) : file_name_(file_name) {
  int flags = O_CLOEXEC;
  // fmCreate is tested as a whole bit pattern. Otherwise the low two bits pick the access mode:
  // fmOpenReadWrite | fmShareDenyWrite (0x22) has low bits 2, which gives O_RDWR.
  if ((mode & fmCreate) == fmCreate) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  } else if ((mode & 3u) == fmOpenWrite) {
    flags |= O_WRONLY;
  } else if ((mode & 3u) == fmOpenReadWrite) {
    flags |= O_RDWR;
  } else {
    flags |= O_RDONLY;
  }
  do {
    // The permission bits only matter with O_CREAT, and the process umask reduces them.
    fd_ = ::open(file_name_.c_str(), flags, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    ThrowOpenError(file_name_, errno);
  }
  // From here on a failure closes the descriptor itself, because the destructor does not run when
  // a constructor throws.
  int error_code = 0;
  struct stat status {};
  if (::fstat(fd_, &status) != 0) {
    error_code = errno;
  } else if (S_ISDIR(status.st_mode)) {
    // A read-only open of a directory succeeds, so the directory is refused here with EISDIR.
    error_code = EISDIR;
  } else if ((mode & fmShareDenyWrite) != 0 &&
             ::flock(fd_, LOCK_SH | LOCK_NB) != 0) {
    error_code = errno;
  }
  if (error_code != 0) {
    ::close(fd_);
    fd_ = -1;
    ThrowOpenError(file_name_, error_code);
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) {
    ::close(fd_);  // also releases the flock
  }
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  auto* bytes = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    // A single read may transfer fewer bytes than asked, so the loop continues until `count` bytes
    // are done.
    const ssize_t n = ::read(fd_, bytes + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;  // end of file, or an error: the caller sees a short read
    }
    done += n;
  }
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, bytes + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  // lseek's result, including -1 on failure, is returned unchanged.
  return ::lseek(fd_, offset, whence);
}

int64_t TFileStream::Size() {
  struct stat status {};
  if (::fstat(fd_, &status) != 0) {
    // A failed fstat throws instead of returning a size.
    EOSError::ThrowCode(errno);
  }
  return status.st_size;
}

void TFileStream::SetSize(int64_t size) {
  if (::ftruncate(fd_, size) != 0) {
    EOSError::ThrowCode(errno);
  }
  // The position moves only when it lies past the new end.
  if (Position() > size) {
    Seek(size, soBeginning);
  }
}

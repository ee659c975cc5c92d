/*
 * Tests the stream helpers that move byte arrays and text between streams, and a file stream that
 * reads under a shared lock. Two test streams imitate partial transfers: one yields a single byte
 * per read, the other accepts a single byte per write. Together they exercise the helpers' read
 * loops and their check for short writes. Table tests trace how a count of -1, offsets and short
 * data shape the result array and the stream position.
 */
#include "NkStreamVCL.h"

#include <gtest/gtest.h>
#include <sys/file.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

#include "Exception.h"
#include "NkTestSupport.h"

namespace {

using Helper = TNkStreamHelperVCL;

// Copies each char of the view into the byte array, so embedded zero bytes are kept.
TBytes BytesOf(std::string_view text) { return TBytes(text.begin(), text.end()); }

// A stream that hands out at most one byte per read, as a pipe or socket may.
class TTrickleStream : public TStream {
 public:
  explicit TTrickleStream(std::string data) : inner_(std::move(data)) {}
  // Passes a count of 1 whenever any bytes are asked for and 0 otherwise, while writes, seeks and
  // sizing go straight to the inner string stream.
  int64_t Read(void* buffer, int64_t count) override { return inner_.Read(buffer, count > 0 ? 1 : 0); }
  int64_t Write(const void* buffer, int64_t count) override { return inner_.Write(buffer, count); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return inner_.Seek(offset, origin); }
  void SetSize(int64_t size) override { inner_.SetSize(size); }

 private:
  TStringStream inner_;
};

// A stream that takes only the first byte of every write.
class TStingyStream : public TStringStream {
 public:
  // Reports 1 for any non-empty write, a short write that the helper must notice.
  int64_t Write(const void* buffer, int64_t count) override {
    return TStringStream::Write(buffer, count > 0 ? 1 : 0);
  }
};

TEST(NkStreamVCLTest, StreamReadBytesCountsAndOffsets) {
  // A count of -1 reads everything from the position on. Bytes go in at the offset, and the array
  // grows to offset + count when shorter but keeps its length when longer. Reading at position 9
  // with count 4 gets only ld, so the array is four bytes long and its last two bytes are zero. A
  // count of 0 leaves the array alone, even with an offset past its end.
  const struct {
    const char* name;
    int64_t position;
    std::string initial;
    int64_t count, offset;
    int64_t read;
    std::string result;
  } cases[] = {
      {"the rest from the position", 6, "", -1, 0, 5, "world"},
      {"a count", 0, "", 5, 0, 5, "hello"},
      {"appended after the offset", 6, "ab", 3, 2, 3, "abwor"},
      {"into a longer array, which keeps its length", 0, "123456", 2, 1, 2, "1he456"},
      {"more than is left: grows to offset + count", 9, "", 4, 0, 2, std::string("ld\0\0", 4)},
      {"count 0 reads nothing", 0, "xy", 0, 5, 0, "xy"},
      {"at the end", 11, "", -1, 0, 0, ""},
      {"past the end", 20, "", -1, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TStringStream stream("hello world");
    stream.SetPosition(c.position);
    TBytes bytes = BytesOf(c.initial);
    EXPECT_EQ(Helper::StreamReadBytes(&stream, bytes, c.count, c.offset), c.read);
    EXPECT_EQ(bytes, BytesOf(c.result));
    // The stream always advances by exactly the number of bytes reported read.
    EXPECT_EQ(stream.Position(), c.position + c.read);
  }
}

TEST(NkStreamVCLTest, ReadsUntilTheCountArrivesFromShortReads) {
  TTrickleStream stream("abcdef");
  TBytes bytes;
  // The helper keeps reading until four bytes have arrived one at a time, and the text read that
  // follows gathers the rest byte by byte as well.
  EXPECT_EQ(Helper::StreamReadBytes(&stream, bytes, 4), 4);
  EXPECT_EQ(bytes, BytesOf("abcd"));
  EXPECT_EQ(Helper::ReadTextFromStream(&stream), "ef");
}

TEST(NkStreamVCLTest, StreamWriteBytesCounts) {
  // A count of -1 writes the whole array, a larger count is cut to the array's length, and zero
  // and 0xFF bytes pass through unchanged.
  const struct {
    const char* name;
    std::string bytes;
    int64_t count;
    std::string written;
  } cases[] = {
      {"all", "abc", -1, "abc"},
      {"the first bytes", "abc", 2, "ab"},
      {"a count above the length is cut", "abc", 10, "abc"},
      {"count 0", "abc", 0, ""},
      {"an empty array", "", -1, ""},
      {"zero and high bytes", std::string("\0\xFF", 2), -1, std::string("\0\xFF", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TStringStream stream;
    Helper::StreamWriteBytes(&stream, BytesOf(c.bytes), c.count);
    EXPECT_EQ(stream.DataString(), c.written);
  }
  TStingyStream stingy;
  // The stingy stream takes one of three bytes, so the helper raises EWriteError instead of
  // returning.
  EXPECT_THROW(Helper::StreamWriteBytes(&stingy, BytesOf("abc")), EWriteError);
}

TEST(NkStreamVCLTest, TextRoundTripKeepsEveryByte) {
  // Builds all 256 byte values, so the round trip is checked for zero bytes and high bytes alike.
  std::string all_bytes;
  for (int c = 0; c < 256; ++c) {
    all_bytes += static_cast<char>(c);
  }
  TMemoryStream stream;
  Helper::WriteTextToStream(&stream, "");
  EXPECT_EQ(stream.Size(), 0);
  Helper::WriteTextToStream(&stream, all_bytes);
  stream.SetPosition(0);
  EXPECT_EQ(Helper::ReadTextFromStream(&stream, 3), std::string("\0\x01\x02", 3));
  EXPECT_EQ(Helper::ReadTextFromStream(&stream), all_bytes.substr(3));
  EXPECT_EQ(Helper::ReadTextFromStream(&stream), "");
  EXPECT_EQ(Helper::ReadTextFromStream(&stream, 0), "");
  stream.SetPosition(250);
  // From position 250 only six bytes remain, so asking for 100 returns those six.
  EXPECT_EQ(Helper::ReadTextFromStream(&stream, 100), all_bytes.substr(250));
}

TEST(NkStreamVCLTest, MissingStreamOrBadArgumentsAreAssertionFailures) {
  TBytes bytes;
  TStringStream stream("abc");
  const struct {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"read without a stream", [&] { Helper::StreamReadBytes(nullptr, bytes); }},
      {"write without a stream", [&] { Helper::StreamWriteBytes(nullptr, BytesOf("a")); }},
      {"text read without a stream", [&] { Helper::ReadTextFromStream(nullptr); }},
      {"text write without a stream", [&] { Helper::WriteTextToStream(nullptr, "a"); }},
      {"negative offset", [&] { Helper::StreamReadBytes(&stream, bytes, 1, -1); }},
      {"count below -1", [&] { Helper::StreamReadBytes(&stream, bytes, -2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.call(), EAssertionFailed);
  }
}

TEST(NkStreamVCLTest, ReadFileExclusiveStreamReadsAndKeepsLockingWritersOut) {
  nktest::TempDir dir;
  const std::string path = dir.File("page.html");
  nktest::WriteFile(path, "<html>hello</html>");
  {
    TReadFileExclusiveStream file(path);
    EXPECT_EQ(Helper::ReadTextFromStream(&file), "<html>hello</html>");
    // The stream is read-only, so a write through the helper raises EWriteError.
    EXPECT_THROW(Helper::WriteTextToStream(&file, "x"), EWriteError);

    // A writer that locks the file cannot while it is open for reading...
    const int writer = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // A non-blocking exclusive flock fails with EWOULDBLOCK, which shows that the open stream
    // holds a lock that conflicts with an exclusive one. A second reader can still open the file.
    EXPECT_NE(flock(writer, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    // ...and another reader may open it at the same time.
    TReadFileExclusiveStream second(path);
    EXPECT_EQ(Helper::ReadTextFromStream(&second, 6), "<html>");
    close(writer);
  }
  // Once closed, a writer holding the lock keeps new readers out.
  const int writer = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // With the stream closed, the writer's exclusive lock succeeds, and opening a reader then raises
  // EFOpenError, as opening a missing file does.
  ASSERT_EQ(flock(writer, LOCK_EX | LOCK_NB), 0);
  EXPECT_THROW(TReadFileExclusiveStream{path}, EFOpenError);
  close(writer);
  EXPECT_THROW(TReadFileExclusiveStream{dir.File("missing.html")}, EFOpenError);
}

}  // namespace

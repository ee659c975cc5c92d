/*
 * Runs one parameterized suite over memory, string and file streams, so all three show the same
 * position, size and copy rules. Separate tests then cover each kind's own features. Each test
 * builds a fresh stream from its StreamKind factory once its TempDir exists, because the file
 * stream is created inside that directory. ReadAll and Write go through the exact ReadBuffer and
 * WriteBuffer calls, so a short transfer raises and fails the test. The file tests also check
 * fmShareDenyWrite's flock behaviour against raw POSIX descriptors.
 */
#include "Stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "Exception.h"
#include "NkTestSupport.h"

namespace {

std::string ReadAll(TStream& stream) {
  // Takes Size before rewinding, so the whole stream is read whatever the current position; the
  // position ends at the end.
  std::string text(static_cast<size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  stream.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
  return text;
}

void Write(TStream& stream, const std::string& text) {
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

// The same behaviour over the memory, string and file streams.
struct StreamKind {
  const char* name;
  std::function<std::unique_ptr<TStream>(const nktest::TempDir&)> make;
};

class AnyStreamTest : public ::testing::TestWithParam<StreamKind> {
 protected:
  nktest::TempDir dir_;
  // Members initialize in declaration order, so dir_ exists before the factory receives it.
  std::unique_ptr<TStream> stream_ = GetParam().make(dir_);
};

TEST_P(AnyStreamTest, ReadWriteAndPosition) {
  TStream& stream = *stream_;
  Write(stream, "hello world");
  EXPECT_EQ(stream.Position(), 11);
  EXPECT_EQ(stream.Size(), 11);
  // Seeking -5 from the end of 11 bytes lands at 6, the start of "world".
  EXPECT_EQ(stream.Seek(-5, soEnd), 6);
  char buffer[16] = {};
  EXPECT_EQ(stream.Read(buffer, 16), 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  // At the end, Read returns 0 instead of raising.
  EXPECT_EQ(stream.Read(buffer, 16), 0);
  // -3 from position 11 gives 8.
  EXPECT_EQ(stream.Seek(-3, soCurrent), 8);
  EXPECT_EQ(stream.Size(), 11);
  EXPECT_EQ(stream.Position(), 8);  // Size leaves the position alone
  // Writing inside the data overwrites "rld" with "LD!" instead of inserting.
  Write(stream, "LD!");
  EXPECT_EQ(ReadAll(stream), "hello woLD!");
}

TEST_P(AnyStreamTest, WritePastTheEndFillsTheGapWithZeros) {
  TStream& stream = *stream_;
  Write(stream, "ab");
  // Seeking past the end is allowed and does not grow the stream; only the write at 5 does, with
  // bytes 2 to 4 zeroed.
  EXPECT_EQ(stream.Seek(5, soBeginning), 5);
  char buffer[4];
  EXPECT_EQ(stream.Read(buffer, 4), 0);
  EXPECT_EQ(stream.Size(), 2);
  Write(stream, "z");
  EXPECT_EQ(ReadAll(stream), std::string("ab\0\0\0z", 6));
}

TEST_P(AnyStreamTest, SetSizeGrowsWithZerosAndShrinksThePosition) {
  TStream& stream = *stream_;
  Write(stream, "abcdef");
  // Growing from 6 to 8 keeps the position at 6; shrinking to 3 pulls a position past the new end
  // back to 3, while position 1 stays put when the size drops to 2.
  stream.SetSize(8);
  EXPECT_EQ(stream.Position(), 6);
  EXPECT_EQ(ReadAll(stream), std::string("abcdef\0\0", 8));
  stream.SetSize(3);
  EXPECT_EQ(stream.Position(), 3);
  stream.SetPosition(1);
  stream.SetSize(2);
  EXPECT_EQ(stream.Position(), 1);
  EXPECT_EQ(ReadAll(stream), "ab");
}

TEST_P(AnyStreamTest, ExactReadsAndWritesRaise) {
  TStream& stream = *stream_;
  Write(stream, "abc");
  stream.SetPosition(1);
  char buffer[8];
  try {
    // From position 1 only 2 bytes remain, so an exact read of 3 raises EReadError; a zero-byte
    // request never raises.
    stream.ReadBuffer(buffer, 3);
    FAIL() << "no exception";
  } catch (const EReadError& error) {
    EXPECT_EQ(error.Message(), "Stream read error");
  }
  EXPECT_NO_THROW(stream.ReadBuffer(buffer, 0));
}

TEST_P(AnyStreamTest, CopyFrom) {
  TStream& target = *stream_;
  TStringStream source("0123456789");
  source.SetPosition(7);
  EXPECT_EQ(target.CopyFrom(source, 0), 10);  // 0: everything, from the start
  // Copying everything leaves the source at its end.
  EXPECT_EQ(source.Position(), 10);
  source.SetPosition(2);
  // Count 3 copies "234" from position 2, appended after the first ten bytes.
  EXPECT_EQ(target.CopyFrom(source, 3), 3);  // from the position
  EXPECT_EQ(ReadAll(target), "0123456789234");
  source.SetPosition(8);
  // From position 8 only 2 of the 5 requested bytes exist, so the copy raises.
  EXPECT_THROW(target.CopyFrom(source, 5), EReadError);
}

TEST_P(AnyStreamTest, CopyFromLargerThanOneChunk) {
  // The odd length and position-dependent bytes make any piece dropped, repeated or misplaced
  // during the copy show up in the final comparison.
  std::string big(200 * 1024 + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<char>(i * 31 + i / 251);
  }
  TStringStream source(big);
  EXPECT_EQ(stream_->CopyFrom(source, 0), static_cast<int64_t>(big.size()));
  EXPECT_EQ(ReadAll(*stream_), big);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AnyStreamTest,
    ::testing::Values(
        StreamKind{"Memory", [](const nktest::TempDir&) { return std::make_unique<TMemoryStream>(); }},
        StreamKind{"String", [](const nktest::TempDir&) { return std::make_unique<TStringStream>(); }},
        StreamKind{"File",
                   [](const nktest::TempDir& dir) {
                     return std::make_unique<TFileStream>(dir.File("stream"), fmCreate);
                   }}),
    [](const auto& kind) { return std::string(kind.param.name); });

TEST(MemoryStreamTest, NegativePositionTransfersNothing) {
  std::unique_ptr<TStream> streams[] = {std::make_unique<TMemoryStream>(),
                                        std::make_unique<TStringStream>("xy")};
  for (auto& stream : streams) {
    // Memory and string streams accept a negative position and report it back, but Read and Write
    // then move nothing, and WriteBuffer raises on that short write.
    EXPECT_EQ(stream->Seek(-4, soBeginning), -4);
    char buffer[2] = {'q', 'q'};
    EXPECT_EQ(stream->Read(buffer, 2), 0);
    EXPECT_EQ(stream->Write(buffer, 2), 0);
    EXPECT_THROW(stream->WriteBuffer(buffer, 2), EWriteError);
  }
}

TEST(MemoryStreamTest, BytesAndClear) {
  TMemoryStream stream;
  Write(stream, "abc");
  // Bytes and Memory expose the stream's stored bytes directly.
  EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()), "abc");
  EXPECT_EQ(stream.Memory()[1], 'b');
  stream.Clear();
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(stream.Position(), 0);

  TStringStream text("start");
  // Positioned at the end of the initial text, the write appends, and DataString returns the whole
  // content.
  text.SetPosition(5);
  Write(text, "ed");
  EXPECT_EQ(text.DataString(), "started");
}

TEST(FileStreamTest, ReadsWhatWasWritten) {
  nktest::TempDir dir;
  const std::string path = dir.File("data.bin");
  // A zero byte and a high byte show the content is read back as binary, unchanged.
  nktest::WriteFile(path, std::string("\x00\xff page", 7));
  TFileStream stream(path, fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(stream.FileName(), path);
  EXPECT_EQ(stream.Size(), 7);
  EXPECT_EQ(ReadAll(stream), std::string("\x00\xff page", 7));
  // Read-only mode makes the exact write raise.
  EXPECT_THROW(Write(stream, "x"), EWriteError);  // opened for reading only
  // A file stream also reports the requested negative position.
  EXPECT_EQ(stream.Seek(-1, soBeginning), -1);
}

TEST(FileStreamTest, OpenFailuresNameTheFileAndTheReason) {
  nktest::TempDir dir;
  // Each reason is the system's text for the failure, appended after the quoted path.
  struct Case {
    std::string path;
    unsigned mode;
    const char* reason;
  } cases[] = {
      {dir.File("missing.html"), fmOpenRead | fmShareDenyWrite, "No such file or directory"},
      {dir.Path(), fmOpenRead | fmShareDenyWrite, "Is a directory"},
      {dir.File("no/such/folder"), fmCreate, "No such file or directory"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.path);
    try {
      TFileStream stream(test.path, test.mode);
      FAIL() << "no exception";
    } catch (const EFOpenError& error) {
      EXPECT_EQ(error.Message(), "Cannot open file \"" + test.path + "\". " + test.reason);
    }
  }
}

TEST(FileStreamTest, DenyWriteTakesASharedLock) {
  nktest::TempDir dir;
  const std::string path = dir.File("shared.txt");
  nktest::WriteFile(path, "text");
  {
    TFileStream first(path, fmOpenRead | fmShareDenyWrite);
    TFileStream second(path, fmOpenRead | fmShareDenyWrite);  // readers share
    // A separate descriptor probes the two streams' locks: a nonblocking exclusive flock must fail
    // while they hold shared ones.
    const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "a writer's exclusive lock must be refused";
    ::close(other);
  }
  const int writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // With a foreign exclusive lock held, fmShareDenyWrite must fail to open, while fmOpenRead
  // without a share flag still opens.
  ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
  EXPECT_THROW(TFileStream(path, fmOpenRead | fmShareDenyWrite), EFOpenError);
  EXPECT_NO_THROW(TFileStream(path, fmOpenRead));
  ::close(writer);
}

TEST(FileStreamTest, CreateTruncatesAndOpenWriteKeeps) {
  nktest::TempDir dir;
  const std::string path = dir.File("out.txt");
  nktest::WriteFile(path, "old content");
  {
    // fmCreate truncates the existing file to 0 bytes.
    TFileStream created(path, fmCreate);
    EXPECT_EQ(created.Size(), 0);
    Write(created, "new");
  }
  {
    // fmOpenWrite keeps the content; seeking to the end turns the write into an append, giving
    // "newer".
    TFileStream writer(path, fmOpenWrite);
    writer.Seek(0, soEnd);
    Write(writer, "er");
  }
  EXPECT_EQ(nktest::ReadFile(path), "newer");
  TFileStream both(path, fmOpenReadWrite);
  // fmOpenReadWrite starts at position 0, so N overwrites the first byte.
  Write(both, "N");
  EXPECT_EQ(ReadAll(both), "Newer");
}

}  // namespace

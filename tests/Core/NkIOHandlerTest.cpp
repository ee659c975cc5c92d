/*
 * Tests the base TNkIOHandler through TFeedIOHandler. On that handler, Feed queues one arrival
 * that a later fill takes into pending input, and ClosePeer makes the source end. Each write shows
 * up as its own string in sent, and fills is compared to see whether a read went back to the
 * source. It covers line reading with terminators, the length limit and time-outs, and exact
 * counts with network-order integers. It also covers stream reads and writes with size prefixes,
 * output buffering, Connected after a close, line capture, interactive input editing, defaults,
 * and the registry of default handler classes.
 */
#include "NkIOHandler.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "NkException.h"
#include "NkFeedIOHandler.h"
#include "NkIOHandlerStack.h"
#include "NkTestSupport.h"
#include "Stream.h"
#include "StringList.h"

namespace {

using nktest::TFeedIOHandler;

// An opened scripted handler.
class NkIOHandlerTest : public ::testing::Test {
 protected:
  // Opened at construction, so each fixture test starts with a live handler.
  NkIOHandlerTest() { handler.Open(); }
  // Feeds `text` to the handler and lets it take it in.
  void Hold(const std::string& text) {
    // Feed alone only queues the bytes; the fill with time-out 0 takes them in, so the test starts
    // with bytes already held.
    handler.Feed(text);
    handler.FillFromSource(false, 0, false);
  }
  TFeedIOHandler handler;
};

// A memory stream that remembers the largest size it was given.
class TSizeWatchingStream : public TMemoryStream {
 public:
  // Records the largest pre-size requested, so a test can check that an announced count is not
  // allocated at once.
  void SetSize(int64_t size) override {
    largest_size = std::max(largest_size, size);
    TMemoryStream::SetSize(size);
  }
  int64_t largest_size = 0;
};

// Copies the whole content, whatever the stream position is.
std::string StreamText(TMemoryStream& stream) {
  return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

// ---- ReadLine ------------------------------------------------------------------------

TEST_F(NkIOHandlerTest, ReadLineEndingsAtEverySplit) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  // CRLF and a bare LF both end a line. Only the last CR before the LF is dropped, so "abc\r\r\n"
  // gives "abc\r", a CR in mid-line stays, and "\n" alone gives "".
  const Case cases[] = {
      {"abc\r\n", {"abc"}},
      {"abc\n", {"abc"}},
      {"abc\r\r\n", {"abc\r"}},
      {"\n", {""}},
      {"a\rb\n", {"a\rb"}},
      {"one\r\ntwo\n\r\nthree\r\n", {"one", "two", "", "three"}},
  };
  for (const Case& c : cases) {
    // split runs from 0 to the full size, so one of the two arrivals can be empty.
    for (size_t split = 0; split <= c.input.size(); ++split) {
      SCOPED_TRACE(testing::Message() << "input " << testing::PrintToString(c.input)
                                      << " split at " << split);
      TFeedIOHandler reader;
      reader.Open();
      reader.Feed(c.input.substr(0, split));
      reader.Feed(c.input.substr(split));
      for (const std::string& expected : c.lines) {
        EXPECT_EQ(reader.ReadLine(), expected);
        EXPECT_FALSE(reader.LastLineTimedOut());
      }
      EXPECT_TRUE(reader.InputIsEmpty());
    }
  }
}

// "END" is split into "E" and "ND" across two arrivals, and the search still matches it. The text
// after it then forms the second line.
TEST_F(NkIOHandlerTest, ReadLineFindsATerminatorSplitAcrossArrivals) {
  handler.Feed("first E");
  handler.Feed("NDsecond END");
  EXPECT_EQ(handler.ReadLine("END"), "first ");
  EXPECT_EQ(handler.ReadLine("END"), "second ");
}

// With the 16384-byte limit, exactly 16384 bytes is accepted under both actions. For 16385 bytes,
// maException throws, while maSplit returns the first 16384 bytes with LastLineSplit set, then
// "x", then "next".
TEST_F(NkIOHandlerTest, ReadLineLengthLimitUnderBothActions) {
  struct Case {
    int length;
    TNkMaxLineAction action;
    bool raises;
  };
  const Case cases[] = {
      {16384, maException, false},
      {16384, maSplit, false},
      {16385, maException, true},
      {16385, maSplit, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes, action " << c.action);
    TFeedIOHandler reader;
    reader.SetMaxLineAction(c.action);
    reader.Open();
    const std::string line(static_cast<size_t>(c.length), 'x');
    // The line arrives in pieces, so the limit is met while searching.
    for (size_t at = 0; at < line.size(); at += 4000) {
      reader.Feed(line.substr(at, 4000));
    }
    reader.Feed("\nnext\n");
    if (c.raises) {
      try {
        reader.ReadLine();
        ADD_FAILURE() << "an over-long line was accepted";
      } catch (const ENkReadLnMaxLineLengthExceeded& e) {
        EXPECT_EQ(e.Message(), "Max line length exceeded.");
      }
      // Four 4000-byte pieces plus 385 give 16385 held bytes, one over the limit. The exception
      // fires then, before the arrival carrying "\nnext\n" is taken in, so exactly 16385 bytes are
      // held.
      EXPECT_EQ(reader.PendingInput()->Size(), c.length) << "nothing is consumed";
      continue;
    }
    if (c.length > 16384) {
      EXPECT_EQ(reader.ReadLine(), line.substr(0, 16384));
      EXPECT_TRUE(reader.LastLineSplit());
      EXPECT_EQ(reader.ReadLine(), "x");
      EXPECT_FALSE(reader.LastLineSplit());
    } else {
      EXPECT_EQ(reader.ReadLine(), line);
      EXPECT_FALSE(reader.LastLineSplit());
    }
    EXPECT_EQ(reader.ReadLine(), "next");
  }
}

// 20000 held bytes are already over the limit, so ReadLine throws without a fill and consumes
// nothing. Under maSplit it returns the first 16384 bytes, again without a fill. A third argument
// of 100 caps the next read at 100 bytes of the 3616 left.
TEST_F(NkIOHandlerTest, HeldBytesBeyondTheLimitFailBeforeWaiting) {
  Hold(std::string(20000, 'y'));
  const int fills = handler.fills;
  EXPECT_THROW(handler.ReadLine(), ENkReadLnMaxLineLengthExceeded);
  EXPECT_EQ(handler.fills, fills) << "no wait for more data";
  EXPECT_EQ(handler.PendingInput()->Size(), 20000);

  handler.SetMaxLineAction(maSplit);
  EXPECT_EQ(handler.ReadLine(), std::string(16384, 'y'));
  EXPECT_EQ(handler.fills, fills);
  EXPECT_EQ(handler.ReadLine("\n", TimeoutDefault, 100), std::string(100, 'y'));
}

// With time-out 0 and only "ab" held, ReadLine returns "" with LastLineTimedOut set and keeps both
// bytes.
TEST_F(NkIOHandlerTest, ReadLineTimeOutKeepsThePartialLine) {
  Hold("ab");
  EXPECT_EQ(handler.ReadLine("\n", 0), "");
  EXPECT_TRUE(handler.LastLineTimedOut());
  EXPECT_EQ(handler.PendingInput()->Size(), 2);

  // A poll ends the wait even when the line it took in is complete...
  handler.Feed("c\n");
  EXPECT_EQ(handler.ReadLine("\n", 0), "");
  EXPECT_TRUE(handler.LastLineTimedOut());
  // ...and the next read finds it.
  EXPECT_EQ(handler.ReadLine("\n", 0), "abc");
  EXPECT_FALSE(handler.LastLineTimedOut());

  Hold("whole\n");
  EXPECT_EQ(handler.ReadLine("\n", 0), "whole") << "a held line needs no wait";
  EXPECT_FALSE(handler.LastLineTimedOut());
}

// An unterminated line followed by the close throws with this message, and the bytes stay held.
TEST_F(NkIOHandlerTest, PeerClosingInMidLineRaisesAndKeepsTheBytes) {
  handler.Feed("abc");
  handler.ClosePeer();
  try {
    handler.ReadLine();
    ADD_FAILURE() << "a line without end was returned";
  } catch (const ENkConnClosedGracefully& e) {
    EXPECT_EQ(e.Message(), "Connection Closed Gracefully.");
  }
  EXPECT_EQ(handler.TakeAllInput(), "abc");
}

// Lines made only of spaces and tabs are skipped, and the result is trimmed, so "  word  " gives
// "word". The call with 2 gives up with "", yet the next call still finds "later".
TEST_F(NkIOHandlerTest, ReadNonBlankLineSkipsBlankLines) {
  handler.Feed("\r\n  \t\r\n  word  \r\n");
  EXPECT_EQ(handler.ReadNonBlankLine(), "word");
  handler.Feed("\n\n\nlater\n");
  EXPECT_EQ(handler.ReadNonBlankLine(2), "");
  EXPECT_EQ(handler.ReadNonBlankLine(), "later");
}

// ---- Exact counts and values -----------------------------------------------------------

TEST_F(NkIOHandlerTest, ReadBytesExactWaitsForTheWholeCount) {
  // The two arrivals "01" and "2345" serve reads that need both.
  handler.Feed("01");
  handler.Feed("2345");
  TBytes bytes = {'>'};
  // By default the bytes are appended: ">" plus "012" gives ">012".
  handler.ReadBytesExact(bytes, 3);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), ">012");
  // With false the bytes overwrite from index 0, so "34" replaces ">0" and the length stays 4.
  handler.ReadBytesExact(bytes, 2, false);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "3412") << "written at the start";

  try {
    handler.ReadBytesExact(bytes, 2);
    ADD_FAILURE() << "no time-out";
  } catch (const ENkReadTimeout& e) {
    EXPECT_EQ(e.Message(), "Read Timeout");
  }
  EXPECT_EQ(handler.PendingInput()->Size(), 1) << "the held byte stays";

  handler.Feed("6");
  TBytes rest;
  // Count -1 returns everything available, here the held "5" and the newly fed "6".
  handler.ReadBytesExact(rest, -1);
  EXPECT_EQ(std::string(rest.begin(), rest.end()), "56") << "count -1: everything held";

  handler.Feed("7");
  handler.ClosePeer();
  // After the close, asking for 2 bytes when only "7" came throws, and "7" stays held.
  EXPECT_THROW(handler.ReadBytesExact(bytes, 2), ENkConnClosedGracefully);
  EXPECT_EQ(handler.TakeAllInput(), "7");
}

// Each integer goes out as one big-endian write. Feeding the three writes back reads the same
// values.
TEST_F(NkIOHandlerTest, NetworkOrderIntegersRoundTrip) {
  handler.WriteNetInt32(0x01020304);
  handler.WriteNetInt64(0x0102030405060708LL);
  handler.WriteOneChar('z');
  ASSERT_EQ(handler.sent.size(), 3u);
  EXPECT_EQ(handler.sent[0], std::string("\x01\x02\x03\x04"));
  EXPECT_EQ(handler.sent[1], std::string("\x01\x02\x03\x04\x05\x06\x07\x08"));
  handler.Feed(handler.sent[0] + handler.sent[1] + handler.sent[2]);
  EXPECT_EQ(handler.ReadNetInt32(), 0x01020304);
  EXPECT_EQ(handler.ReadNetInt64(), 0x0102030405060708LL);
  EXPECT_EQ(handler.ReadOneChar(), 'z');
}

// A closed peer on a handler that was never opened makes ReadBytesExact throw instead of waiting
// forever.
TEST(NkIOHandlerNotOpenedTest, ReadsEndInsteadOfWaitingForever) {
  TFeedIOHandler handler;
  handler.ClosePeer();
  TBytes bytes;
  EXPECT_THROW(handler.ReadBytesExact(bytes, 4), ENkConnClosedGracefully);
  EXPECT_FALSE(handler.Connected());
  EXPECT_EQ(handler.TakeAllInput(), "");
  EXPECT_TRUE(handler.InputIsEmpty());
}

// ---- Streams -----------------------------------------------------------------------------

TEST_F(NkIOHandlerTest, ReadToStreamWithSizePrefixes) {
  // The prefix is 4 or 8 bytes, big-endian, chosen by Use64BitSizes, and here it announces 5. The
  // five bytes span two arrivals and land after ">" at the stream position, leaving the position
  // at 6. "+more" stays held.
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "64-bit prefix" : "32-bit prefix");
    TFeedIOHandler reader;
    reader.SetUse64BitSizes(wide);
    reader.Open();
    const std::string prefix = wide ? std::string("\0\0\0\0\0\0\0\5", 8) : std::string("\0\0\0\5", 4);
    reader.Feed(prefix + "he");
    reader.Feed("llo+more");
    TMemoryStream stream;
    stream.WriteBuffer(">", 1);
    reader.ReadToStream(stream);
    EXPECT_EQ(StreamText(stream), ">hello");
    EXPECT_EQ(stream.Position(), 6);
    EXPECT_EQ(reader.TakeAllInput(), "+more");
  }
}

TEST_F(NkIOHandlerTest, ReadToStreamUntilClosed) {
  // Even with a 3-byte receive buffer, the 10 bytes from two arrivals come out whole and in order
  // when reading until the close.
  handler.SetRecvBufferSize(3);
  handler.Feed("abcdefg");
  handler.Feed("hij");
  handler.ClosePeer();
  TMemoryStream stream;
  handler.ReadToStream(stream, -1, true);
  EXPECT_EQ(StreamText(stream), "abcdefghij");
}

TEST_F(NkIOHandlerTest, ReadToStreamShortCountWritesWhatCameThenRaises) {
  // In one case two fills run first: the first takes in "abcd" and the second sees the close and
  // returns 0. In the other, the close is found during the read. A count of 10 with 4 bytes throws
  // either way, after "abcd" is written.
  for (bool close_seen_first : {false, true}) {
    SCOPED_TRACE(close_seen_first ? "close already seen" : "close seen while reading");
    TFeedIOHandler reader;
    reader.Open();
    reader.Feed("abcd");
    reader.ClosePeer();
    if (close_seen_first) {
      reader.FillFromSource(false, 0, false);
      ASSERT_EQ(reader.FillFromSource(false, 0, false), 0);
    }
    TMemoryStream stream;
    EXPECT_THROW(reader.ReadToStream(stream, 10), ENkConnClosedGracefully);
    EXPECT_EQ(StreamText(stream), "abcd");
    EXPECT_EQ(stream.Size(), 4) << "the pre-sized surplus is cut";
  }
}

// 2,000,000,000 bytes are announced but 5 arrive. The stream is never sized past 1 MiB, and it
// still gets "12345" before the throw.
TEST_F(NkIOHandlerTest, AHugeAnnouncedCountIsNotAllocated) {
  handler.Feed("12345");
  handler.ClosePeer();
  TSizeWatchingStream stream;
  EXPECT_THROW(handler.ReadToStream(stream, 2000000000), ENkConnClosedGracefully);
  EXPECT_LE(stream.largest_size, 1 << 20);
  EXPECT_EQ(StreamText(stream), "12345");

  // A count that does arrive ends with exactly its bytes, and nothing more.
  TFeedIOHandler reader;
  reader.Open();
  // 1,053,576 bytes is just past 1 MiB. A count that fully arrives ends with the stream at exactly
  // that size, and "next" stays held.
  const std::string body((1 << 20) + 5000, 'b');
  reader.Feed(body + "next");
  TSizeWatchingStream whole;
  reader.ReadToStream(whole, static_cast<int64_t>(body.size()));
  EXPECT_EQ(whole.Size(), static_cast<int64_t>(body.size()));
  EXPECT_EQ(StreamText(whole), body);
  EXPECT_EQ(reader.TakeAllInput(), "next");
}

// A counted read of 8 that arrives as 3 plus 5 reports one begin with mode 0 and maximum 8, one
// OnWork with the full 8, and one end.
TEST_F(NkIOHandlerTest, ReadToStreamReportsItsWork) {
  std::vector<std::string> events;
  handler.OnWorkBegin = [&](TObject*, TWorkMode mode, int max) {
    events.push_back("begin " + std::to_string(mode) + " " + std::to_string(max));
  };
  handler.OnWork = [&](TObject*, TWorkMode, int count) {
    events.push_back("work " + std::to_string(count));
  };
  handler.OnWorkEnd = [&](TObject*, TWorkMode) { events.push_back("end"); };
  handler.Feed("abc");
  handler.Feed("defgh");
  TMemoryStream stream;
  handler.ReadToStream(stream, 8);
  EXPECT_EQ(events, (std::vector<std::string>{"begin 0 8", "work 8", "end"}));
}

// Reports a fixed Size whatever it really holds, so WriteFromStream can be given a size the data
// does not match.
class TFixedStream : public TMemoryStream {
 public:
  explicit TFixedStream(int64_t claimed_size) : claimed_size_(claimed_size) {}
  int64_t Size() override { return claimed_size_; }

 private:
  int64_t claimed_size_;
};

TEST_F(NkIOHandlerTest, WriteFromStreamSizes) {
  struct Case {
    int64_t position;
    int64_t size;
    bool write_size;
    std::string sent;
  };
  // Size 0 sends the whole stream from the start, ignoring position 3. Size -1 sends from the
  // position to the end, and 4 sends four bytes from the position. write_size adds a 4-byte
  // big-endian count.
  const Case cases[] = {
      {3, 0, false, "0123456789"},
      {3, -1, false, "3456789"},
      {3, 4, false, "3456"},
      {0, 2, true, std::string("\0\0\0\2", 4) + "01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "position " << c.position << " size " << c.size);
    TFeedIOHandler writer;
    // A 3-byte send buffer splits the data into writes of at most 3 bytes; only the prefix write
    // is 4 bytes.
    writer.SetSendBufferSize(3);
    TStringStream stream("0123456789");
    stream.SetPosition(c.position);
    writer.WriteFromStream(stream, c.size, c.write_size);
    std::string sent;
    for (const std::string& part : writer.sent) {
      EXPECT_LE(part.size(), 4u) << "chunks of SendBufferSize (or the prefix)";
      sent += part;
    }
    EXPECT_EQ(sent, c.sent);
  }
}

TEST_F(NkIOHandlerTest, WriteFromStreamFailures) {
  // 3,000,000,000 is above 2,147,483,647. With the default 32-bit prefix this throws
  // ENkIoHandlerRequiresLargeStream before anything is sent.
  TFixedStream huge(int64_t{3000000000});
  EXPECT_THROW(handler.WriteFromStream(huge, 0, true), ENkIoHandlerRequiresLargeStream);
  EXPECT_TRUE(handler.sent.empty());

  // A claimed 10 bytes with only 3 readable throws ENkNoDataToRead, and the write work level is
  // back to 0.
  TFixedStream lying(10);
  lying.WriteBuffer("abc", 3);
  try {
    handler.WriteFromStream(lying);
    ADD_FAILURE() << "a stream that ended early was accepted";
  } catch (const ENkNoDataToRead& e) {
    EXPECT_EQ(e.Message(), "No data to read.");
  }
  EXPECT_EQ(handler.WorkRecord(wmWrite).level, 0) << "the work unit is closed";
}

TEST_F(NkIOHandlerTest, WriteFileContents) {
  nktest::TempDir dir;
  nktest::WriteFile(dir.File("page.html"), "<p>hi</p>");
  // Returns the 9 bytes sent in one write.
  EXPECT_EQ(handler.WriteFileContents(dir.File("page.html")), 9);
  ASSERT_EQ(handler.sent.size(), 1u);
  EXPECT_EQ(handler.sent[0], "<p>hi</p>");
  try {
    handler.WriteFileContents(dir.File("missing"));
    ADD_FAILURE() << "a missing file was sent";
  } catch (const ENkFileNotFound& e) {
    // The message quotes the full path.
    EXPECT_EQ(e.Message(), "File \"" + dir.File("missing") + "\" not found");
  }
}

// ---- Writing and buffering -----------------------------------------------------------------

TEST_F(NkIOHandlerTest, WriteLinesWithCountIsOneWrite) {
  TStringList lines;
  lines.Add("one");
  lines.Add("two");
  lines.Add("three");
  // With true, a 4-byte count of 3 comes first, then each line with CRLF, all in one write. No
  // buffer is left open.
  handler.WriteLines(lines, true);
  ASSERT_EQ(handler.sent.size(), 1u);
  EXPECT_EQ(handler.sent[0], std::string("\0\0\0\3", 4) + "one\r\ntwo\r\nthree\r\n");
  EXPECT_EQ(handler.PendingOutput(), nullptr);
}

// Inside a buffer opened by BeginBuffering, WriteLines adds to that buffer instead of sending.
// EndBuffering then sends the whole response as one write.
TEST_F(NkIOHandlerTest, WriteLinesJoinsABufferAlreadyOpen) {
  handler.BeginBuffering();
  handler.WriteLine("HTTP/1.1 200 OK");
  TStringList lines;
  lines.Add("Server: test");
  handler.WriteLines(lines);
  handler.WriteLine("");
  EXPECT_TRUE(handler.sent.empty());
  handler.EndBuffering();
  EXPECT_EQ(handler.sent, std::vector<std::string>{"HTTP/1.1 200 OK\r\nServer: test\r\n\r\n"});
}

// Threshold 100: the first 60 bytes stay buffered. The next 60 make 120, so exactly 100 are sent
// (60 'a', 40 'b') and 20 remain. EndBuffering sends those 20 and drops the buffer.
TEST_F(NkIOHandlerTest, BufferingThresholdSendsExactlyThatMany) {
  handler.BeginBuffering(100);
  handler.WriteText(std::string(60, 'a'));
  EXPECT_TRUE(handler.sent.empty());
  handler.WriteText(std::string(60, 'b'));
  ASSERT_EQ(handler.sent.size(), 1u);
  EXPECT_EQ(handler.sent[0], std::string(60, 'a') + std::string(40, 'b'));
  EXPECT_EQ(handler.PendingOutput()->Size(), 20);
  handler.EndBuffering();
  ASSERT_EQ(handler.sent.size(), 2u);
  EXPECT_EQ(handler.sent[1], std::string(20, 'b'));
  EXPECT_EQ(handler.PendingOutput(), nullptr);
}

// A second BeginBuffering discards "dropped". FlushBuffered(2) sends "ke", and FlushBuffered(100)
// sends the remaining "pt". The buffer stays open, so "never" is held until CancelBuffering drops
// it. Afterwards an empty WriteText sends nothing, while WriteLine("") sends "\r\n".
TEST_F(NkIOHandlerTest, BufferingStartsOverCancelsAndFlushesParts) {
  handler.BeginBuffering();
  handler.WriteText("dropped");
  handler.BeginBuffering();
  handler.WriteText("kept");
  handler.FlushBuffered(2);
  handler.FlushBuffered(100);
  EXPECT_EQ(handler.sent, (std::vector<std::string>{"ke", "pt"}));
  handler.WriteText("never");
  handler.CancelBuffering();
  EXPECT_EQ(handler.PendingOutput(), nullptr);
  handler.WriteText("");
  handler.WriteLine("");
  EXPECT_EQ(handler.sent, (std::vector<std::string>{"ke", "pt", "\r\n"}));
}

// The send fails because the close was already taken in. EndBuffering still removes the buffer
// before the exception propagates, and nothing reaches sent.
TEST_F(NkIOHandlerTest, EndBufferingEndsAlsoWhenTheSendFails) {
  handler.BeginBuffering();
  handler.WriteText("late");
  handler.ClosePeer();
  handler.FillFromSource(false, 0, false);  // the peer is gone
  EXPECT_THROW(handler.EndBuffering(), ENkConnClosedGracefully);
  EXPECT_EQ(handler.PendingOutput(), nullptr);
  EXPECT_TRUE(handler.sent.empty());
}

// ---- Connected, capture, typed input -------------------------------------------------------

TEST_F(NkIOHandlerTest, ConnectedWhileUnreadBytesOutliveTheClose) {
  handler.Feed("abc\ndef\n");
  handler.ClosePeer();
  EXPECT_EQ(handler.ReadLine(), "abc");
  EXPECT_EQ(handler.FillFromSource(false, 0, false), 0);
  EXPECT_TRUE(handler.PeerClosed());
  EXPECT_TRUE(handler.Connected());
  EXPECT_EQ(handler.ReadLine(), "def");
  EXPECT_FALSE(handler.Connected());
  handler.Close();
  EXPECT_FALSE(handler.IsOpen());
}

TEST_F(NkIOHandlerTest, CaptureLinesLimitAndDelimiter) {
  struct Case {
    std::string input;
    int limit;
    int count;  // -1: raises
    std::vector<std::string> stored;
  };
  // Lines are stored until an empty line. With limit 2, "a", "b", "c" and then the empty line is
  // accepted with 3 stored, but a fourth line "d" throws with 3 stored. A leading ".." loses one
  // dot, and ".single" stays as it is.
  const Case cases[] = {
      {"a\nb\nc\nd\n\n", 2, -1, {"a", "b", "c"}},
      {"a\nb\n\nrest\n", 2, 2, {"a", "b"}},
      {"a\nb\nc\n\n", 2, 3, {"a", "b", "c"}},
      {"1\n2\n3\n4\n5\n\n", -1, 5, {"1", "2", "3", "4", "5"}},
      {"..dot\n.single\n\n", -1, 2, {".dot", ".single"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    TFeedIOHandler reader;
    reader.Open();
    reader.SetCaptureLineLimit(c.limit);
    reader.Feed(c.input);
    TStringList lines;
    if (c.count < 0) {
      try {
        reader.CaptureLines(lines);
        ADD_FAILURE() << "no limit";
      } catch (const ENkMaxCaptureLineExceeded& e) {
        EXPECT_EQ(e.Message(), "Maximum number of line allowed exceeded");
      }
    } else {
      EXPECT_EQ(reader.CaptureLines(lines), c.count);
    }
    std::vector<std::string> stored;
    for (int i = 0; i < lines.Count(); ++i) {
      stored.push_back(lines[i]);
    }
    EXPECT_EQ(stored, c.stored);
    // The read work level is back to 0 even when the capture threw.
    EXPECT_EQ(reader.WorkRecord(wmRead).level, 0);
  }
}

TEST_F(NkIOHandlerTest, CaptureLinesIntoAStreamAndOtherDestinations) {
  handler.Feed("x\r\n..y\r\n.\r\nafter\r\n");
  TMemoryStream stream;
  // With "." as the delimiter and false as the last argument, "..y" is written unchanged with CRLF
  // endings. The "." line is consumed, so "after" is read next.
  EXPECT_EQ(handler.CaptureLines(stream, ".", false), 2);
  EXPECT_EQ(StreamText(stream), "x\r\n..y\r\n");
  EXPECT_EQ(handler.ReadLine(), "after");

  // A destination that is neither a string list nor a stream is rejected with
  // ENkObjectTypeNotSupported.
  TCriticalSection neither;
  try {
    handler.CaptureLines(neither);
    ADD_FAILURE() << "an unsupported destination was accepted";
  } catch (const ENkObjectTypeNotSupported& e) {
    EXPECT_EQ(e.Message(), "Object type not supported.");
  }
}

TEST_F(NkIOHandlerTest, InputLineEditsAndEchoes) {
  handler.Feed("ab\bc\x1b\td\r\n");
  // Backspace removes "b" and echoes "\b \b" to erase it, and ESC is dropped from both the result
  // and the echo. With tab width 4, the tab after "ac" pads to column 4 with two spaces, and the
  // CRLF is echoed as well.
  EXPECT_EQ(handler.InputLine("", true, -1, 4), "ac  d");
  std::string echo;
  for (const std::string& part : handler.sent) {
    echo += part;
  }
  EXPECT_EQ(echo, "ab\b \bc  d\r\n");

  handler.sent.clear();
  handler.Feed("secret\n");
  // With "*" as the mask, the reply is "secr", and five writes go out.
  EXPECT_EQ(handler.InputLine("*", true, 3), "secr");
  EXPECT_EQ(handler.sent.size(), 5u) << "four masked characters and the line end";

  handler.Feed("a\tb\n");
  // Echo is off and the tab width is 0, so the tab stays a tab in the result.
  EXPECT_EQ(handler.InputLine("", false, -1, 0), "a\tb");
}

TEST_F(NkIOHandlerTest, ReadUntilClosedTakesEverything) {
  handler.Feed("part one, ");
  handler.Feed("part two");
  handler.ClosePeer();
  // Joins both arrivals up to the close; the second call on the drained, closed handler returns
  // "".
  EXPECT_EQ(handler.ReadUntilClosed(), "part one, part two");
  EXPECT_EQ(handler.ReadUntilClosed(), "") << "never raises";
}

// ---- Settings and the default handler class -------------------------------------------------

TEST(NkIOHandlerSettingsTest, Defaults) {
  TFeedIOHandler handler;
  EXPECT_EQ(handler.MaxLineLength(), 16384);
  EXPECT_EQ(handler.MaxLineAction(), maException);
  EXPECT_EQ(handler.RecvBufferSize(), 32768);
  EXPECT_EQ(handler.SendBufferSize(), 32768);
  EXPECT_EQ(handler.ReadTimeout(), -1);
  EXPECT_EQ(handler.ConnectTimeout(), 0);
  EXPECT_FALSE(handler.Use64BitSizes());
  EXPECT_EQ(handler.CaptureLineLimit(), -1);
  EXPECT_FALSE(handler.IsOpen());
  EXPECT_FALSE(handler.WasOpened());
  EXPECT_EQ(handler.PendingInput(), nullptr);
  // The base class keeps destination text as given and does not split it, so Host stays empty.
  handler.SetDestination("anything:1");
  EXPECT_EQ(handler.Destination(), "anything:1") << "the base keeps the text";
  EXPECT_EQ(handler.Host(), "");
}

TEST(NkIOHandlerRegistryTest, TheStackHandlerIsTheDefaultUntilAnotherIsRegistered) {
  TComponent owner(nullptr);
  // The default class is the stack handler, owned by the given component. Destroying it removes it
  // from the owner's components.
  std::unique_ptr<TNkIOHandler> handler = TNkIOHandler::CreateDefaultHandler(&owner);
  EXPECT_NE(dynamic_cast<TNkIOHandlerStack*>(handler.get()), nullptr);
  EXPECT_EQ(handler->Owner(), &owner);
  handler.reset();
  EXPECT_EQ(owner.ComponentCount(), 0);

  auto feed = [](TComponent* o) -> std::unique_ptr<TNkIOHandler> {
    return std::make_unique<TFeedIOHandler>(o);
  };
  // Registering the same name twice lists it once, and the newest registration becomes the
  // default.
  TNkIOHandler::RegisterDefaultHandlerClass("TFeedIOHandler", feed);
  TNkIOHandler::RegisterDefaultHandlerClass("TFeedIOHandler", feed);
  EXPECT_NE(dynamic_cast<TFeedIOHandler*>(TNkIOHandler::CreateDefaultHandler().get()), nullptr);
  EXPECT_EQ(TNkIOHandler::KnownHandlerClasses(),
            (std::vector<std::string>{"TNkIOHandlerStack", "TFeedIOHandler"}));

  // Registering an existing name again adds no entry, still leaving two, and makes that class the
  // default once more.
  TNkIOHandler::RegisterDefaultHandlerClass(
      "TNkIOHandlerStack", [](TComponent* o) -> std::unique_ptr<TNkIOHandler> {
        return std::make_unique<TNkIOHandlerStack>(o);
      });
  EXPECT_EQ(TNkIOHandler::KnownHandlerClasses().size(), 2u);
  EXPECT_NE(dynamic_cast<TNkIOHandlerStack*>(TNkIOHandler::CreateDefaultHandler().get()),
            nullptr);
}

}  // namespace

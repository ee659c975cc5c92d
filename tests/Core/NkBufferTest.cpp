/*
 * Tests of TNkBuffer, a byte queue read from a moving head and written at its tail. Append adopts
 * a moved array when the buffer is empty, otherwise copies it, growing to the needed size plus a
 * 2048-byte reserve. Find, Take* and Discard all count from the head, and every take or discard
 * reports its count to the OnConsumed callback given to the constructor. Compaction moves the held
 * bytes to the front and may shrink the storage. The cases pin down capacities, error messages and
 * the reported counts.
 */
#include "NkBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NkException.h"
#include "NkStack.h"
#include "Stream.h"

namespace {

// Bytes and Text copy byte for byte, so NULs and bytes above 127 pass through unchanged.
TBytes Bytes(const std::string& text) { return TBytes(text.begin(), text.end()); }

std::string Text(const TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A buffer that records what OnConsumed reports.
struct Watched {
  std::vector<int> consumed;
  // consumed is declared first, so it is built before the buffer and outlives it; the callback
  // also checks that the sender is this very buffer.
  TNkBuffer buffer{[this](TNkBuffer* sender, int count) {
    EXPECT_EQ(sender, &buffer);
    consumed.push_back(count);
  }};
};

// The moved array becomes the storage itself, so Capacity is exactly 10 with no reserve added.
TEST(NkBufferTest, AppendIntoAnEmptyBufferAdoptsTheArray) {
  TNkBuffer buffer;
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(buffer.Capacity(), 0);
  TBytes block = Bytes("0123456789");
  const uint8_t* storage = block.data();
  buffer.Append(std::move(block));
  EXPECT_EQ(buffer.Size(), 10);
  EXPECT_EQ(buffer.Capacity(), 10);
  // Taking everything hands the same storage on: no copy on either side.
  TBytes taken;
  buffer.TakeBytes(taken);
  EXPECT_EQ(taken.data(), storage);
  EXPECT_EQ(Text(taken), "0123456789");
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(buffer.Capacity(), 0);
}

TEST(NkBufferTest, AppendedCopyIsIndependentOfTheCaller) {
  TNkBuffer buffer;
  TBytes block = Bytes("abc");
  // An lvalue is copied: changing block afterwards leaves the held "abc" alone, and the result is
  // "abc" + "Xbc".
  buffer.Append(block);
  block[0] = 'X';
  buffer.Append(block);
  block[1] = 'Y';
  EXPECT_EQ(buffer.TakeText(), "abcXbc");
}

TEST(NkBufferTest, GrowthAddsTheReserve) {
  TNkBuffer buffer;
  buffer.Append(Bytes("0123456789"));
  buffer.Append(Bytes("abcde"));
  // The first append adopted 10 bytes; 5 more did not fit, so the storage grew to 15 held plus the
  // 2048 reserve.
  EXPECT_EQ(buffer.Capacity(), 10 + 5 + 2048);
  buffer.Append(TBytes(2048, 'z'));  // exactly fits the spare room
  EXPECT_EQ(buffer.Capacity(), 10 + 5 + 2048);
  buffer.Append(Bytes("!"));
  // A single byte beyond the full storage grows it again: 2063 + 1 held plus another 2048.
  EXPECT_EQ(buffer.Capacity(), 10 + 5 + 2048 + 1 + 2048);
  EXPECT_EQ(buffer.Size(), 10 + 5 + 2048 + 1);
  EXPECT_EQ(buffer.TakeText(15), "0123456789abcde");
  EXPECT_EQ(buffer.TakeText(2048), std::string(2048, 'z'));
  EXPECT_EQ(buffer.TakeText(), "!");
}

TEST(NkBufferTest, AppendAfterTakesMovesTheHeldBytesToTheFront) {
  TNkBuffer buffer;
  buffer.Append(Bytes("0123456789"));
  EXPECT_EQ(buffer.TakeText(4), "0123");
  // 6 held in a storage of 10: after compaction 4 bytes fit without growing.
  buffer.Append(Bytes("abcd"));
  EXPECT_EQ(buffer.Capacity(), 10);
  EXPECT_EQ(buffer.TakeText(), "456789abcd");
  // An empty array appended to an empty buffer replaces its storage.
  buffer.Append(Bytes("xy"));
  buffer.Discard(2);
  buffer.Append(TBytes());
  EXPECT_EQ(buffer.Size(), 0);
}

TEST(NkBufferTest, CompactShrinksOnlyWhenAllowedAndSlackExceedsTheReserve) {
  struct Case {
    int taken;
    bool allow_shrink;
    int64_t capacity;
  };
  // 10 + 3000 held in 10 + 3000 + 2048 bytes, then `taken` taken from the head.
  const Case cases[] = {
      {5, true, 3005 + 2048},      // slack 2053: shrunk
      {5, false, 3010 + 2048},     // kept
      {0, true, 3010 + 2048},      // head at 0: nothing to do
  };
  // Trace of the first case: capacity 3010 + 2048 = 5058, 5 discarded leaves 3005 held, slack 2053
  // exceeds 2048, so it shrinks to 3005 + 2048.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.taken << " " << c.allow_shrink);
    TNkBuffer buffer;
    buffer.Append(Bytes("0123456789"));
    buffer.Append(TBytes(3000, 'q'));
    buffer.Discard(c.taken);
    buffer.Compact(c.allow_shrink);
    EXPECT_EQ(buffer.Capacity(), c.capacity);
    EXPECT_EQ(buffer.Size(), 3010 - c.taken);
    EXPECT_EQ(buffer.TakeText(10 - c.taken), std::string("0123456789").substr(c.taken));
    EXPECT_EQ(buffer.TakeText(), std::string(3000, 'q'));
  }
}

TEST(NkBufferTest, FindCases) {
  struct Case {
    std::string held;
    std::string text;
    int start;
    int expected;
  };
  // Offsets count from the head. A start must lie in 0..Size-1, but an empty buffer or a
  // terminator longer than the held bytes returns -1 before any check. For example, "bc" from 2 in
  // "abcabc" skips offset 1 and finds 4.
  const Case cases[] = {
      {"", "", 99, -1},  // empty buffer: no checks at all
      {"", "x", -5, -1},
      {"a", "ab", 0, -1},  // terminator longer than the held bytes
      {"abc", "a", 0, 0},
      {"abc", "c", 2, 2},  // start Size - 1 is accepted
      {"abcabc", "bc", 2, 4},
      {"abcabc", "bc", 1, 1},
      {"abc", "bc", 2, -1},
      {"line\r\nnext\r\n", "\r\n", 0, 4},
      {"line\r\nnext\r\n", "\r\n", 5, 10},
      {"a\rb\r\n", "\r\n", 0, 3},
      {"xyz", "xyzz", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.held << "\" \"" << c.text << "\" " << c.start);
    TNkBuffer buffer;
    buffer.Append(Bytes(c.held));
    EXPECT_EQ(buffer.Find(c.text, c.start), c.expected);
    EXPECT_EQ(buffer.Size(), static_cast<int>(c.held.size()));
  }
}

TEST(NkBufferTest, FindErrors) {
  struct Case {
    std::string text;
    int start;
    std::string message;
  };
  // The empty terminator is checked first; start 3 equals Size and is refused like the
  // out-of-range starts.
  const Case cases[] = {
      {"", 0, "Buffer terminator must be specified."},
      {"a", 3, "Buffer start position is invalid."},  // start equal to Size
      {"a", -1, "Buffer start position is invalid."},
      {"a", 100, "Buffer start position is invalid."},
  };
  TNkBuffer buffer;
  buffer.Append(Bytes("abc"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + " " + std::to_string(c.start));
    try {
      buffer.Find(c.text, c.start);
      ADD_FAILURE() << "no exception";
    } catch (const ENkException& caught) {
      EXPECT_EQ(caught.ClassName(), "ENkException");
      EXPECT_EQ(caught.Message(), c.message);
    }
  }
  // Failed searches leave the held bytes untouched.
  EXPECT_EQ(buffer.TakeText(), "abc");
}

// The line reader's pattern: a request arriving in two pieces split at every
// position, behind a head that has already moved.
TEST(NkBufferTest, FindAcrossEverySplit) {
  const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\nbody";
  // header_end is 31: the request line takes 16 characters and "Host: localhost" another 15.
  const int header_end = static_cast<int>(request.find("\r\n\r\n"));
  for (size_t split = 0; split <= request.size(); ++split) {
    SCOPED_TRACE(split);
    TNkBuffer buffer;
    buffer.Append(Bytes("pre" + request.substr(0, split)));
    buffer.Discard(1);  // "re" and the first piece behind a moved head
    const int first = buffer.Find("\r\n\r\n");
    // After Discard(1) the buffer holds "re" plus the first piece, so the blank line, once fully
    // arrived, sits 2 bytes later than in the request.
    EXPECT_EQ(first, split >= static_cast<size_t>(header_end) + 4 ? header_end + 2 : -1);
    buffer.Append(Bytes(request.substr(split)));
    // Dropping "re" aligns the offsets with the request, whatever the split.
    buffer.Discard(2);
    EXPECT_EQ(buffer.Find("\r\n\r\n"), header_end);
    EXPECT_EQ(buffer.Find("\r\n\r\n", header_end), header_end);
    EXPECT_EQ(buffer.Find("\r\n\r\n", header_end + 1), -1);
    EXPECT_EQ(buffer.Find("\r\n", 15), static_cast<int>(request.find("\r\n", 15)));
    // Taking exactly up to the found offset leaves the "\r\n" at the head.
    EXPECT_EQ(buffer.TakeText(buffer.Find("\r\n")), "GET / HTTP/1.1");
    EXPECT_EQ(buffer.TakeText(), request.substr(request.find("\r\n")));
  }
}

TEST(NkBufferTest, TakeBytesPlacement) {
  struct Case {
    std::string dest;
    int count;
    bool append;
    std::string expected_dest;
    std::string left;
  };
  // append false writes from the start of dest, keeping a longer dest's tail and lengthening a
  // shorter one. A count of -1 takes everything, while 0 and -7 take nothing.
  const Case cases[] = {
      {"", -1, true, "abcdef", ""},
      {"12", 3, true, "12abc", "def"},
      {"123456789", 3, false, "abc456789", "def"},  // overwritten, length kept
      {"1", 4, false, "abcd", "ef"},                // lengthened to the count
      {"12", 0, true, "12", "abcdef"},
      {"12", -7, false, "12", "abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dest << " " << c.count << " " << c.append);
    Watched watched;
    watched.buffer.Append(Bytes("abcdef"));
    TBytes dest = Bytes(c.dest);
    watched.buffer.TakeBytes(dest, c.count, c.append);
    EXPECT_EQ(Text(dest), c.expected_dest);
    EXPECT_EQ(watched.buffer.TakeText(), c.left);
    // A count of 0 or below reports nothing; the final TakeText reports the rest.
    const std::vector<int> expected_consumed =
        c.count > 0 ? std::vector<int>{c.count, 6 - c.count} : std::vector<int>{6};
    EXPECT_EQ(watched.consumed, expected_consumed);
  }
}

TEST(NkBufferTest, TakingMoreThanHeldFailsAndKeepsTheBytes) {
  Watched watched;
  TNkBuffer& buffer = watched.buffer;
  buffer.Append(Bytes("abcdef"));
  buffer.Discard(2);
  const std::string expected = "Not enough data in buffer. (10/4)";
  TBytes dest = Bytes("d");
  TMemoryStream stream;
  // Each take asks for 10 of the 4 held bytes; the message gives requested/held.
  const std::vector<std::function<void()>> takes = {
      [&] { buffer.TakeBytes(dest, 10); },
      [&] { buffer.TakeBytes(dest, 10, false); },
      [&] { buffer.TakeText(10); },
      [&] { buffer.TakeToStream(stream, 10); },
  };
  for (size_t i = 0; i < takes.size(); ++i) {
    SCOPED_TRACE(i);
    try {
      takes[i]();
      ADD_FAILURE() << "no exception";
    } catch (const ENkNotEnoughDataInBuffer& caught) {
      EXPECT_EQ(caught.Message(), expected);
    }
    EXPECT_EQ(buffer.Size(), 4);
  }
  // A refused take writes nothing into dest or the stream, and only the earlier Discard(2) was
  // reported.
  EXPECT_EQ(Text(dest), "d");
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(watched.consumed, std::vector<int>{2});
  EXPECT_EQ(buffer.TakeText(), "cdef");
}

TEST(NkBufferTest, TakeText) {
  Watched watched;
  // The literal is split so that "\xff" does not absorb "bc" as further hex digits; the embedded
  // NUL and 0xFF must come back intact.
  watched.buffer.Append(Bytes(std::string("a\0\xff" "bc", 5)));
  EXPECT_EQ(watched.buffer.TakeText(0), "");
  EXPECT_EQ(watched.buffer.TakeText(-3), "");
  EXPECT_EQ(watched.buffer.TakeText(3), std::string("a\0\xff", 3));
  EXPECT_EQ(watched.buffer.TakeText(), "bc");
  // Taking from an empty buffer yields "" and reports nothing.
  EXPECT_EQ(watched.buffer.TakeText(), "");
  EXPECT_EQ(watched.consumed, (std::vector<int>{3, 2}));
}

TEST(NkBufferTest, TakeToStream) {
  Watched watched;
  TNkBuffer& buffer = watched.buffer;
  buffer.Append(Bytes("0123456789"));
  buffer.Append(TBytes(3000, 'q'));
  buffer.Discard(5);
  TMemoryStream stream;
  buffer.TakeToStream(stream, 5);
  // The stream take compacted first: the slack of 2053 was cut.
  EXPECT_EQ(buffer.Capacity(), 3005 + 2048);
  // Unlike TakeText(0), a stream take of 0 still reports 0, while a negative count reports
  // nothing.
  buffer.TakeToStream(stream, 0);
  buffer.TakeToStream(stream, -2);
  buffer.TakeToStream(stream);
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()),
            "56789" + std::string(3000, 'q'));
  EXPECT_EQ(watched.consumed, (std::vector<int>{5, 5, 0, 3000}));
}

TEST(NkBufferTest, DiscardBeyondTheSizeEmptiesAndReportsTheRequest) {
  Watched watched;
  watched.buffer.Append(Bytes("abcd"));
  watched.buffer.Discard(1);
  // Discarding past the end empties the buffer, releases its storage and reports the requested 100
  // rather than the 3 that were held.
  watched.buffer.Discard(100);
  EXPECT_EQ(watched.buffer.Size(), 0);
  EXPECT_EQ(watched.buffer.Capacity(), 0);
  // Empty buffer: -1 even with an empty terminator, since no argument checks run.
  EXPECT_EQ(watched.buffer.Find("", 7), -1);
  EXPECT_EQ(watched.consumed, (std::vector<int>{1, 100}));
  // A negative discard is an assertion failure, not a buffer error.
  EXPECT_THROW(watched.buffer.Discard(-1), EAssertionFailed);
}

TEST(NkBufferTest, ClearReleasesTheStorage) {
  TNkBuffer buffer;
  buffer.Append(Bytes("abc"));
  buffer.Append(Bytes("def"));
  // After Clear, the buffer still accepts new appends.
  buffer.Clear();
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(buffer.Capacity(), 0);
  buffer.Append(Bytes("g"));
  EXPECT_EQ(buffer.TakeText(), "g");
}

TEST(NkBufferTest, ThreeThousandSingleByteTakes) {
  constexpr int kHeld = 10000;
  TBytes block(kHeld);
  for (int i = 0; i < kHeld; ++i) {
    // A period of 251 rather than 256 makes every byte's position visible, so a shifted or
    // repeated byte would show up.
    block[i] = static_cast<uint8_t>(i % 251);
  }
  Watched watched;
  TNkBuffer& buffer = watched.buffer;
  // Adopted: capacity 10000 with no reserve, so slack comes only from takes.
  buffer.Append(std::move(block));
  TBytes taken;
  int compactions = 0;
  for (int i = 0; i < 3000; ++i) {
    const int64_t capacity = buffer.Capacity();
    buffer.TakeBytes(taken, 1);
    if (buffer.Capacity() < capacity) {
      ++compactions;
      // The head passed the reserve: the held bytes went to the front.
      EXPECT_EQ(i + 1, 2049) << "compacted after " << i + 1 << " takes";
    }
  }
  EXPECT_EQ(compactions, 1);
  EXPECT_EQ(buffer.Size(), kHeld - 3000);
  EXPECT_EQ(buffer.Capacity(), 7951 + 2048);
  ASSERT_EQ(taken.size(), 3000u);
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(taken[i], i % 251) << i;
  }
  TBytes rest;
  buffer.TakeBytes(rest);
  ASSERT_EQ(rest.size(), static_cast<size_t>(kHeld - 3000));
  for (int i = 0; i < kHeld - 3000; ++i) {
    ASSERT_EQ(rest[i], (i + 3000) % 251) << i;
  }
  // 3000 single takes plus the final take-all, each reported once.
  EXPECT_EQ(watched.consumed.size(), 3001u);
}

TEST(NkBufferTest, EachBufferIsOneStackUser) {
  // Each live TNkBuffer raises TNkStack::StackUsageCount by one, and GlobalStack exists while they
  // live; leaving the scope restores the count.
  const int before = TNkStack::StackUsageCount();
  {
    TNkBuffer first;
    TNkBuffer second;
    EXPECT_EQ(TNkStack::StackUsageCount(), before + 2);
    EXPECT_NE(GlobalStack(), nullptr);
  }
  EXPECT_EQ(TNkStack::StackUsageCount(), before);
}

}  // namespace

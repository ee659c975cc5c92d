/*
 * Tests the base64 coders TNkEncoderMIME and TNkDecoderMIME: known vectors, every byte value,
 * one-line output, encoding part of a stream, an adjustable fill character, the decode table and
 * decoding edge cases. Decoding takes whole four-character groups through a table, so characters
 * outside the alphabet yield bytes rather than being skipped. DecodeInto writes to the stream
 * given to BeginDecode, and EndDecode finishes; DecodeText calls EndDecode even when DecodeInto
 * throws.
 */
#include "NkCoder3to4.h"

#include <gtest/gtest.h>

#include <string>

#include "Exception.h"
#include "NkStreamVCL.h"

namespace {

// RFC 4648's test vectors plus the lengths the padding rules turn on.
const struct {
  std::string plain;
  std::string encoded;
} kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"user:pass word", "dXNlcjpwYXNzIHdvcmQ="},
    {std::string("\0\xff\xfe", 3), "AP/+"},
};

TEST(NkCoder3to4Test, EncodeAndDecodeKnownVectors) {
  TNkEncoderMIME encoder;
  TNkDecoderMIME decoder;
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.encoded);
    EXPECT_EQ(v.encoded, encoder.EncodeText(v.plain));
    EXPECT_EQ(v.plain, decoder.DecodeText(v.encoded));
  }
}

TEST(NkCoder3to4Test, EveryByteValueSurvivesARoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) {
    all += static_cast<char>(i);
  }
  TNkEncoderMIME encoder;
  TNkDecoderMIME decoder;
  // Lengths 254, 255 and 256 leave remainders 2, 0 and 1 after division by 3, covering each
  // padding case.
  for (size_t length : {size_t{254}, size_t{255}, size_t{256}}) {
    SCOPED_TRACE(length);
    const std::string plain = all.substr(0, length);
    const std::string encoded = encoder.EncodeText(plain);
    // (length + 2) / 3 rounds the group count up: 256 gives 258 / 3 = 86 groups, so 344
    // characters.
    EXPECT_EQ(4 * ((length + 2) / 3), encoded.size());
    EXPECT_EQ(plain, decoder.DecodeText(encoded));
  }
}

TEST(NkCoder3to4Test, LongInputStaysOnOneLine) {
  TNkEncoderMIME encoder;
  // 100 bytes make 34 groups, so 136 characters, with no line break added.
  const std::string encoded = encoder.EncodeText(std::string(100, 'x'));
  EXPECT_EQ(136u, encoded.size());
  EXPECT_EQ(std::string::npos, encoded.find_first_of("\r\n"));
}

TEST(NkCoder3to4Test, EncodeStreamTakesAtMostCountBytesFromThePosition) {
  TNkEncoderMIME encoder;
  TStringStream stream("..foobar");
  // Position 2 skips ".."; a count of 3 takes "foo" and leaves the position at 5.
  stream.SetPosition(2);
  EXPECT_EQ("Zm9v", encoder.EncodeStream(stream, 3));
  EXPECT_EQ(5, stream.Position());
  // A count past the end takes only the 3 bytes left.
  EXPECT_EQ("YmFy", encoder.EncodeStream(stream, 100));
  EXPECT_EQ("", encoder.EncodeStream(stream, 100)) << "at the end";
  stream.SetPosition(0);
  EXPECT_EQ("", encoder.EncodeStream(stream, 0));
  // A zero or negative count gives an empty result.
  EXPECT_EQ("", encoder.EncodeStream(stream, -5));
}

TEST(NkCoder3to4Test, FillCharIsAdjustable) {
  TNkEncoderMIME encoder;
  EXPECT_EQ('=', encoder.FillChar());
  EXPECT_EQ(kNkBase64Alphabet, encoder.CodingTable());
  // "f" needs two padding characters, so both become '*'.
  encoder.SetFillChar('*');
  EXPECT_EQ("Zg**", encoder.EncodeText("f"));

  TNkDecoderMIME decoder;
  // The decoder needs the same fill character, since '*' is not in the alphabet.
  decoder.SetFillChar('*');
  EXPECT_EQ("f", decoder.DecodeText("Zg**"));
}

TEST(NkCoder3to4Test, DecodeTableMapsTheAlphabetAndMarksTheRest) {
  const auto& table = TNkDecoderMIME::MimeDecodeTable();
  // The table starts at code 1, so entry code - 1 holds that code's value; characters outside the
  // alphabet map to 255.
  for (int code = 1; code <= 127; ++code) {
    // The position within the 64-character alphabet is the character's 6-bit value.
    const char* found = std::char_traits<char>::find(kNkBase64Alphabet, 64, static_cast<char>(code));
    const int expected = found ? static_cast<int>(found - kNkBase64Alphabet) : 255;
    EXPECT_EQ(expected, table[code - 1]) << "code " << code;
  }
  TNkDecoderMIME decoder;
  EXPECT_EQ(table, decoder.DecodeTable());
  EXPECT_EQ(kNkBase64Alphabet, decoder.CodingTable());
}

// Stray characters are not skipped: they spoil the group they fall in, and
// characters after the last whole group are dropped.
TEST(NkCoder3to4Test, DecodeTextReadsWholeGroupsWithoutSkippingAnything) {
  TNkDecoderMIME decoder;
  const struct {
    const char* name;
    std::string encoded;
    std::string plain;
  } cases[] = {
      {"six characters without fill: the last two are ignored", "Zm9vYm", "foo"},
      {"fewer than four characters", "Zm9", ""},
      {"a line break between two groups shifts the second", "Zm9v\r\nYmFy",
       "foo\xff\xf6\x26"},
      {"a blank inside a group spoils its bytes", "Zm 9v", "\x66\x7f\xfd"},
      {"a character above 127 counts as outside the alphabet", "Zm9\xe9",
       "fo\xff"},
      {"a zero byte counts as outside the alphabet", std::string("\0m9v", 4),
       std::string("\xfe\x6f\x6f", 3)},
      {"fill in the third place ends the text", "Zg==Zm9v", "f"},
      {"fill in the fourth place ends the text", "Zm8=Zm9v", "fo"},
      {"fill only in the third place still drops two bytes", "Zm=v", "f"},
  };
  // "Zm9vYm" shows the rule: one whole group gives "foo", and the two trailing characters are
  // dropped.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.plain, decoder.DecodeText(c.encoded));
  }
}

class NkDecodeIntoTest : public ::testing::Test {
 protected:
  // start is a 1-based character position; count limits the output bytes, and -1 takes all of
  // them.
  std::string Decode(const std::string& text, int start, int count) {
    TStringStream out;
    decoder_.BeginDecode(&out);
    decoder_.DecodeInto(text, start, count);
    decoder_.EndDecode();
    return out.DataString();
  }
  TNkDecoderMIME decoder_;
};

TEST_F(NkDecodeIntoTest, StartAndCountSelectTheBytes) {
  const struct {
    const char* name;
    std::string text;
    int start, count;
    std::string plain;
  } cases[] = {
      {"from the second group", "Zm9vYmFy", 5, -1, "bar"},
      {"a count cuts the output", "Zm9vYmFy", 1, 4, "foob"},
      {"a count that is a multiple of three", "Zm9vYmFy", 1, 3, "foo"},
      {"a count ignores the fill characters", "Zg==", 1, 2, "f\x3f"},
      {"a count beyond the text gives zero bytes", "Zm9v", 1, 5, std::string("foo\0\0", 5)},
      {"count 0 writes nothing", "Zm9v", 1, 0, ""},
      {"a start past the end writes nothing", "Zm9v", 9, -1, ""},
  };
  // Start 5 is the first character of the second group, "YmFy"; a count of 5 from a 3-byte group
  // is filled up with two zero bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.plain, Decode(c.text, c.start, c.count));
  }
}

TEST_F(NkDecodeIntoTest, NeedsADestination) {
  // Without BeginDecode there is no destination stream, which is asserted.
  EXPECT_THROW(decoder_.DecodeInto("Zm9v"), EAssertionFailed);
}

// A decoder whose DecodeInto fails, to see that DecodeText still ends the decoding.
class TFailingDecoder : public TNkDecoderMIME {
 public:
  // Throws before anything is decoded, so only the EndDecode count shows what DecodeText did.
  void DecodeInto(const std::string&, int, int) override { throw EReadError("failed"); }
  void EndDecode() override {
    ++end_calls;
    TNkDecoderMIME::EndDecode();
  }
  int end_calls = 0;
};

TEST(NkCoder3to4Test, DecodeTextEndsDecodingWhenDecodingRaises) {
  TFailingDecoder decoder;
  EXPECT_THROW(decoder.DecodeText("Zm9v"), EReadError);
  // Exactly one call: DecodeText ends the decoding on the failure path, and only once.
  EXPECT_EQ(1, decoder.end_calls);
}

}  // namespace

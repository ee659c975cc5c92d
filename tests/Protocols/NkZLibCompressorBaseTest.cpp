/*
 * Tests how the zlib compressor base picks a decoder and positions the input before handing it
 * over. A recording subclass replaces the transfers, noting which one was called and reading the
 * input from where that transfer received it. The tests therefore see both the choice made by
 * DecodeDeflate or DecodeGzip and the bytes left for the transfer. DecodeDeflate looks at the
 * first two bytes to tell zlib from raw deflate, while DecodeGzip skips the gzip member header and
 * continues with raw inflation.
 */
#include "NkZLibCompressorBase.h"

#include <gtest/gtest.h>

#include <string>

#include "Exception.h"
#include "NkStreamVCL.h"

namespace {

// Records which transfer the base chose and what it was handed.
class TRecordingCompressor : public TNkZLibCompressorBase {
 public:
  // Left empty because nothing here compresses.
  void DeflateStream(TStream*, TStream*, int) override {}
  void InflateStream(TStream* input, TStream*) override { Record("zlib", input); }
  void InflateRawStream(TStream* input, TStream*) override { Record("raw", input); }

  std::string called;
  std::string rest;  // the input from its position on, as the transfer saw it

 private:
  void Record(const char* kind, TStream* input) {
    called = kind;
    // Reading the rest of the stream shows where the base left the input position when it called
    // the transfer.
    rest = TNkStreamHelperVCL::ReadTextFromStream(input);
  }
};

// Each integer becomes one char, so values from 128 to 255 go through the char conversion and keep
// their byte value.
std::string Bytes(std::initializer_list<int> values) {
  std::string text;
  for (int v : values) {
    text += static_cast<char>(v);
  }
  return text;
}

TEST(NkZLibCompressorBaseTest, DecodeDeflateTellsZLibFromRawByTheHeader) {
  const struct {
    const char* name;
    std::string body;
    const char* called;
  } cases[] = {
      {"zlib, default compression", Bytes({0x78, 0x9C, 1, 2}), "zlib"},
      {"zlib, best speed", Bytes({0x78, 0x01, 1, 2}), "zlib"},
      {"zlib, best compression", Bytes({0x78, 0xDA, 1, 2}), "zlib"},
      {"zlib, small window", Bytes({0x28, 0x15, 1, 2}), "zlib"},
      {"raw deflate, fixed block", Bytes({0xCB, 0x48, 0xCD, 0xC9}), "raw"},
      {"header check fails", Bytes({0x78, 0x9D, 1, 2}), "raw"},
      {"method other than deflate", Bytes({0x79, 0x18, 1, 2}), "raw"},
      {"window above 32 KiB", Bytes({0x88, 0x98, 1, 2}), "raw"},
      {"a single byte", Bytes({0x78}), "raw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingCompressor compressor;
    TStringStream input(c.body);
    TStringStream output;
    compressor.DecodeDeflate(&input, &output);
    EXPECT_EQ(c.called, compressor.called);
    // The header bytes are only inspected, not consumed, so the transfer reads from the very first
    // byte.
    EXPECT_EQ(c.body, compressor.rest) << "the transfer starts at the first byte";
  }
}

TEST(NkZLibCompressorBaseTest, DecodeDeflateStartsAtTheInputPosition) {
  TRecordingCompressor compressor;
  TStringStream input("xx" + Bytes({0x78, 0x9C}) + "data");
  // The two leading bytes are not part of the stream; the check starts at the current position.
  input.SetPosition(2);
  TStringStream output;
  compressor.DecodeDeflate(&input, &output);
  EXPECT_EQ("zlib", compressor.called);
  EXPECT_EQ(Bytes({0x78, 0x9C}) + "data", compressor.rest);
}

TEST(NkZLibCompressorBaseTest, DecodeGzipSkipsTheMemberHeader) {
  const std::string fixed = Bytes({0x1F, 0x8B, 8});
  const std::string time_and_os = Bytes({1, 2, 3, 4, 0, 3});
  const struct {
    const char* name;
    std::string header;
  } cases[] = {
      {"no optional fields", fixed + Bytes({0}) + time_and_os},
      {"extra field", fixed + Bytes({4}) + time_and_os + Bytes({3, 0}) + "abc"},
      {"name", fixed + Bytes({8}) + time_and_os + "file.txt" + Bytes({0})},
      {"comment", fixed + Bytes({16}) + time_and_os + "a comment" + Bytes({0})},
      {"header check", fixed + Bytes({2}) + time_and_os + Bytes({0xAB, 0xCD})},
      {"all of them, in their order",
       fixed + Bytes({2 | 4 | 8 | 16}) + time_and_os + Bytes({1, 0}) + "e" + "n" + Bytes({0}) +
           "c" + Bytes({0}) + Bytes({0xAB, 0xCD})},
      {"a long extra field", fixed + Bytes({4}) + time_and_os + Bytes({0x00, 0x01}) +
                                 std::string(256, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingCompressor compressor;
    TStringStream input(c.header + "DEFLATE" + "CRC!LEN!");
    TStringStream output;
    compressor.DecodeGzip(&input, &output);
    EXPECT_EQ("raw", compressor.called);
    // The raw transfer receives everything after the header, including the trailer.
    EXPECT_EQ("DEFLATECRC!LEN!", compressor.rest);
  }
}

TEST(NkZLibCompressorBaseTest, DecodeGzipRaisesForACutHeader) {
  // This header sets the extra and name flags and announces 9 extra bytes that never follow.
  // Lengths 2, 5 and 11 cut inside the fixed part or the extra length. The full 12 bytes, and 12
  // plus three filler bytes, still lack the extra data and the name terminator. Each case raises
  // EReadError before any transfer is called.
  const std::string header = Bytes({0x1F, 0x8B, 8, 4 | 8, 0, 0, 0, 0, 0, 3, 9, 0});
  for (size_t length : {size_t{2}, size_t{5}, size_t{11}, header.size(), header.size() + 3}) {
    SCOPED_TRACE(length);
    TRecordingCompressor compressor;
    TStringStream input(header.substr(0, length) + std::string(length > header.size() ? 3 : 0, 'x'));
    TStringStream output;
    EXPECT_THROW(compressor.DecodeGzip(&input, &output), EReadError);
    EXPECT_EQ("", compressor.called);
  }
}

TEST(NkZLibCompressorBaseTest, EmptyInputDecodesToNothing) {
  TRecordingCompressor compressor;
  TStringStream input("abc");
  // With the position at the end no bytes are left, so neither decoder calls a transfer or writes
  // output.
  input.SetPosition(3);
  TStringStream output;
  compressor.DecodeDeflate(&input, &output);
  compressor.DecodeGzip(&input, &output);
  EXPECT_EQ("", compressor.called);
  EXPECT_EQ("", output.DataString());
}

TEST(NkZLibCompressorBaseTest, StreamsMustBePresent) {
  TRecordingCompressor compressor;
  TStringStream stream("x");
  // Missing streams fail an assertion before anything is read.
  EXPECT_THROW(compressor.DecodeGzip(nullptr, &stream), EAssertionFailed);
  EXPECT_THROW(compressor.DecodeDeflate(&stream, nullptr), EAssertionFailed);
}

}  // namespace

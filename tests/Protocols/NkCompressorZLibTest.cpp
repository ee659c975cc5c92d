/*
 * Checks that TNkCompressorZLib reads what zlib itself writes, writes what it can read back, and
 * reads real HTTP bodies. SampleText makes a deterministic body, Compress packs it with zlib's own
 * deflate in the chosen container, and the fixture wrappers feed it through DecodeGzip or
 * DecodeDeflate between in-memory TStringStreams. The round-trip test goes the other way, through
 * DeflateStream and then InflateStream on the rewound result. Bad input must raise ENkZLibError.
 * The peer tests fetch undecoded bodies from local server processes and decode them with a fresh
 * compressor.
 */
#include "NkCompressorZLib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "Exception.h"
#include "NkPeers.h"
#include "NkTestSupport.h"

namespace {

// Text that compresses well but not trivially, longer than one 64 KiB piece.
std::string SampleText(size_t size) {
  std::string text;
  // A fixed seed gives the same text on every run; the multiply-add step wraps modulo 2^32 because
  // seed is uint32_t.
  uint32_t seed = 12345;
  while (text.size() < size) {
    seed = seed * 1103515245 + 12345;
    text += "line " + std::to_string(seed % 1000) + " of the sample body\n";
  }
  // Cuts the last line so the result is exactly `size` bytes, e.g. 300000 for the gzip test.
  text.resize(size);
  return text;
}

// `plain` compressed by zlib itself: window_bits 15 gives the zlib format,
// -15 raw deflate, 31 gzip (with `header` fields when given).
std::string Compress(const std::string& plain, int window_bits, gz_header* header = nullptr) {
  z_stream z{};
  EXPECT_EQ(Z_OK, deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8,
                               Z_DEFAULT_STRATEGY));
  if (header != nullptr) {
    EXPECT_EQ(Z_OK, deflateSetHeader(&z, header));
  }
  // The bound plus 64 spare bytes is meant to let a single Z_FINISH call finish; if it did not,
  // the Z_STREAM_END expectation below fails.
  std::string out(deflateBound(&z, plain.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
  // total_out is what deflate actually wrote, so the unused tail of the buffer is dropped.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class NkCompressorZLibTest : public ::testing::Test {
 protected:
  // Each wrapper decodes a whole string and returns everything written to the output stream.
  std::string DecodeGzip(const std::string& body) {
    TStringStream input(body);
    TStringStream output;
    compressor_.DecodeGzip(&input, &output);
    return output.DataString();
  }
  std::string DecodeDeflate(const std::string& body) {
    TStringStream input(body);
    TStringStream output;
    compressor_.DecodeDeflate(&input, &output);
    return output.DataString();
  }

  TNkCompressorZLib compressor_;
};

TEST_F(NkCompressorZLibTest, DecodeGzipReadsWhatZLibWrites) {
  const std::string plain = SampleText(300000);
  EXPECT_EQ(plain, DecodeGzip(Compress(plain, 31)));
  // Even empty input yields a complete gzip member with header and trailer, and decoding it must
  // give empty output.
  EXPECT_EQ("", DecodeGzip(Compress("", 31))) << "an empty member";

  // Every optional header field at once.
  std::string extra = "xtra", name = "body.txt", comment = "made by the test";
  gz_header header{};
  header.extra = reinterpret_cast<Bytef*>(extra.data());
  header.extra_len = static_cast<uInt>(extra.size());
  header.name = reinterpret_cast<Bytef*>(name.data());
  header.comment = reinterpret_cast<Bytef*>(comment.data());
  header.hcrc = 1;
  const std::string with_fields = Compress(plain, 31, &header);
  // Byte 3 is the gzip flag byte: 2 header CRC, 4 extra, 8 name, 16 comment, so 30 proves all four
  // optional fields precede the data.
  ASSERT_EQ(2 | 4 | 8 | 16, with_fields[3]) << "the header carries every flag";
  EXPECT_EQ(plain, DecodeGzip(with_fields));
}

TEST_F(NkCompressorZLibTest, DecodeDeflateReadsZLibAndRawBodies) {
  const std::string plain = SampleText(200000);
  // The same decoder must accept the body with the two-byte zlib header and check value (15) and
  // without them (-15).
  EXPECT_EQ(plain, DecodeDeflate(Compress(plain, 15))) << "zlib format (RFC 1950)";
  EXPECT_EQ(plain, DecodeDeflate(Compress(plain, -15))) << "raw deflate (RFC 1951)";
}

TEST_F(NkCompressorZLibTest, DeflateAndInflateRoundTrip) {
  // -1 is zlib's default level and 0 stores without compressing; each must still produce a stream
  // InflateStream reads back.
  for (int level : {-1, 0, 1, 9}) {
    SCOPED_TRACE(level);
    const std::string plain = SampleText(150000);
    TStringStream input(plain);
    TStringStream compressed;
    compressor_.DeflateStream(&input, &compressed, level);
    // 0x78 is the zlib header byte for deflate with a 32 KiB window, which the level does not
    // change.
    EXPECT_EQ(0x78, static_cast<uint8_t>(compressed.DataString()[0])) << "zlib header";
    // DeflateStream leaves the position at the end, so the stream is rewound before reading it
    // back.
    compressed.SetPosition(0);
    TStringStream output;
    compressor_.InflateStream(&compressed, &output);
    EXPECT_EQ(plain, output.DataString());
  }
}

TEST_F(NkCompressorZLibTest, InflateLeavesTheInputAfterTheCompressedData) {
  TStringStream input(Compress("first", 15) + "TAIL");
  TStringStream output;
  compressor_.InflateStream(&input, &output);
  EXPECT_EQ("first", output.DataString());
  // The position proves InflateStream stopped at the end of the zlib data: Size() - 4 is where
  // "TAIL" begins, so those four bytes were left unread.
  EXPECT_EQ(input.Size() - 4, input.Position());
}

TEST_F(NkCompressorZLibTest, BadDataRaises) {
  const std::string zlib = Compress(SampleText(5000), 15);
  std::string corrupt = zlib;
  // XOR with 0x55 flips four bits in the middle of the compressed data.
  corrupt[zlib.size() / 2] ^= 0x55;
  std::string wrong_check = zlib;
  // The last byte belongs to the check value after the data, so the data still inflates but the
  // check must fail.
  wrong_check.back() ^= 1;
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"corrupt data", corrupt},
      {"wrong check value", wrong_check},
      {"cut short", zlib.substr(0, zlib.size() / 2)},
      {"header only", zlib.substr(0, 2)},
      {"preset dictionary asked for", std::string("\x78\xBB\0\0\0\1", 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TStringStream input(c.body);
    TStringStream output;
    try {
      compressor_.InflateStream(&input, &output);
      ADD_FAILURE() << "no exception";
    } catch (const ENkZLibError& e) {
      // rfind with position 0 returns 0 only when the message starts with "ZLib error: ".
      EXPECT_EQ(0u, e.Message().rfind("ZLib error: ", 0)) << e.Message();
    }
  }
  // Fifteen bytes hold the gzip header but not the whole member, so decoding runs out of input.
  EXPECT_THROW(DecodeGzip(Compress("gzip body", 31).substr(0, 15)), ENkZLibError) << "cut gzip";
  TStringStream input("x");
  TStringStream output;
  // Level 10 lies outside zlib's range of 0 to 9.
  EXPECT_THROW(compressor_.DeflateStream(&input, &output, 10), ENkZLibError) << "level 10";
}

// What real servers send: nginx's gzip and httpbin's /gzip and /deflate,
// fetched over a plain loopback socket without decoding.
TEST(NkCompressorZLibPeerTest, DecodesNginxGzip) {
  NK_REQUIRE_PROGRAM(nginx_path, "nginx");
  nktest::NginxPeer nginx;
  // gzip_min_length 0 makes the server compress even the four-byte small.txt, so the
  // Content-Encoding assertion holds for both paths.
  ASSERT_TRUE(nginx.Start("gzip on; gzip_min_length 0; gzip_types text/plain;")) << nginx.Log();
  const std::string page = SampleText(100000);
  nktest::WriteFile(nginx.Root() + "/page.html", page);
  nktest::WriteFile(nginx.Root() + "/small.txt", "tiny");

  for (const char* path : {"/page.html", "/small.txt"}) {
    SCOPED_TRACE(path);
    // Only gzip is offered, so a compressed reply can only be gzip.
    const nktest::HttpReply reply = nktest::HttpGet(nginx.Port(), path, "Accept-Encoding: gzip\r\n");
    ASSERT_EQ(200, reply.status) << reply.head;
    ASSERT_EQ("gzip", reply.Header("Content-Encoding")) << reply.head;
    TNkCompressorZLib compressor;
    TStringStream input(reply.body);
    TStringStream output;
    compressor.DecodeGzip(&input, &output);
    // The decoded body must equal the file as it lies on disk.
    EXPECT_EQ(nktest::ReadFile(nginx.Root() + path), output.DataString());
  }
}

TEST(NkCompressorZLibPeerTest, DecodesHttpbinGzipAndDeflate) {
  NK_REQUIRE_PROGRAM(python_path, "/usr/bin/python3");
  nktest::HttpbinPeer httpbin;
  ASSERT_TRUE(httpbin.Start()) << httpbin.Log();
  const struct {
    const char* path;
    const char* encoding;
    const char* flag;
  } cases[] = {
      {"/gzip", "gzip", "\"gzipped\":true"},
      {"/deflate", "deflate", "\"deflated\":true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const nktest::HttpReply reply = nktest::HttpGet(httpbin.Port(), c.path);
    ASSERT_EQ(200, reply.status) << reply.head << httpbin.Log();
    ASSERT_EQ(c.encoding, reply.Header("Content-Encoding")) << reply.head;
    TNkCompressorZLib compressor;
    TStringStream input(reply.body);
    TStringStream output;
    // The reply's encoding decides which decoder is used.
    if (std::string(c.encoding) == "gzip") {
      compressor.DecodeGzip(&input, &output);
    } else {
      compressor.DecodeDeflate(&input, &output);
    }
    const std::string& json = output.DataString();
    // The decoded body is a JSON object whose flag field confirms which encoding the server
    // applied.
    EXPECT_EQ('{', json.front()) << json;
    EXPECT_NE(std::string::npos, json.find(c.flag)) << json;
  }
}

}  // namespace

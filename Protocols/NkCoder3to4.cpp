/*
 * Encodes and decodes Base64 through streams. EncodeText writes the text to a memory stream and
 * EncodeStream reads it back three bytes at a time, turning each group into four characters of
 * coding_table_. DecodeText brackets DecodeInto with BeginDecode and EndDecode around a memory
 * stream, and DecodeInto turns groups of four characters into three bytes through the shared table
 * that MimeDecodeTable builds.
 */
#include "NkCoder3to4.h"

#include <algorithm>
#include <vector>

#include "Exception.h"
#include "NkStreamVCL.h"

std::string TNkEncoder::EncodeText(const std::string& text) {
  TMemoryStream stream;
  TNkStreamHelperVCL::WriteTextToStream(&stream, text);
  stream.SetPosition(0);
  // The count only caps the read; Min64 in EncodeStream cuts it down to the bytes the stream still
  // holds.
  return EncodeStream(stream, 2147483647);
}

std::string TNkEncoder3to4::EncodeStream(TStream& stream, int64_t count) {
  const int64_t n = Min64(count, stream.Size() - stream.Position());
  if (n < 1) {
    return {};
  }
  TBytes bytes;
  const int64_t got = TNkStreamHelperVCL::StreamReadBytes(&stream, bytes, n);
  const auto table = [this](unsigned value) { return coding_table_[value & 63]; };

  std::string result;
  result.reserve(static_cast<size_t>((got + 2) / 3 * 4));
  for (int64_t i = 0; i < got; i += 3) {
    const int64_t left = got - i;
    const unsigned b1 = bytes[i];
    const unsigned b2 = left > 1 ? bytes[i + 1] : 0;
    const unsigned b3 = left > 2 ? bytes[i + 2] : 0;
    // For "Ma" (77, 97): 77>>2 is 19, giving T; (1<<4)|(97>>4) is 22, giving W; (1<<2) is 4,
    // giving E; then the fill char, so "TWE=".
    result += table(b1 >> 2);
    result += table(((b1 & 3) << 4) | (b2 >> 4));
    result += left > 1 ? table(((b2 & 15) << 2) | (b3 >> 6)) : fill_char_;
    result += left > 2 ? table(b3) : fill_char_;
  }
  return result;
}

TNkEncoderMIME::TNkEncoderMIME(TComponent* owner) : TNkEncoder3to4(owner) {
  coding_table_ = kNkBase64Alphabet;
  fill_char_ = '=';
}

std::string TNkDecoder::DecodeText(const std::string& text) {
  TMemoryStream stream;
  BeginDecode(&stream);
  try {
    DecodeInto(text, 1, -1);
  } catch (...) {
    // EndDecode runs on both paths so stream_ never points at this local stream after the call.
    EndDecode();
    throw;
  }
  EndDecode();
  stream.SetPosition(0);
  return TNkStreamHelperVCL::ReadTextFromStream(&stream);
}

uint8_t TNkDecoder4to3::Lookup(unsigned char c) const {
  // Codes 0 and above 127 fall outside the 127-entry table and count as 255.
  return (c >= 1 && c <= 127) ? decode_table_[c - 1] : 255;
}

void TNkDecoder4to3::DecodeInto(const std::string& text, int start, int count) {
  NK_ASSERT(stream_ != nullptr);
  const bool whole = count < 0;
  const size_t length = text.size();
  std::vector<uint8_t> out;
  out.reserve(whole ? length / 4 * 3 : (static_cast<size_t>(count) + 2) / 3 * 3);

  size_t pos = static_cast<size_t>(std::max(start, 1)) - 1;
  while (pos + 4 <= length && (whole || out.size() < static_cast<size_t>(count))) {
    const char c3 = text[pos + 2];
    const char c4 = text[pos + 3];
    const uint32_t v = uint32_t{Lookup(text[pos])} << 18 | uint32_t{Lookup(text[pos + 1])} << 12 |
                       uint32_t{Lookup(c3)} << 6 | uint32_t{Lookup(c4)};
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
    pos += 4;
    // For whole text, padding in the third place leaves one byte of the three and padding in the
    // fourth leaves two; decoding stops there.
    if (whole && c3 == fill_char_) {
      out.resize(out.size() - 2);
      break;
    }
    if (whole && c4 == fill_char_) {
      out.resize(out.size() - 1);
      break;
    }
  }
  if (!whole) {
    // With a count the output is cut or zero-filled to exactly count bytes: count 4 from "TWFu"
    // gives its three bytes and one zero.
    out.resize(static_cast<size_t>(count), 0);
  }
  if (!out.empty()) {
    stream_->WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
  }
}

TNkDecoderMIME::TNkDecoderMIME(TComponent* owner) : TNkDecoder4to3(owner) {
  decode_table_ = MimeDecodeTable();
  coding_table_ = kNkBase64Alphabet;
  fill_char_ = '=';
}

const TNkDecoder4to3::TDecodeTable& TNkDecoderMIME::MimeDecodeTable() {
  static const TDecodeTable table = [] {
    TDecodeTable t;
    t.fill(255);
    for (int p = 0; p < 64; ++p) {
      // Entry code-1 gets each character's position, so 'A', code 65, sets index 64 to 0; every
      // other entry stays 255.
      t[static_cast<unsigned char>(kNkBase64Alphabet[p]) - 1] = static_cast<uint8_t>(p);
    }
    return t;
  }();
  return table;
}

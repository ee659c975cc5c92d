// Base64 coders: TNkEncoderMIME turns bytes into Base64 text, TNkDecoderMIME
// turns Base64 text back into bytes. The client encodes basic credentials
// with the encoder, the server reads them with the decoder. A coder is used
// by one thread at a time; the process-wide decode table is built once on
// first use and only read afterwards. Not copyable (components).
//
// The encoder writes standard Base64 (RFC 2045 alphabet, "=" padding) as one
// line, without the 76-character lines of MIME bodies. The decoder is
// strict in its own way: it does not skip characters outside the alphabet,
// so a line break or blank inside the text spoils the group of four it
// falls in (RFC 2045 asks decoders to ignore them; this one does not).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "NkComponent.h"
#include "Stream.h"

// The Base64 alphabet of RFC 2045.
inline constexpr char kNkBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Turns bytes into text.
class TNkEncoder : public TNkBaseComponent {
 public:
  explicit TNkEncoder(TComponent* owner = nullptr) : TNkBaseComponent(owner) {}

  // The encoded form of `text`'s bytes (one byte per character).
  std::string EncodeText(const std::string& text);
  // The encoded form of at most `count` bytes read from `stream`'s position
  // (fewer when the stream ends first); the stream advances past them.
  virtual std::string EncodeStream(TStream& stream, int64_t count) = 0;
};

// Encodes groups of three bytes as four characters of a coding table.
class TNkEncoder3to4 : public TNkEncoder {
 public:
  explicit TNkEncoder3to4(TComponent* owner = nullptr) : TNkEncoder(owner) {}

  // Exactly 4 * ((n + 2) / 3) characters for n bytes read, on one line. A
  // last group of two bytes ends in one FillChar, a last group of one byte
  // in two. Empty text when no byte could be read.
  std::string EncodeStream(TStream& stream, int64_t count) override;

  // The 64 characters that stand for the six-bit values 0..63.
  const std::string& CodingTable() const { return coding_table_; }
  // The padding character of an incomplete last group.
  char FillChar() const { return fill_char_; }
  void SetFillChar(char fill_char) { fill_char_ = fill_char; }

 protected:
  std::string coding_table_;
  char fill_char_ = '=';
};

// The Base64 encoder: RFC 2045 alphabet, "=" padding, no line breaks.
class TNkEncoderMIME : public TNkEncoder3to4 {
 public:
  explicit TNkEncoderMIME(TComponent* owner = nullptr);
};

// Turns text into bytes written to a destination stream.
class TNkDecoder : public TNkBaseComponent {
 public:
  explicit TNkDecoder(TComponent* owner = nullptr) : TNkBaseComponent(owner) {}

  // The decoded bytes of `text`, as 8-bit text. Decodes into a fresh memory
  // stream between BeginDecode and EndDecode (EndDecode also runs when
  // decoding raises).
  std::string DecodeText(const std::string& text);

  // Decodes `count` bytes' worth of `text` from the 1-based position `start`
  // (count -1: as much as the text holds) and writes them to the
  // destination stream. NK_ASSERT: a destination is set (BeginDecode).
  virtual void DecodeInto(const std::string& text, int start = 1, int count = -1) = 0;
  // Sets the stream that DecodeInto writes to (not owned).
  virtual void BeginDecode(TStream* destination) { stream_ = destination; }
  // Forgets the destination stream.
  virtual void EndDecode() { stream_ = nullptr; }

 protected:
  TStream* stream_ = nullptr;  // not owned; set between BeginDecode and EndDecode
};

// Decodes groups of four characters into three bytes.
class TNkDecoder4to3 : public TNkDecoder {
 public:
  // DecodeTable entry i is the six-bit value of the character with code
  // i + 1 (codes 1..127); 255 marks a character outside the alphabet.
  using TDecodeTable = std::array<uint8_t, 127>;

  explicit TNkDecoder4to3(TComponent* owner = nullptr) : TNkDecoder(owner) {}

  // Works through whole groups of four characters from `start`; characters
  // after the last whole group are ignored. A character outside the
  // alphabet (codes 0 and 128-255 too) counts as 255 and spoils its group's
  // bytes; nothing is skipped and nothing is reported. With count -1 a
  // group whose third character is FillChar gives one byte and ends the
  // decoding, one whose fourth is FillChar gives two and ends it. With a
  // count, exactly `count` bytes are written: the decoding stops once that
  // many were made, and bytes the text did not provide are zero.
  void DecodeInto(const std::string& text, int start = 1, int count = -1) override;

  const std::string& CodingTable() const { return coding_table_; }
  const TDecodeTable& DecodeTable() const { return decode_table_; }
  char FillChar() const { return fill_char_; }
  void SetFillChar(char fill_char) { fill_char_ = fill_char; }

 protected:
  // The six-bit value of `c` (255 when it is outside the table).
  uint8_t Lookup(unsigned char c) const;

  std::string coding_table_;
  TDecodeTable decode_table_{};
  char fill_char_ = '=';
};

// The Base64 decoder: RFC 2045 alphabet, "=" padding.
class TNkDecoderMIME : public TNkDecoder4to3 {
 public:
  explicit TNkDecoderMIME(TComponent* owner = nullptr);

  // The process-wide decode table of the Base64 alphabet, built on first use.
  static const TDecodeTable& MimeDecodeTable();
};

// The system facade: stateless class-level text, number, date and file
// primitives shared by the whole library, reached as `NkSys::Name(...)`.
// Nothing instantiates these classes; every function is re-entrant and may
// be called from any thread. Nothing here depends on the process locale:
// protocol text is case-folded over the 26 ASCII letters only and numbers
// and dates are written with fixed English conventions.
//
// Layers: TNkSysBase (pure text primitives) -> TNkSysVCL (formatting,
// numbers, dates) -> TNkSysNativeVCL (clock and file system) -> TNkSysPosix
// (time zone and platform identifier). Call sites use the alias `NkSys`.
// The free helpers of NkGlobal.h (CutToken, SameTextLocale, FormatEnglish, ...)
// build on these.
#pragma once

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

// A date-time: days since 30 December 1899, the time of day as the fraction.
// For dates before that day the fraction still counts forward from midnight
// (-1.25 is 29 December 1899, 06:00).
using TDateTime = double;
inline constexpr double kSecondsPerDay = 86400.0;
inline constexpr double kMillisecondsPerDay = 86400000.0;

// One argument of FormatEnglish: an integer (any width, signedness kept), a
// floating-point number or a text. The constructors are implicit so that a
// brace list of mixed values works; a text argument refers to the caller's
// text, so the argument lives only for the call it is written in.
class TNkFormatArg {
 public:
  enum class Kind { kSigned, kUnsigned, kFloat, kText };

  template <class T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>)
  TNkFormatArg(T value)
      : bits_(sizeof(T) * 8) {
    if constexpr (std::is_enum_v<T>) {
      using Underlying = std::underlying_type_t<T>;
      Assign(static_cast<Underlying>(value));
    } else {
      Assign(value);
    }
  }
  TNkFormatArg(double value) : kind_(Kind::kFloat), float_(value) {}
  TNkFormatArg(const char* value) : kind_(Kind::kText), text_(value ? value : "") {}
  TNkFormatArg(std::string_view value) : kind_(Kind::kText), text_(value) {}
  TNkFormatArg(const std::string& value) : kind_(Kind::kText), text_(value) {}

  Kind kind() const { return kind_; }
  int64_t signed_value() const { return signed_; }
  uint64_t unsigned_value() const { return unsigned_; }
  // Width in bits of the integer passed (8 to 64); 64 for other kinds.
  int bits() const { return bits_; }
  double float_value() const { return float_; }
  std::string_view text() const { return text_; }

 private:
  template <class I>
  void Assign(I value) {
    if constexpr (std::is_signed_v<I>) {
      kind_ = Kind::kSigned;
      signed_ = value;
    } else {
      kind_ = Kind::kUnsigned;
      unsigned_ = value;
    }
  }

  Kind kind_ = Kind::kSigned;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
  int bits_ = 64;
  double float_ = 0;
  std::string_view text_;
};

// Pure text primitives: ASCII case, trimming, replacement, file-name parts.
class TNkSysBase {
 public:
  TNkSysBase() = delete;

  // Removes leading and/or trailing characters with codes 0 to 32 (those
  // for which IsTrimmed is true).
  static bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }
  static std::string TrimBoth(std::string_view text);
  static std::string TrimStart(std::string_view text);
  static std::string TrimEnd(std::string_view text);

  // Changes the case of the 26 ASCII letters only; other bytes are kept.
  static char AsciiUpperChar(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
  static char AsciiLowerChar(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
  static std::string AsciiUpper(std::string_view text);
  static std::string AsciiLower(std::string_view text);
  // Equality ignoring the case of the 26 ASCII letters.
  static bool SameText(std::string_view a, std::string_view b);

  // Case-sensitive replacement of every / the first occurrence of `old_text`
  // (an empty `old_text` replaces nothing).
  static std::string ReplaceAll(std::string_view text, std::string_view old_text,
                                std::string_view new_text);
  static std::string ReplaceFirst(std::string_view text, std::string_view old_text,
                                  std::string_view new_text);

  // 1-based position of the last character of `text` that is one of
  // `delimiters`; 0 when there is none.
  static int LastDelimiter(std::string_view delimiters, std::string_view text);
  // The extension of the last path element, with its dot ("a/b.tar.gz" ->
  // ".gz"); empty when that element has no dot.
  static std::string ExtractFileExt(std::string_view file_name);
  // `path` with a "/" at its end (added unless already there).
  static std::string IncludeTrailingPathDelimiter(std::string_view path);
};

// Formatting, number conversion and date-time arithmetic.
class TNkSysVCL : public TNkSysBase {
 public:
  TNkSysVCL() = delete;

  // printf-like formatting with fixed English conventions, never the process
  // locale. Each directive is "%" ["-"] ["0"] [width] ["." precision] type:
  //   d  signed decimal; precision = minimum digits, zero-padded ("%.2d" of 5 is "05")
  //   u  unsigned decimal (a negative argument is read as its bit pattern)
  //   x, X  hexadecimal, lower / upper case; precision = minimum digits
  //   s  text; precision = maximum characters
  //   f  fixed-point number, "." before the decimals (default precision 2)
  //   n  like f with "," between thousands
  //   %% a percent sign
  // Width pads with blanks on the left ("-": on the right; "0": zeros after
  // the sign, numbers only). Integers fit d, u, x, X; floating-point numbers
  // fit f, n; texts fit s. An unknown directive, a missing argument or
  // an argument of the wrong kind raises EConvertError; extra arguments are
  // ignored.
  static std::string FormatEnglish(std::string_view format,
                                   std::initializer_list<TNkFormatArg> args);

  // Reads a decimal integer after TrimBoth: an optional "+" or "-", then
  // decimal digits, or "$" and hexadecimal digits (taken as a bit pattern of
  // the result's width, so "$FFFFFFFF" is -1). Anything else, or a decimal
  // value out of range, raises EConvertError "'<text>' is not a valid
  // integer value".
  static int ParseInt(std::string_view text);
  static int64_t ParseInt64(std::string_view text);
  // As ParseInt / ParseInt64, giving `default_value` instead of raising.
  static int ParseIntDef(std::string_view text, int default_value);
  static int64_t ParseInt64Def(std::string_view text, int64_t default_value);

  // Decimal text of an integer.
  template <class T>
    requires std::is_integral_v<T>
  static std::string IntText(T value) {
    return std::to_string(value);
  }
  // Upper-case hexadecimal of the value's bit pattern at its own width
  // (HexText(-1, 1) is "FFFFFFFF"), zero-padded to at least `digits`.
  template <class T>
    requires std::is_integral_v<T>
  static std::string HexText(T value, int digits) {
    return HexBits(static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value)), digits);
  }

  // Lower case of protocol text (extensions, MIME types). Folds the ASCII
  // letters only, whatever the process locale: under a Turkish locale a
  // locale-aware fold would turn ".TIF" into a dotless-i text.
  static std::string LocaleLower(std::string_view text);

  // Date-time building and splitting. The valid dates are 1 January 0001
  // to 31 December 9999. EncodeDate / EncodeTime raise EConvertError
  // ("Invalid argument to date encode" / "... time encode") for a field out
  // of range (hour 0-23, minute and second 0-59, millisecond 0-999); the Try
  // forms return false instead and leave `result` unchanged.
  static TDateTime EncodeDate(int year, int month, int day);
  static TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
  static bool TryEncodeDate(int year, int month, int day, TDateTime& result);
  static bool TryEncodeTime(int hour, int minute, int second, int millisecond,
                            TDateTime& result);
  // Split a date-time (rounded to the millisecond) into its parts. A value
  // outside the valid dates, or not a number, raises EConvertError
  // ("Invalid date-time value").
  static void DecodeDate(TDateTime value, int& year, int& month, int& day);
  static void DecodeTime(TDateTime value, int& hour, int& minute, int& second,
                         int& millisecond);
  // 1 = Sunday ... 7 = Saturday; range-checked like DecodeDate.
  static int DayOfWeek(TDateTime value);
  static bool IsLeapYear(int year);

  // English abbreviations: ShortDayName(1) is "Sun" ... (7) "Sat";
  // ShortMonthName(1) is "Jan" ... (12) "Dec". NK_ASSERT on other indexes.
  static const char* ShortDayName(int day_of_week);
  static const char* ShortMonthName(int month);

  // Formats a date-time with a pattern, English names always:
  //   yyyy yy  year;  m mm  month;  mmm  "Jan".."Dec";  d dd  day;
  //   ddd  "Sun".."Sat";  h hh  hour (24 h);  n nn  minute (also m mm right
  //   after an hour);  s ss  second;  zzz  millisecond;
  //   "text" or 'text'  literally.
  // Other characters are copied. Range-checked like DecodeDate.
  static std::string FormatDateTime(std::string_view pattern, TDateTime value);

 private:
  static std::string HexBits(uint64_t value, int digits);
};

// The clock and the file system of the running system.
class TNkSysNativeVCL : public TNkSysVCL {
 public:
  TNkSysNativeVCL() = delete;

  // The current local date-time, to the millisecond.
  static TDateTime Now();
  // True when `file_name` names an existing regular file (not a folder).
  static bool FileExists(const std::string& file_name);
};

enum TNkOSType { otUnknown, otLinux, otWindows };

// The operating-system layer of the facade (Linux).
class TNkSysPosix : public TNkSysNativeVCL {
 public:
  TNkSysPosix() = delete;

  // Local time minus UTC now, as a fraction of a day (positive east of
  // Greenwich, whole minutes), from the C library's local time zone (TZ).
  // Raises ENkFailedToRetreiveTimeZoneInfo when the zone cannot be read.
  static TDateTime UtcOffset();
  // The same at the moment `unix_time` (seconds since 1970, UTC).
  static TDateTime UtcOffsetAt(std::time_t unix_time);
  // The platform identifier.
  static TNkOSType OSType() { return otLinux; }
};

using NkSys = TNkSysPosix;

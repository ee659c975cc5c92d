/*
 * Text, number and date helpers with fixed, locale-independent rules. FormatEnglish parses
 * printf-like directives itself and builds each field from a sign and a body before padding it to
 * width. Integer parsing accepts an optional sign and a '$' hex prefix, with overflow checks at 32
 * or 64 bits. Date-times are doubles counting days since 30 December 1899, with the time as the
 * fraction; day numbers are converted to Gregorian dates through day counts from 1 January 1970.
 * Failures raise EConvertError, and the UTC offset is taken from the C library's local time.
 */
#include "NkSys.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "Exception.h"
#include "NkException.h"
#include "NkResourceStrings.h"

namespace {

// ---- FormatEnglish ---------------------------------------------------------

// Directives longer than this are refused rather than allocated.
constexpr int kMaxFormatWidth = 65535;

// Every formatting failure raises this one EConvertError quoting the whole format: a bad
// directive, a width over the limit, too few arguments or a mismatched argument kind.
[[noreturn]] void ThrowFormatError(std::string_view format) {
  throw EConvertError("Format '" + std::string(format) + "' invalid or incompatible with argument");
}

// 24 characters hold any 64-bit value in base 10 (at most 20 digits) or base 16 (at most 16);
// to_chars writes lowercase hex digits.
std::string DigitsOf(uint64_t value, int base) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, base).ptr;
  return std::string(buffer, end);
}

// The bit pattern of an integer argument read as unsigned at its own width.
uint64_t UnsignedPattern(const TNkFormatArg& arg) {
  if (arg.kind() == TNkFormatArg::Kind::kUnsigned) {
    return arg.unsigned_value();
  }
  const uint64_t pattern = static_cast<uint64_t>(arg.signed_value());
  // The mask keeps only the argument's own width, so a 32-bit -1 gives 0xFFFFFFFF rather than 64
  // set bits.
  return arg.bits() >= 64 ? pattern : pattern & ((uint64_t{1} << arg.bits()) - 1);
}

std::string FixedText(double value, int precision) {
  std::string buffer(static_cast<size_t>(precision) + 330, '\0');
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, precision);
  buffer.resize(static_cast<size_t>(result.ptr - buffer.data()));
  return buffer;
}

// Inserts "," between the thousands of the integer part of `digits`.
std::string GroupThousands(const std::string& digits) {
  const size_t point = digits.find('.');
  const size_t integer_length = point == std::string::npos ? digits.size() : point;
  std::string out;
  for (size_t i = 0; i < integer_length; ++i) {
    // A comma goes before each digit that has a multiple of three digits left: "1234567.50" gets
    // one before index 1 and one before index 4, giving "1,234,567.50".
    if (i > 0 && (integer_length - i) % 3 == 0) {
      out += ',';
    }
    out += digits[i];
  }
  // The point and the decimals are copied unchanged.
  out.append(digits, integer_length, std::string::npos);
  return out;
}

// Reads a run of decimal digits at `pos` (none gives 0).
int ReadCount(std::string_view format, size_t& pos) {
  int value = 0;
  while (pos < format.size() && format[pos] >= '0' && format[pos] <= '9') {
    value = value * 10 + (format[pos++] - '0');
    // The bound is checked after each digit, so the int cannot overflow however long the run.
    if (value > kMaxFormatWidth) {
      ThrowFormatError(format);
    }
  }
  return value;
}

// ---- Integer parsing -------------------------------------------------------

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads `text` as an integer of `bits` (32 or 64) bits; false when it is not one.
bool ParseInteger(std::string_view text, int bits, int64_t& result) {
  // Only the ends are trimmed; inner spaces fail the digit checks below.
  const std::string trimmed = TNkSysBase::TrimBoth(text);
  size_t i = 0;
  bool negative = false;
  if (i < trimmed.size() && (trimmed[i] == '+' || trimmed[i] == '-')) {
    negative = trimmed[i++] == '-';
  }
  // '$' after the optional sign marks hexadecimal, so "-$10" parses as -16.
  const bool hex = i < trimmed.size() && trimmed[i] == '$';
  if (hex) {
    ++i;
  }
  // Empty text, a lone sign or a lone '$' is not a number.
  if (i == trimmed.size()) {
    return false;
  }
  uint64_t magnitude = 0;
  if (hex) {
    // Hex is read as a bit pattern, so 32-bit text may reach $FFFFFFFF, which the final cast turns
    // into -1.
    const uint64_t limit = bits == 32 ? 0xFFFFFFFFu : std::numeric_limits<uint64_t>::max();
    for (; i < trimmed.size(); ++i) {
      const int digit = HexDigitValue(trimmed[i]);
      // Refusing any magnitude above limit/16 before the shift keeps magnitude*16+digit within the
      // limit; at 32 bits 0x0FFFFFFF is the largest value that may still take a digit.
      if (digit < 0 || magnitude > (limit >> 4)) {
        return false;
      }
      magnitude = magnitude * 16 + static_cast<uint64_t>(digit);
    }
  } else {
    const uint64_t positive_limit =
        bits == 32 ? uint64_t{0x7FFFFFFF} : uint64_t{0x7FFFFFFFFFFFFFFF};
    // A negative decimal may reach one past the positive limit, so "-2147483648" parses at 32 bits
    // while "2147483648" does not.
    const uint64_t limit = positive_limit + (negative ? 1 : 0);
    for (; i < trimmed.size(); ++i) {
      const char c = trimmed[i];
      if (c < '0' || c > '9') {
        return false;
      }
      const auto digit = static_cast<uint64_t>(c - '0');
      // Tests magnitude*10+digit > limit without overflowing: 214748364 followed by 8 passes only
      // when negative, since (2147483648-8)/10 = 214748364.
      if (magnitude > (limit - digit) / 10) {
        return false;
      }
      magnitude = magnitude * 10 + digit;
    }
  }
  // Negation is done in unsigned arithmetic and the 32-bit cast wraps, so a magnitude of
  // 2147483648 becomes -2147483648 with no signed overflow.
  const uint64_t pattern = negative ? uint64_t{0} - magnitude : magnitude;
  result = bits == 32 ? static_cast<int32_t>(static_cast<uint32_t>(pattern))
                      : static_cast<int64_t>(pattern);
  return true;
}

[[noreturn]] void ThrowNotAnInteger(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

// ---- Dates -----------------------------------------------------------------

constexpr int64_t kMsPerDay = 86400000;
// Day numbers (days since 30 December 1899) of 1 January 0001 and 31 December 9999.
constexpr int64_t kMinDay = -693593;
constexpr int64_t kMaxDay = 2958465;
// Days from 1 January 1970 back to 30 December 1899.
constexpr int64_t kUnixEpochDay = 25569;

const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1 January 1970 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  // Counting years from March puts 29 February at the end of the year, so the leap day never
  // shifts the month offsets. Eras are 400 years of 146097 days, and the -399 makes the division
  // floor for negative years.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // (153*m+2)/5 counts the days before shifted month m. Trace of 1 January 1970: year 1969, era 4,
  // year_of_era 369, m=10 gives 306, day_of_era 135080, and 4*146097+135080-719468 gives 0.
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  // Inverse of DaysFromCivil: moves day 0 to the era origin, then recovers the year of the era,
  // the day of the year and the month with the same March-based formulas.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;
  day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  // January and February belong to the calendar year after the March-based one.
  year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
}

// Splits `value` into its day number and the milliseconds of that day;
// EConvertError when it is not a valid date-time.
void SplitDateTime(TDateTime value, int64_t& day_number, int64_t& ms_of_day) {
  // The one-day margin admits the time fraction of the first and last valid days; the exact day
  // check follows after rounding.
  if (!std::isfinite(value) || value < double(kMinDay - 1) || value > double(kMaxDay + 1)) {
    throw EConvertError("Invalid date-time value");
  }
  const double whole = std::trunc(value);
  // For negative values the fraction's magnitude is the time of day, so -1.25 is day -1 at 06:00.
  int64_t ms = std::llround(std::fabs(value - whole) * double(kMsPerDay));
  int64_t days = static_cast<int64_t>(whole);
  // Rounding can reach a whole day: 1.9999999999 becomes day 2 at 00:00, and a negative value
  // moves one day further from zero.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    days += value < 0 ? -1 : 1;
  }
  if (days < kMinDay || days > kMaxDay) {
    throw EConvertError("Invalid date-time value");
  }
  day_number = days;
  ms_of_day = ms;
}

std::string Padded(int value, int digits) {
  // Leading zeros bring the text up to `digits`; wider values are kept whole.
  std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) < digits) {
    text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
  }
  return text;
}

}  // namespace

// ---- TNkSysBase ------------------------------------------------------------

std::string TNkSysBase::TrimBoth(std::string_view text) { return TrimEnd(TrimStart(text)); }

std::string TNkSysBase::TrimStart(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && TNkSysBase::IsTrimmed(text[start])) {
    ++start;
  }
  return std::string(text.substr(start));
}

std::string TNkSysBase::TrimEnd(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && TNkSysBase::IsTrimmed(text[end - 1])) {
    --end;
  }
  return std::string(text.substr(0, end));
}

std::string TNkSysBase::AsciiUpper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    c = AsciiUpperChar(c);
  }
  return result;
}

std::string TNkSysBase::AsciiLower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    c = AsciiLowerChar(c);
  }
  return result;
}

bool TNkSysBase::SameText(std::string_view a, std::string_view b) {
  // Case folding is ASCII only, so texts of different byte length never match.
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpperChar(a[i]) != AsciiUpperChar(b[i])) {
      return false;
    }
  }
  return true;
}

std::string TNkSysBase::ReplaceAll(std::string_view text, std::string_view old_text,
                                   std::string_view new_text) {
  // An empty pattern would match everywhere, so the text comes back unchanged.
  if (old_text.empty()) {
    return std::string(text);
  }
  std::string result;
  size_t from = 0;
  // The search resumes after each replacement, so matches never overlap and inserted text is never
  // searched: "aaa" with "aa" → "b" gives "ba".
  for (size_t at = text.find(old_text); at != std::string_view::npos;
       at = text.find(old_text, from)) {
    result.append(text, from, at - from);
    result.append(new_text);
    from = at + old_text.size();
  }
  result.append(text, from);
  return result;
}

std::string TNkSysBase::ReplaceFirst(std::string_view text, std::string_view old_text,
                                     std::string_view new_text) {
  // Only the leftmost match is replaced; an empty pattern or no match returns the text as it is.
  const size_t at = old_text.empty() ? std::string_view::npos : text.find(old_text);
  if (at == std::string_view::npos) {
    return std::string(text);
  }
  std::string result(text.substr(0, at));
  result.append(new_text);
  result.append(text.substr(at + old_text.size()));
  return result;
}

int TNkSysBase::LastDelimiter(std::string_view delimiters, std::string_view text) {
  const size_t at = text.find_last_of(delimiters);
  // Returns the 1-based position of the last delimiter, or 0 when there is none: "dir/a.txt" with
  // "./" gives 6.
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

std::string TNkSysBase::ExtractFileExt(std::string_view file_name) {
  const int at = LastDelimiter("./", file_name);
  // An extension exists only when the last delimiter is a dot, so "dir.d/file" has none and
  // ".bashrc" is all extension.
  if (at == 0 || file_name[static_cast<size_t>(at) - 1] != '.') {
    return std::string();
  }
  return std::string(file_name.substr(static_cast<size_t>(at) - 1));
}

std::string TNkSysBase::IncludeTrailingPathDelimiter(std::string_view path) {
  std::string result(path);
  // An empty path becomes "/".
  if (result.empty() || result.back() != '/') {
    result += '/';
  }
  return result;
}

// ---- TNkSysVCL -------------------------------------------------------------

std::string TNkSysVCL::FormatEnglish(std::string_view format,
                                     std::initializer_list<TNkFormatArg> args) {
  using Kind = TNkFormatArg::Kind;
  std::string out;
  auto next = args.begin();
  size_t pos = 0;
  while (pos < format.size()) {
    const char c = format[pos++];
    if (c != '%') {
      out += c;
      continue;
    }
    // "%%" emits one percent sign and consumes no argument.
    if (pos < format.size() && format[pos] == '%') {
      out += '%';
      ++pos;
      continue;
    }
    bool left = false;
    bool zeros = false;
    // The '-' and '0' flags may repeat in any order; '-' wins over '0' when the field is padded.
    for (; pos < format.size() && (format[pos] == '-' || format[pos] == '0'); ++pos) {
      (format[pos] == '-' ? left : zeros) = true;
    }
    const int width = ReadCount(format, pos);
    int precision = -1;
    if (pos < format.size() && format[pos] == '.') {
      ++pos;
      precision = ReadCount(format, pos);
    }
    // Running out of format or arguments is an error; arguments left after the last directive are
    // ignored.
    if (pos >= format.size() || next == args.end()) {
      ThrowFormatError(format);
    }
    const char type = format[pos++];
    const TNkFormatArg& arg = *next++;
    const bool integer = arg.kind() == Kind::kSigned || arg.kind() == Kind::kUnsigned;

    std::string sign;
    std::string body;
    bool numeric = true;
    switch (type) {
      case 'd':
      case 'u':
      case 'x':
      case 'X': {
        if (!integer) {
          ThrowFormatError(format);
        }
        uint64_t magnitude = 0;
        // Only 'd' with a signed argument prints a sign, and negating in unsigned arithmetic also
        // covers the most negative value. 'u', 'x' and 'X' show the bit pattern, so a 32-bit -1
        // prints as 4294967295 or ffffffff.
        if (type == 'd' && arg.kind() == Kind::kSigned && arg.signed_value() < 0) {
          sign = "-";
          magnitude = uint64_t{0} - static_cast<uint64_t>(arg.signed_value());
        } else if (type == 'd' && arg.kind() == Kind::kSigned) {
          magnitude = static_cast<uint64_t>(arg.signed_value());
        } else {
          magnitude = UnsignedPattern(arg);
        }
        body = DigitsOf(magnitude, type == 'd' || type == 'u' ? 10 : 16);
        if (type == 'X') {
          body = AsciiUpper(body);
        }
        // On integers precision is a minimum digit count: %.4d of 7 gives 0007, with any sign
        // added outside.
        if (precision > static_cast<int>(body.size())) {
          body.insert(0, static_cast<size_t>(precision) - body.size(), '0');
        }
        break;
      }
      case 'f':
      case 'n': {
        if (arg.kind() != Kind::kFloat) {
          ThrowFormatError(format);
        }
        const double value = arg.float_value();
        // Digits come from the magnitude, with 2 decimals when no precision is given; the sign is
        // added separately.
        body = FixedText(std::fabs(value), precision < 0 ? 2 : precision);
        // A value that rounds to all zeros loses its minus sign: -0.001 with %.2f gives 0.00.
        if (std::signbit(value) && body.find_first_not_of("0.") != std::string::npos) {
          sign = "-";
        }
        if (type == 'n') {
          body = GroupThousands(body);
        }
        break;
      }
      case 's':
        if (arg.kind() != Kind::kText) {
          ThrowFormatError(format);
        }
        // Precision truncates text: %.3s of "abcdef" gives abc.
        body = std::string(arg.text().substr(
            0, precision < 0 ? std::string_view::npos : static_cast<size_t>(precision)));
        numeric = false;
        break;
      default:
        ThrowFormatError(format);
    }

    const size_t length = sign.size() + body.size();
    // Width is a minimum; longer fields are never cut.
    const size_t fill = static_cast<size_t>(width) > length ? static_cast<size_t>(width) - length : 0;
    if (left) {
      out += sign + body + std::string(fill, ' ');
    } else if (zeros && numeric) {
      out += sign + std::string(fill, '0') + body;
    } else {
      out += std::string(fill, ' ') + sign + body;
    }
  }
  return out;
}

int TNkSysVCL::ParseInt(std::string_view text) {
  int64_t value = 0;
  // Any failure, including a value outside 32 bits, raises EConvertError quoting the untrimmed
  // text.
  if (!ParseInteger(text, 32, value)) {
    ThrowNotAnInteger(text);
  }
  return static_cast<int>(value);
}

int64_t TNkSysVCL::ParseInt64(std::string_view text) {
  int64_t value = 0;
  if (!ParseInteger(text, 64, value)) {
    ThrowNotAnInteger(text);
  }
  return value;
}

int TNkSysVCL::ParseIntDef(std::string_view text, int default_value) {
  int64_t value = 0;
  // Bad or out-of-range text yields the default instead of raising.
  return ParseInteger(text, 32, value) ? static_cast<int>(value) : default_value;
}

int64_t TNkSysVCL::ParseInt64Def(std::string_view text, int64_t default_value) {
  int64_t value = 0;
  return ParseInteger(text, 64, value) ? value : default_value;
}

std::string TNkSysVCL::HexBits(uint64_t value, int digits) {
  // Digits are uppercase and padded to at least `digits`, never cut: HexBits(0x1A2, 2) gives 1A2.
  std::string text = AsciiUpper(DigitsOf(value, 16));
  if (static_cast<int>(text.size()) < digits) {
    text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
  }
  return text;
}

// Only ASCII letters change; all other bytes pass through.
std::string TNkSysVCL::LocaleLower(std::string_view text) { return AsciiLower(text); }

bool TNkSysVCL::IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

bool TNkSysVCL::TryEncodeDate(int year, int month, int day, TDateTime& result) {
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Years 1 to 9999 match the kMinDay..kMaxDay span that the decoders accept.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) {
    return false;
  }
  const int days_in_month = kMonthDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  if (day > days_in_month) {
    return false;
  }
  // 1 January 1970 gives 0 + 25569 = 25569.
  result = static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochDay);
  return true;
}

bool TNkSysVCL::TryEncodeTime(int hour, int minute, int second, int millisecond,
                              TDateTime& result) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999) {
    return false;
  }
  // 12:00:00.000 is 43200000 ms, which encodes as 0.5.
  const int64_t ms = ((int64_t{hour} * 60 + minute) * 60 + second) * 1000 + millisecond;
  result = static_cast<double>(ms) / double(kMsPerDay);
  return true;
}

TDateTime TNkSysVCL::EncodeDate(int year, int month, int day) {
  TDateTime result = 0;
  if (!TryEncodeDate(year, month, day, result)) {
    throw EConvertError("Invalid argument to date encode");
  }
  return result;
}

TDateTime TNkSysVCL::EncodeTime(int hour, int minute, int second, int millisecond) {
  TDateTime result = 0;
  if (!TryEncodeTime(hour, minute, second, millisecond, result)) {
    throw EConvertError("Invalid argument to time encode");
  }
  return result;
}

void TNkSysVCL::DecodeDate(TDateTime value, int& year, int& month, int& day) {
  int64_t day_number = 0;
  int64_t ms = 0;
  SplitDateTime(value, day_number, ms);
  CivilFromDays(day_number - kUnixEpochDay, year, month, day);
}

void TNkSysVCL::DecodeTime(TDateTime value, int& hour, int& minute, int& second,
                           int& millisecond) {
  int64_t day_number = 0;
  int64_t ms = 0;
  SplitDateTime(value, day_number, ms);
  // 3723004 ms decodes as 01:02:03.004.
  millisecond = static_cast<int>(ms % 1000);
  second = static_cast<int>(ms / 1000 % 60);
  minute = static_cast<int>(ms / 60000 % 60);
  hour = static_cast<int>(ms / 3600000);
}

int TNkSysVCL::DayOfWeek(TDateTime value) {
  int64_t day_number = 0;
  int64_t ms = 0;
  // The double modulo below keeps negative day numbers in 0..6: day -1 gives 6, a Friday.
  SplitDateTime(value, day_number, ms);
  // Day 0, 30 December 1899, was a Saturday (7).
  return static_cast<int>(((day_number + 6) % 7 + 7) % 7) + 1;
}

const char* TNkSysVCL::ShortDayName(int day_of_week) {
  NK_ASSERT(day_of_week >= 1 && day_of_week <= 7);
  // Index 1 is Sunday, matching DayOfWeek.
  return kDayNames[day_of_week - 1];
}

const char* TNkSysVCL::ShortMonthName(int month) {
  NK_ASSERT(month >= 1 && month <= 12);
  return kMonthNames[month - 1];
}

std::string TNkSysVCL::FormatDateTime(std::string_view pattern, TDateTime value) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  // Both decoders validate the value, so an invalid one raises before any output.
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, ms);
  std::string out;
  bool after_hour = false;  // "m" right after an hour means minutes
  size_t pos = 0;
  while (pos < pattern.size()) {
    const char c = pattern[pos];
    // Quoted text is copied without its quotes; an unclosed quote takes the rest of the pattern.
    if (c == '"' || c == '\'') {
      const size_t close = pattern.find(c, pos + 1);
      const size_t end = close == std::string_view::npos ? pattern.size() : close;
      out.append(pattern, pos + 1, end - pos - 1);
      pos = end + 1;
      continue;
    }
    const char letter = AsciiLowerChar(c);
    size_t run = 1;
    // Runs are case-insensitive, so "Hh" is a two-letter hour.
    while (pos + run < pattern.size() && AsciiLowerChar(pattern[pos + run]) == letter) {
      ++run;
    }
    bool token = true;
    switch (letter) {
      case 'y':
        // 'yyy' and longer give four digits, 'y' or 'yy' the year modulo 100.
        out += run <= 2 ? Padded(year % 100, 2) : Padded(year, 4);
        break;
      case 'm':
        // Minutes only when the last letter token was an hour; literals in between don't reset
        // this, so "hh:mm" shows minutes, while three or more m always give the month name.
        if (after_hour && run <= 2) {
          out += Padded(minute, int(run));
        } else {
          out += run >= 3 ? kMonthNames[month - 1] : Padded(month, int(run));
        }
        break;
      case 'd':
        // Three or more d give the short day name.
        out += run >= 3 ? kDayNames[DayOfWeek(value) - 1] : Padded(day, int(run));
        break;
      case 'h':
        out += Padded(hour, run >= 2 ? 2 : 1);
        break;
      case 'n':
        out += Padded(minute, run >= 2 ? 2 : 1);
        break;
      case 's':
        out += Padded(second, run >= 2 ? 2 : 1);
        break;
      case 'z':
        // A single 'z' gives unpadded milliseconds; 'zzz' or longer gives three digits.
        out += Padded(ms, run >= 3 ? 3 : 1);
        break;
      default:
        token = false;
        out.append(pattern, pos, run);
    }
    if (token) {
      // Only letter tokens update the flag.
      after_hour = letter == 'h';
    }
    pos += run;
  }
  return out;
}

// ---- TNkSysNativeVCL -------------------------------------------------------

TDateTime TNkSysNativeVCL::Now() {
  timespec now{};
  // The date and time of day come from localtime of the seconds, and the nanoseconds are cut to
  // whole milliseconds.
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // A leap second (tm_sec 60) counts as the last second of its minute.
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                    static_cast<int>(now.tv_nsec / 1000000));
}

bool TNkSysNativeVCL::FileExists(const std::string& file_name) {
  struct stat info {};
  // stat follows symbolic links; directories and other non-regular files count as absent.
  return stat(file_name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// ---- TNkSysPosix -----------------------------------------------------------

TDateTime TNkSysPosix::UtcOffset() { return UtcOffsetAt(std::time(nullptr)); }

TDateTime TNkSysPosix::UtcOffsetAt(std::time_t unix_time) {
  tm local{};
  // tm_gmtoff is seconds east of UTC at that instant, so daylight saving at that moment counts: +2
  // hours gives 120/1440 ≈ 0.0833 days.
  if (localtime_r(&unix_time, &local) == nullptr) {
    ENkFailedToRetreiveTimeZoneInfo::Throw(NkText::kFailedTimeZoneInfo);
  }
  // Integer division drops leftover seconds toward zero.
  const long minutes = local.tm_gmtoff / 60;
  return static_cast<double>(minutes) / 1440.0;
}

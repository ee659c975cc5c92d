/*
 * Implements the byte-array, text-search, time, IPv6-text and thread helpers declared in
 * NkGlobal.h. The byte accessors check their range with NK_ASSERT through RangeInside, then memcpy
 * raw host-order values in or out. SearchText returns 1-based positions, and CutToken,
 * CutTokenNoCase and CharIsInSet are built on it. CanonicalIPv6Text validates and expands an
 * address text in one pass, and IPv6TextToWords cuts that expanded text into eight words with
 * CutToken.
 */
#include "NkGlobal.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "Exception.h"
#include "NkException.h"
#include "NkResourceStrings.h"
#include "Thread.h"

namespace {

// True when [index, index + count) lies inside an array of `size` bytes.
bool RangeInside(size_t size, int index, int count) {
  // The sum is taken in 64 bits so it cannot wrap. For example, index 2147483647 with count 1
  // gives 2147483648, which fails against any real size instead of turning negative.
  return index >= 0 && count >= 0 &&
         static_cast<int64_t>(index) + count <= static_cast<int64_t>(size);
}

template <class T>
void PutValue(T value, TBytes& destination, int index) {
  NK_ASSERT(RangeInside(destination.size(), index, sizeof(T)));
  // memcpy works at any alignment and writes the value's bytes in host order.
  std::memcpy(destination.data() + index, &value, sizeof(T));
}

template <class T>
T GetValue(const TBytes& bytes, int index) {
  NK_ASSERT(RangeInside(bytes.size(), index, sizeof(T)));
  T value;
  std::memcpy(&value, bytes.data() + index, sizeof(T));
  return value;
}

template <class T>
TBytes ValueToBytes(T value) {
  TBytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// A group of an IPv6 text read as hexadecimal; -1 when it is not 0 ... 0xFFFF.
int64_t HexGroup(std::string_view group) {
  if (group.empty()) {
    return -1;
  }
  // The "$" prefix makes the parse hexadecimal. A group that does not parse gives the default -1,
  // and the range check turns any value above 0xFFFF into -1 as well.
  const int64_t value = NkSys::ParseInt64Def("$" + std::string(group), -1);
  return value <= 0xFFFF ? value : -1;
}

// A part of a dotted IPv4 text read as decimal; -1 when it is not 0 ... 255.
int DecimalByte(std::string_view part) {
  if (part.empty()) {
    return -1;
  }
  // Decimal parse. "256" and unparsable text both end as -1.
  const int64_t value = NkSys::ParseInt64Def(part, -1);
  return value <= 255 ? static_cast<int>(value) : -1;
}

}  // namespace

// ---- Byte arrays -----------------------------------------------------------

void CopyBytes(const TBytes& source, int source_index, TBytes& destination,
               int destination_index, int count) {
  NK_ASSERT(count <= static_cast<int64_t>(source.size()));
  NK_ASSERT(RangeInside(source.size(), source_index, count));
  NK_ASSERT(RangeInside(destination.size(), destination_index, count));
  if (count > 0) {
    // memmove rather than memcpy, because source and destination may be the same array with
    // overlapping ranges.
    std::memmove(destination.data() + destination_index, source.data() + source_index,
                 static_cast<size_t>(count));
  }
}

void PutUInt16(uint16_t value, TBytes& destination, int index) {
  PutValue(value, destination, index);
}

void PutUInt32(uint32_t value, TBytes& destination, int index) {
  PutValue(value, destination, index);
}

void PutInt32(TBytes& destination, int32_t value) { PutValue(value, destination, 0); }

TBytes TextToBytes(std::string_view text, TNkByteEncoding encoding) {
  // The encoding is checked before anything else. beAnsi, the only other value, maps each
  // character to one byte, so the encoding plays no further part.
  ENkException::ThrowIf(encoding == beUnspecified, NkText::kNoEncodingSpecified);
  // One block copy: a char-to-byte range copy goes byte by byte.
  TBytes bytes(text.size());
  if (!text.empty()) {
    std::memcpy(bytes.data(), text.data(), text.size());
  }
  return bytes;
}

TBytes ByteToBytes(uint8_t value) { return TBytes{value}; }
TBytes CharToBytes(char value) { return TBytes{static_cast<uint8_t>(value)}; }
TBytes Int16ToBytes(int16_t value) { return ValueToBytes(value); }
TBytes Int32ToBytes(int32_t value) { return ValueToBytes(value); }
TBytes UInt32ToBytes(uint32_t value) { return ValueToBytes(value); }
TBytes Int64ToBytes(int64_t value) { return ValueToBytes(value); }

TBytes BufferToBytes(const TBytes& source, int count) {
  NK_ASSERT(count >= 0);
  TBytes result(static_cast<size_t>(count));
  // CopyBytes asserts that `count` fits in `source`, so a count past the source's end fails there.
  CopyBytes(source, 0, result, 0, count);
  return result;
}

char GetChar(const TBytes& bytes, int index) { return static_cast<char>(GetValue<uint8_t>(bytes, index)); }
uint16_t GetUInt16(const TBytes& bytes, int index) { return GetValue<uint16_t>(bytes, index); }
int32_t GetInt32(const TBytes& bytes, int index) { return GetValue<int32_t>(bytes, index); }
int64_t GetInt64(const TBytes& bytes, int index) { return GetValue<int64_t>(bytes, index); }

void GetIPv6(const TBytes& bytes, int index, TNkIPv6Words& address) {
  NK_ASSERT(RangeInside(bytes.size(), index, sizeof address));
  std::memcpy(address.data(), bytes.data() + index, sizeof address);
}

std::string BytesToText(const TBytes& bytes, int start, int max_count) {
  const auto size = static_cast<int64_t>(bytes.size());
  // The only start allowed outside the array is 0 on an empty array. For a 4-byte array, starts 0
  // to 3 pass and 4 raises.
  if (!(bytes.empty() && start == 0)) {
    ENkRangeException::ThrowIfOutOfRange(start, 0, size - 1, NkText::kIndexOutOfBounds);
  }
  // For 10 bytes, start 7 and the default max_count, the count is 3. A max_count of zero or less
  // gives empty text.
  const int64_t count = Min64(max_count, size - start);
  if (count <= 0) {
    return std::string();
  }
  const auto* first = reinterpret_cast<const char*>(bytes.data()) + start;
  return std::string(first, static_cast<size_t>(count));
}

// ---- Text tokens and search ------------------------------------------------

int SearchText(std::string_view needle, std::string_view haystack) {
  if (needle.empty()) {
    return 0;
  }
  const size_t at = haystack.find(needle);
  // Turns the 0-based offset into a 1-based position, so a match at offset 0 gives 1 and 0 can
  // mean absent.
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

namespace {

// Cuts `input` at the delimiter found at the 1-based `position` (0: none).
std::string CutAt(std::string& input, int position, size_t delimiter_length, bool del) {
  // No delimiter was found, so the whole input is the token.
  if (position == 0) {
    std::string result = input;
    if (del) {
      input.clear();
    }
    return result;
  }
  const auto before = static_cast<size_t>(position) - 1;
  std::string result = input.substr(0, before);
  if (del) {
    // Removes the token and the delimiter. For input "a:b" and delimiter ":", position 2 gives
    // before 1, the result "a" and the remainder "b".
    input.erase(0, before + delimiter_length);
  }
  return result;
}

}  // namespace

std::string CutToken(std::string& input, std::string_view delimiter, bool del,
                     bool case_sensitive) {
  if (!case_sensitive) {
    return CutTokenNoCase(input, delimiter, del);
  }
  return CutAt(input, SearchText(delimiter, input), delimiter.size(), del);
}

std::string CutTokenNoCase(std::string& input, std::string_view delimiter, bool del) {
  // ASCII upper-casing keeps every length, so the position found in the folded copy applies
  // unchanged to the original input.
  const int position = SearchText(NkSys::AsciiUpper(delimiter), NkSys::AsciiUpper(input));
  return CutAt(input, position, delimiter.size(), del);
}

bool CharIsInSet(std::string_view text, int position, std::string_view set) {
  // A position below 1 raises; a position past the end is not an error and gives false.
  ENkException::ThrowIf(position < 1, NkText::kInvalidCharPos);
  if (position > static_cast<int64_t>(text.size())) {
    return false;
  }
  // The one character at the position is searched for as a 1-character needle in `set`.
  return SearchText(text.substr(static_cast<size_t>(position) - 1, 1), set) > 0;
}

bool SameTextLocale(std::string_view a, std::string_view b) { return NkSys::SameText(a, b); }

int IndexOfText(std::string_view text, const std::vector<std::string>& list,
                bool case_sensitive) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (case_sensitive ? list[i] == text : SameTextLocale(list[i], text)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// ---- Time ------------------------------------------------------------------

std::string HttpDateText(TDateTime value) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  NkSys::DecodeDate(value, year, month, day);
  NkSys::DecodeTime(value, hour, minute, second, ms);
  const std::string time = FormatEnglish("%.2d:%.2d:%.2d", {hour, minute, second});
  // FormatEnglish with the facade's short names, for example "Sun, 06 Nov 1994 08:49:37 GMT".
  return FormatEnglish("%s, %.2d %s %.4d %s %s",
                       {NkSys::ShortDayName(NkSys::DayOfWeek(value)), day,
                        NkSys::ShortMonthName(month), year, time, "GMT"});
}

uint32_t CurrentTicks() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The seconds are scaled in 64 bits and cut to 32 only on return. TicksElapsed's unsigned
  // subtraction absorbs the wrap.
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000 +
                      static_cast<uint64_t>(now.tv_nsec) / 1000000;
  return static_cast<uint32_t>(ms);
}

// ---- IPv6 text -------------------------------------------------------------

std::string CanonicalIPv6Text(std::string_view text) {
  if (text.empty()) {
    return std::string();
  }
  std::string s(text);
  // Padding a leading or trailing colon with "0" means only "::" leaves an empty group. For
  // example, "::1" becomes "0::1".
  if (s.front() == ':') {
    s.insert(0, "0");
  }
  if (s.back() == ':') {
    s += '0';
  }

  size_t dots[3];
  size_t colons[7];
  int dot_count = 0;
  int colon_count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.') {
      // More than 3 dots or 7 colons rejects the text before the position arrays could overflow.
      if (dot_count == 3) return std::string();
      dots[dot_count++] = i;
    } else if (c == ':') {
      if (colon_count == 7) return std::string();
      colons[colon_count++] = i;
    } else if (!(c >= '0' && c <= '9') &&
               !(dot_count == 0 && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))) {
      return std::string();
    }
  }
  const bool dotted = dot_count == 3;
  if (dot_count == 0) {
    if (colon_count < 2) return std::string();
  } else if (!dotted || colon_count < 2 || colon_count > 6 ||
             dots[0] < colons[colon_count - 1]) {
    return std::string();
  }
  const std::string_view view(s);
  // The groups between neighbouring colons (positions a < b).
  auto between = [&](size_t a, size_t b) { return view.substr(a + 1, b - a - 1); };

  std::string out;
  int64_t group = HexGroup(view.substr(0, colons[0]));
  if (group < 0) return std::string();
  out += NkSys::HexText(group, 1) + ":";
  bool compressed = false;
  for (int k = 0; k + 1 < colon_count; ++k) {
    if (colons[k + 1] == colons[k] + 1) {
      if (compressed) return std::string();
      compressed = true;
      for (int n = (dotted ? 7 : 8) - colon_count; n > 0; --n) {
        out += "0:";
      }
    } else {
      group = HexGroup(between(colons[k], colons[k + 1]));
      if (group < 0) return std::string();
      out += NkSys::HexText(group, 1) + ":";
    }
  }
  // Without "::" every group must be written out: eight in all.
  if (!compressed && colon_count != (dotted ? 6 : 7)) {
    return std::string();
  }
  if (!dotted) {
    group = HexGroup(view.substr(colons[colon_count - 1] + 1));
    if (group < 0) return std::string();
    out += NkSys::HexText(group, 1) + ":";
  } else {
    const int parts[4] = {DecimalByte(between(colons[colon_count - 1], dots[0])),
                          DecimalByte(between(dots[0], dots[1])),
                          DecimalByte(between(dots[1], dots[2])),
                          DecimalByte(view.substr(dots[2] + 1))};
    for (int part : parts) {
      if (part < 0) return std::string();
    }
    out += NkSys::HexText(parts[0], 2) + NkSys::HexText(parts[1], 2) + ":" +
           NkSys::HexText(parts[2], 2) + NkSys::HexText(parts[3], 2) + ":";
  }
  // Drops the ":" written after the last group.
  out.pop_back();
  return out;
}

void IPv6TextToWords(std::string_view text, TNkIPv6Words& words) {
  std::string canonical = CanonicalIPv6Text(text);
  if (canonical.empty()) {
    ENkInvalidIPv6Address::Throw(FormatEnglish(NkText::kInvalidIPv6Address, {text}));
  }
  for (uint16_t& word : words) {
    const std::string token = CutToken(canonical, ":");
    // Each CutToken consumes one group of the canonical text, so the eight passes take the groups
    // in order. The "$" makes each group parse as hexadecimal.
    word = static_cast<uint16_t>(NkSys::ParseIntDef("$" + token, 0));
  }
}

// ---- Threads ---------------------------------------------------------------

void SleepMs(int milliseconds) {
  // Zero or a negative value yields the processor instead of sleeping.
  if (milliseconds <= 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

void NameCurrentThread(const std::string& name) {
  // Renaming the main thread would rename the process in ps and top.
  if (CurrentThreadId() == static_cast<long>(getpid())) {
    // On Linux, the main thread's id equals the process id.
    return;
  }
  // Linux keeps 15 bytes of a thread name; a longer name would be refused.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

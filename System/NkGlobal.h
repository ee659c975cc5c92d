// Byte arrays and the free text, time, IPv6 and thread helpers that every
// network unit shares. All functions are re-entrant, hold no state and may
// be called from any thread.
//
// Where to find what: the number, case, trim, file-name and date primitives
// live in the facade and are called as `NkSys::TrimBoth(x)`,
// `NkSys::ParseIntDef(x, 0)` (NkSys.h). The functions below are free; of the
// facade, only FormatEnglish, AsciiUpper and AsciiLower are also forwarded
// here as free functions, being in nearly every protocol unit.
//
// Text is 8-bit (one character per byte) and is searched byte by byte.
// Text positions are 1-based (0 = not found); byte-array indexes are 0-based.
// Protocol text is compared without regard to the 26 ASCII letters' case,
// never by the process locale.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "NkSys.h"
#include "SyncObjs.h"
#include "Thread.h"

// The byte array of all network I/O. Empty and absent are the same; pass
// by value and move to hand one over.
using TBytes = std::vector<uint8_t>;

// An IPv6 address as eight 16-bit words, the first group of the text first.
using TNkIPv6Words = std::array<uint16_t, 8>;

// How text becomes bytes: beAnsi maps each 8-bit character to one byte.
enum TNkByteEncoding { beUnspecified, beAnsi };

using TNkCriticalSection = TCriticalSection;

// ---- Byte arrays -----------------------------------------------------------
// Multi-byte values are read and written in host order; the stack converts
// to and from network order. Index and count preconditions are checked with
// NK_ASSERT (EAssertionFailed): a violation is a programming error.

// Copies `count` bytes from `source` at `source_index` into `destination`
// at `destination_index`. Both ranges must lie inside their arrays.
void CopyBytes(const TBytes& source, int source_index, TBytes& destination,
               int destination_index, int count);
// Write a value at `index`; the array must hold the bytes written.
void PutUInt16(uint16_t value, TBytes& destination, int index);
void PutUInt32(uint32_t value, TBytes& destination, int index);
// Writes `value` at index 0; `destination` must hold at least 4 bytes.
void PutInt32(TBytes& destination, int32_t value);

// The bytes of `text`, one per character. beUnspecified raises ENkException
// "No encoding specified.".
TBytes TextToBytes(std::string_view text, TNkByteEncoding encoding);
TBytes ByteToBytes(uint8_t value);
TBytes CharToBytes(char value);
TBytes Int16ToBytes(int16_t value);
TBytes Int32ToBytes(int32_t value);
TBytes UInt32ToBytes(uint32_t value);
TBytes Int64ToBytes(int64_t value);
// A new array holding the first `count` bytes of `source` (count <= its length).
TBytes BufferToBytes(const TBytes& source, int count);

// Read a value at `index`; the array must hold all the bytes read.
char GetChar(const TBytes& bytes, int index);
uint16_t GetUInt16(const TBytes& bytes, int index);
int32_t GetInt32(const TBytes& bytes, int index);
int64_t GetInt64(const TBytes& bytes, int index);
// Copies the 16 raw bytes at `index` into `address` (byte order unchanged).
void GetIPv6(const TBytes& bytes, int index, TNkIPv6Words& address);

// The text of at most `max_count` bytes from `start`. `start` must lie in
// the array (an empty array from 0 gives empty text), else ENkRangeException
// "Index out of bounds.".
std::string BytesToText(const TBytes& bytes, int start = 0,
                        int max_count = std::numeric_limits<int>::max());

// ---- Text tokens and search ------------------------------------------------

// 1-based position of the first occurrence of `needle` in `haystack`; 0 when
// absent or when `needle` is empty. Byte-wise (8-bit text).
int SearchText(std::string_view needle, std::string_view haystack);

// The text of `input` before the first `delimiter` (all of it when there is
// none). With `del`, `input` loses that text and the delimiter (becomes
// empty when there is none). With `case_sensitive` false, as CutTokenNoCase.
std::string CutToken(std::string& input, std::string_view delimiter, bool del = true,
                     bool case_sensitive = true);
// As CutToken, finding the delimiter without regard to ASCII case; the
// result and the remainder keep their letters' case.
std::string CutTokenNoCase(std::string& input, std::string_view delimiter, bool del = true);

// True when the character at the 1-based `position` of `text` is one of
// `set`; false past the end. `position` < 1 raises ENkException
// "Invalid ACharPos in CharIsInSet.".
bool CharIsInSet(std::string_view text, int position, std::string_view set);

// Equality ignoring case, for protocol text (header names, cookie names,
// session ids, host names). Folds the 26 ASCII letters only, whatever the
// process locale: under a Turkish locale a locale-aware comparison would
// make "AUTHORIZATION" differ from "Authorization".
bool SameTextLocale(std::string_view a, std::string_view b);

// 0-based index of the first entry of `list` equal to `text` (exactly, or
// by SameTextLocale when `case_sensitive` is false); -1 when none is.
int IndexOfText(std::string_view text, const std::vector<std::string>& list,
                bool case_sensitive = true);

// `a` when `flag` holds, else `b`.
template <class T>
T Choose(bool flag, T a, std::type_identity_t<T> b) {
  return flag ? std::move(a) : std::move(b);
}

inline int64_t Min64(int64_t a, int64_t b) { return a < b ? a : b; }
inline int64_t Max64(int64_t a, int64_t b) { return a > b ? a : b; }

// Forwarders to the facade (see NkSys.h).
inline std::string FormatEnglish(std::string_view format,
                                 std::initializer_list<TNkFormatArg> args) {
  return NkSys::FormatEnglish(format, args);
}
inline std::string AsciiUpper(std::string_view text) { return NkSys::AsciiUpper(text); }
inline std::string AsciiLower(std::string_view text) { return NkSys::AsciiLower(text); }

// ---- Time ------------------------------------------------------------------

// The HTTP date text of a date-time already in GMT, in English whatever the
// locale: "Sun, 06 Nov 1994 08:49:37 GMT". No zone conversion is done.
// EConvertError for a value outside the valid dates (see NkSys.h).
std::string HttpDateText(TDateTime value);

// A monotonic millisecond counter, truncated to 32 bits (wraps after ~49.7 days).
uint32_t CurrentTicks();
// Milliseconds from `old_ticks` to `new_ticks`, correct across one wrap.
inline uint32_t TicksElapsed(uint32_t old_ticks, uint32_t new_ticks) {
  return new_ticks - old_ticks;
}

// ---- IPv6 text -------------------------------------------------------------

// The fully expanded form of an IPv6 address text: eight groups of
// upper-case hexadecimal without leading zeros joined by ":" ("::1" ->
// "0:0:0:0:0:0:0:1"). A trailing dotted IPv4 part becomes two groups of two
// two-digit bytes each ("::ffff:1.2.3.4" -> "0:0:0:0:0:FFFF:0102:0304").
// Empty text when `text` is not a valid address.
std::string CanonicalIPv6Text(std::string_view text);
// Parses `text` into words; raises ENkInvalidIPv6Address "<text> is not a
// valid IPv6 address" when it is not one.
void IPv6TextToWords(std::string_view text, TNkIPv6Words& words);

// ---- Threads ---------------------------------------------------------------

// Suspends the calling thread for `milliseconds` (0 or less: yields).
void SleepMs(int milliseconds);
// Names the calling thread for debuggers, ps and top (cut to the system's
// 15 bytes). Does nothing on the process's main thread, whose name is the
// process's own.
void NameCurrentThread(const std::string& name);
// Sets a worker thread's scheduling priority.
inline void SetThreadPriorityLevel(TThread& thread, TThreadPriority priority) {
  thread.SetPriority(priority);
}

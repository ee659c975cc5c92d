// Two small services of the HTTP layer. TNkMimeTable maps file extensions to
// content types; the HTTP server owns one and fills it at construction from
// a built-in list and the system's /etc/mime.types. The HTTP date functions
// read the date texts of headers ("Date", "Expires", cookie expiry dates)
// into date-time values (days since 30 December 1899, 0 meaning no date);
// they hold no state and may be called from any thread. Writing dates is
// HttpDateText (NkGlobal.h).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "NkSys.h"
#include "StringList.h"

// Extension-to-type table. Extensions are stored lower-case with their
// leading "."; types lower-case; entry i of TypeNames belongs to entry i of
// Extensions. Filled at set-up and afterwards only read; TypeForFile may be
// called from several threads at once (it fills an empty table under its
// own lock). Not copyable.
class TNkMimeTable {
 public:
  // Where LoadFromSystem reads the system's types ("type ext1 ext2 ..."
  // lines, "#" comments).
  static constexpr char kDefaultSystemTypesFile[] = "/etc/mime.types";

  // LoadFromSystem is set; with `fill_now`, FillIfEmpty runs now.
  explicit TNkMimeTable(bool fill_now = true);
  TNkMimeTable(const TNkMimeTable&) = delete;
  TNkMimeTable& operator=(const TNkMimeTable&) = delete;
  ~TNkMimeTable() = default;

  // When assigned, FillIfEmpty calls it in place of the default filling.
  std::function<void(TNkMimeTable* ASender)> OnFillTable;

  // Whether FillDefaults also takes the system's types (true at construction).
  bool LoadFromSystem() const { return load_from_system_; }
  void SetLoadFromSystem(bool value) { load_from_system_ = value; }
  // The system types file FillDefaults reads (kDefaultSystemTypesFile).
  const std::string& SystemTypesFile() const { return system_types_file_; }
  void SetSystemTypesFile(std::string path) { system_types_file_ = std::move(path); }

  const TStringList& Extensions() const { return extensions_; }
  const TStringList& TypeNames() const { return type_names_; }

  // Calls OnFillTable when assigned (and does nothing else); otherwise
  // FillDefaults when the table is empty.
  void FillIfEmpty();
  // Replaces the table by the built-in list, with the system's types (when
  // LoadFromSystem) replacing built-in entries for the same extension.
  // A system file that cannot be read adds nothing.
  void FillDefaults();
  // Replaces the table by `lines` of the form extension, separator, type.
  // A line without an extension, or whose extension is already in the
  // table, is skipped; "." is put in front of an extension without one.
  // Raises ENkException "Mimetype is empty" for a line with an empty type.
  void LoadFromLines(const TStringList& lines, char separator = '=');
  // Adds one pair (both lower-cased, "." put in front of the extension when
  // missing). Raises ENkException "Extension is empty", "Mimetype is empty"
  // or "Extension already exits".
  void AddType(const std::string& extension, const std::string& type);
  // The type of the file name's extension (ASCII case ignored); an empty
  // table is filled first (FillIfEmpty). "application/octet-stream" when the
  // extension is missing or unknown. Raises only what filling raises.
  // Thread-safe against other TypeForFile calls; OnFillTable must not call it.
  std::string TypeForFile(const std::string& file_name);

 private:
  using Pair = std::pair<std::string, std::string>;  // extension, type
  void LoadPairs(const std::vector<Pair>& pairs);
  // Index of a lower-case extension with its "."; -1 if missing.
  int Find(const std::string& extension) const;

  bool load_from_system_ = true;
  std::string system_types_file_ = kDefaultSystemTypesFile;
  TStringList extensions_;
  TStringList type_names_;
  std::unordered_map<std::string, int> index_;  // extension -> entry
  std::mutex fill_lock_;  // serialises TypeForFile (look-up and filling)
};

// The date and time at the front of `date_text`, which keeps the rest
// (normally "GMT" or a numeric zone). Reads "Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994" and variants
// (month before day, AM/PM, two-digit years: below 80 are 20xx, 80 to 99
// are 19xx). Returns 0, and leaves `date_text` empty, when the text is
// empty or holds no valid date. Never fails.
TDateTime ParseInternetDate(std::string& date_text);
// A numeric zone ("+hhmm" or "-hhmm", leading blanks ignored) as a signed
// fraction of a day; 0 for anything else. Never fails.
TDateTime ZoneOffsetFromText(const std::string& text);
// The date in `text` converted to local time with the current UtcOffset;
// 0 for the empty text. An unreadable text counts as the date 0 and so
// gives UtcOffset. Raises what UtcOffset raises.
TDateTime LocalTimeFromHttpDate(const std::string& text);
// 1 to 7 for "SUN" ... "SAT" (ASCII case ignored); 0 for anything else.
int DayNameIndex(const std::string& text);
// 1 to 12 for "JAN" ... "DEC" (ASCII case ignored); 0 for anything else.
int MonthIndex(const std::string& text);

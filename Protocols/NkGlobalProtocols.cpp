/*
 * Provides the extension-to-MIME-type table and HTTP date parsing. A TNkMimeTable is filled by
 * OnFillTable or from the built-in list merged with a system types file; that file is parsed once
 * per process and again only when it changes. LoadPairs lower-cases each extension, adds a leading
 * dot where missing and keeps the first of any repeats. TypeForFile looks extensions up through a
 * hash index and lets a miss fill the table. The date half reads the common Internet date forms
 * into a TDateTime, applies a numeric zone offset and converts the result to local time.
 */
#include "NkGlobalProtocols.h"

#include <sys/stat.h>

#include <array>
#include <fstream>
#include <memory>
#include <optional>

#include "NkException.h"
#include "NkGlobal.h"
#include "NkResourceStrings.h"

namespace {

using Pair = std::pair<std::string, std::string>;  // extension, type

// The built-in table, in order. Two extensions appear twice (".xbm",
// ".xml"); the earlier line wins.
const std::array<Pair, 136> kBuiltInTypes{{
    {".aiff", "audio/x-aiff"},
    {".au", "audio/basic"},
    {".mid", "midi/mid"},
    {".mp3", "audio/x-mpg"},
    {".m3u", "audio/x-mpegurl"},
    {".qcp", "audio/vnd.qcelp"},
    {".ra", "audio/x-realaudio"},
    {".wav", "audio/x-wav"},
    {".gsm", "audio/x-gsm"},
    {".wax", "audio/x-ms-wax"},
    {".wma", "audio/x-ms-wma"},
    {".ram", "audio/x-pn-realaudio"},
    {".mjf", "audio/x-vnd.AudioExplosion.MjuiceMediaFile"},
    {".bmp", "image/bmp"},
    {".gif", "image/gif"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".jpe", "image/jpeg"},
    {".pict", "image/x-pict"},
    {".png", "image/x-png"},
    {".svg", "image/svg-xml"},
    {".tif", "image/x-tiff"},
    {".rf", "image/vnd.rn-realflash"},
    {".rp", "image/vnd.rn-realpix"},
    {".ico", "image/x-icon"},
    {".art", "image/x-jg"},
    {".pntg", "image/x-macpaint"},
    {".qtif", "image/x-quicktime"},
    {".sgi", "image/x-sgi"},
    {".targa", "image/x-targa"},
    {".xbm", "image/xbm"},
    {".psd", "image/x-psd"},
    {".pnm", "image/x-portable-anymap"},
    {".pbm", "image/x-portable-bitmap"},
    {".pgm", "image/x-portable-graymap"},
    {".ppm", "image/x-portable-pixmap"},
    {".rgb", "image/x-rgb"},
    {".xbm", "image/x-xbitmap"},
    {".xpm", "image/x-xpixmap"},
    {".xwd", "image/x-xwindowdump"},
    {".323", "text/h323"},
    {".xml", "text/xml"},
    {".uls", "text/iuls"},
    {".txt", "text/plain"},
    {".rtx", "text/richtext"},
    {".wsc", "text/scriptlet"},
    {".rt", "text/vnd.rn-realtext"},
    {".htt", "text/webviewhtml"},
    {".htc", "text/x-component"},
    {".vcf", "text/x-vcard"},
    {".avi", "video/x-msvideo"},
    {".flc", "video/flc"},
    {".mpeg", "video/x-mpeg2a"},
    {".mov", "video/quicktime"},
    {".rv", "video/vnd.rn-realvideo"},
    {".ivf", "video/x-ivf"},
    {".wm", "video/x-ms-wm"},
    {".wmp", "video/x-ms-wmp"},
    {".wmv", "video/x-ms-wmv"},
    {".wmx", "video/x-ms-wmx"},
    {".wvx", "video/x-ms-wvx"},
    {".rms", "video/vnd.rn-realvideo-secure"},
    {".asx", "video/x-ms-asf-plugin"},
    {".movie", "video/x-sgi-movie"},
    {".wmd", "application/x-ms-wmd"},
    {".wms", "application/x-ms-wms"},
    {".wmz", "application/x-ms-wmz"},
    {".p12", "application/x-pkcs12"},
    {".p7b", "application/x-pkcs7-certificates"},
    {".p7r", "application/x-pkcs7-certreqresp"},
    {".qtl", "application/x-quicktimeplayer"},
    {".rtsp", "application/x-rtsp"},
    {".swf", "application/x-shockwave-flash"},
    {".sit", "application/x-stuffit"},
    {".tar", "application/x-tar"},
    {".man", "application/x-troff-man"},
    {".urls", "application/x-url-list"},
    {".zip", "application/x-zip-compressed"},
    {".cdf", "application/x-cdf"},
    {".fml", "application/x-file-mirror-list"},
    {".fif", "application/fractals"},
    {".spl", "application/futuresplash"},
    {".hta", "application/hta"},
    {".hqx", "application/mac-binhex40"},
    {".doc", "application/msword"},
    {".pdf", "application/pdf"},
    {".p10", "application/pkcs10"},
    {".p7m", "application/pkcs7-mime"},
    {".p7s", "application/pkcs7-signature"},
    {".cer", "application/x-x509-ca-cert"},
    {".crl", "application/pkix-crl"},
    {".ps", "application/postscript"},
    {".sdp", "application/x-sdp"},
    {".setpay", "application/set-payment-initiation"},
    {".setreg", "application/set-registration-initiation"},
    {".smil", "application/smil"},
    {".ssm", "application/streamingmedia"},
    {".xfdf", "application/vnd.adobe.xfdf"},
    {".fdf", "application/vnd.fdf"},
    {".xls", "application/x-msexcel"},
    {".sst", "application/vnd.ms-pki.certstore"},
    {".pko", "application/vnd.ms-pki.pko"},
    {".cat", "application/vnd.ms-pki.seccat"},
    {".stl", "application/vnd.ms-pki.stl"},
    {".rmf", "application/vnd.rmf"},
    {".rm", "application/vnd.rn-realmedia"},
    {".rnx", "application/vnd.rn-realplayer"},
    {".rjs", "application/vnd.rn-realsystem-rjs"},
    {".rmx", "application/vnd.rn-realsystem-rmx"},
    {".rmp", "application/vnd.rn-rn_music_package"},
    {".rsml", "application/vnd.rn-rsml"},
    {".vsl", "application/x-cnet-vsl"},
    {".z", "application/x-compress"},
    {".tgz", "application/x-compressed"},
    {".dir", "application/x-director"},
    {".gz", "application/x-gzip"},
    {".uin", "application/x-icq"},
    {".hpf", "application/x-icq-hpf"},
    {".pnq", "application/x-icq-pnq"},
    {".scm", "application/x-icq-scm"},
    {".ins", "application/x-internet-signup"},
    {".iii", "application/x-iphone"},
    {".latex", "application/x-latex"},
    {".nix", "application/x-mix-transfer"},
    {".wbmp", "image/vnd.wap.wbmp"},
    {".wml", "text/vnd.wap.wml"},
    {".wmlc", "application/vnd.wap.wmlc"},
    {".wmls", "text/vnd.wap.wmlscript"},
    {".wmlsc", "application/vnd.wap.wmlscriptc"},
    {".css", "text/css"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".shtml", "server-parsed-html"},
    {".xml", "text/xml"},
    {".sgm", "text/sgml"},
    {".sgml", "text/sgml"},
}};

// TypeForFile's answer for any extension the table lacks.
constexpr char kDefaultType[] = "application/octet-stream";

// Every control character and the space count as blanks, so tabs and carriage returns separate
// words; bytes above 127 do not.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// The extension-type pairs of a system types file: "type ext1 ext2 ..."
// lines, words separated by blanks or tabs; a word that begins with "#"
// starts a comment up to the end of the line.
std::vector<Pair> ParseSystemTypes(std::istream& in) {
  std::vector<Pair> pairs;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> words;
    std::string::size_type i = 0;
    while (i < line.size()) {
      while (i < line.size() && IsBlank(line[i])) {
        ++i;
      }
      const std::string::size_type start = i;
      while (i < line.size() && !IsBlank(line[i])) {
        ++i;
      }
      // The loop stops at the end of the line or at the first word that begins with '#'; a '#'
      // inside a word is kept.
      if (i == start || line[start] == '#') {
        break;
      }
      words.push_back(line.substr(start, i - start));
    }
    // The first word is the type and each later word becomes one pair, with a dot added where
    // missing. For example, "text/html html .htm" gives (".html", "text/html") and (".htm",
    // "text/html"). A line with a type alone adds nothing.
    for (std::size_t w = 1; w < words.size(); ++w) {
      pairs.emplace_back(words[w][0] == '.' ? words[w] : "." + words[w], words[0]);
    }
  }
  return pairs;
}

// The parsed pairs of the system types file at `path`, or null when it
// cannot be read. Every HTTP server fills a table at construction, so the
// file is parsed once per process and again only when it has changed.
std::shared_ptr<const std::vector<Pair>> SystemTypes(const std::string& path) {
  struct Cache {
    std::string path;
    struct stat info {};
    std::shared_ptr<const std::vector<Pair>> pairs;
  };
  // Function-local statics are created once on first call, and the mutex guards the cache for
  // servers built on different threads.
  static std::mutex lock;
  static Cache cache;  // guarded by lock

  struct stat info {};
  // stat runs before the lock. A missing file or one that is not regular, such as a directory,
  // gives null and leaves the cache as it was.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(lock);
  // The parsed pairs are reused when the path, device, inode, size and modification time (to the
  // nanosecond) all match; any difference re-parses the file.
  if (cache.pairs && cache.path == path && cache.info.st_dev == info.st_dev &&
      cache.info.st_ino == info.st_ino && cache.info.st_size == info.st_size &&
      cache.info.st_mtim.tv_sec == info.st_mtim.tv_sec &&
      cache.info.st_mtim.tv_nsec == info.st_mtim.tv_nsec) {
    return cache.pairs;
  }
  std::ifstream in(path, std::ios::binary);
  // If the open fails after stat succeeded, null is returned and the previous cache stays.
  if (!in) {
    return nullptr;
  }
  cache.path = path;
  cache.info = info;
  // Callers share the const vector. A re-parse installs a new one, while earlier holders keep
  // theirs.
  cache.pairs = std::make_shared<const std::vector<Pair>>(ParseSystemTypes(in));
  return cache.pairs;
}

// Position (1-based) of `text`, upper-cased, in `names`; 0 if absent.
template <std::size_t N>
int NameIndex(const std::string& text, const std::array<const char*, N>& names) {
  // Case does not matter because the text is upper-cased against upper-case names. The whole text
  // must match: "mar" gives 3, while "March" gives 0.
  const std::string upper = NkSys::AsciiUpper(text);
  for (std::size_t i = 0; i < N; ++i) {
    if (upper == names[i]) {
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

const std::array<const char*, 7> kDayNames{"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
const std::array<const char*, 12> kMonthNames{"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                              "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

}  // namespace

TNkMimeTable::TNkMimeTable(bool fill_now) {
  if (fill_now) {
    FillIfEmpty();
  }
}

void TNkMimeTable::FillIfEmpty() {
  // When OnFillTable is set it runs on every call, whether or not the table is empty; otherwise
  // defaults load only into an empty table.
  if (OnFillTable) {
    OnFillTable(this);
  } else if (extensions_.IsEmpty()) {
    FillDefaults();
  }
}

void TNkMimeTable::FillDefaults() {
  std::vector<Pair> pairs(kBuiltInTypes.begin(), kBuiltInTypes.end());
  if (load_from_system_) {
    // A system file that cannot be read leaves the built-in list unchanged.
    if (const auto system = SystemTypes(system_types_file_)) {
      // A system type replaces the first line with the same extension in
      // place; a new extension is appended.
      std::unordered_map<std::string, std::size_t> position;
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        // Keys are ASCII lower-cased, so a system ".HTML" replaces the built-in ".html". emplace
        // keeps the first index of a repeated built-in extension, so a system ".xml" replaces the
        // first ".xml" line.
        position.emplace(NkSys::AsciiLower(pairs[i].first), i);
      }
      for (const Pair& pair : *system) {
        // An extension listed twice in the system file is appended once, and the later line's type
        // wins.
        const auto [entry, added] = position.emplace(NkSys::AsciiLower(pair.first), pairs.size());
        if (added) {
          pairs.push_back(pair);
        } else {
          pairs[entry->second].second = pair.second;
        }
      }
    }
  }
  LoadPairs(pairs);
}

// Lines are split at their first separator, and lines without one are skipped; with '=', "a=b=c"
// gives extension "a" and type "b=c".
void TNkMimeTable::LoadFromLines(const TStringList& lines, char separator) {
  std::vector<Pair> pairs;
  pairs.reserve(lines.Count());
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string& line = lines[i];
    const std::string::size_type at = line.find(separator);
    if (at != std::string::npos) {
      pairs.emplace_back(line.substr(0, at), line.substr(at + 1));
    }
  }
  LoadPairs(pairs);
}

void TNkMimeTable::LoadPairs(const std::vector<Pair>& pairs) {
  // Replaces the whole table. index_ maps each lower-cased, dotted extension to its position in
  // extensions_ and type_names_, which grow in step.
  extensions_.Clear();
  type_names_.Clear();
  index_.clear();
  extensions_.SetCapacity(static_cast<int>(pairs.size()));
  type_names_.SetCapacity(static_cast<int>(pairs.size()));
  index_.reserve(pairs.size());
  for (const Pair& pair : pairs) {
    std::string extension = NkSys::LocaleLower(pair.first);
    // Empty extensions are skipped here, whereas AddType would throw on them.
    if (extension.empty()) {
      continue;
    }
    // Checked with its "." so that a repeated extension written without one
    // is skipped like any other repeat.
    if (extension[0] != '.') {
      extension.insert(0, 1, '.');
    }
    // Only the first occurrence is added, so for ".xbm" the built-in "image/xbm" wins over the
    // later "image/x-xbitmap".
    if (Find(extension) < 0) {
      AddType(extension, pair.second);
    }
  }
}

void TNkMimeTable::AddType(const std::string& extension, const std::string& type) {
  // Both parts are stored lower-cased; AddType("HTML", "Text/HTML") stores ".html" with
  // "text/html".
  std::string lower_extension = NkSys::LocaleLower(extension);
  if (lower_extension.empty()) {
    ENkException::Throw(NkText::kExtensionEmpty);
  }
  std::string lower_type = NkSys::LocaleLower(type);
  if (lower_type.empty()) {
    ENkException::Throw(NkText::kMimeTypeEmpty);
  }
  if (lower_extension[0] != '.') {
    lower_extension.insert(0, 1, '.');
  }
  // A repeat throws here, unlike in LoadPairs, which skips it.
  if (Find(lower_extension) >= 0) {
    ENkException::Throw(NkText::kExtensionAlreadyExists);
  }
  // The index Add returns is the key's position, and it matches the type added next to
  // type_names_; both lists must stay in step.
  index_.emplace(lower_extension, extensions_.Add(lower_extension));
  type_names_.Add(std::move(lower_type));
}

std::string TNkMimeTable::TypeForFile(const std::string& file_name) {
  // Lower-cased like the stored keys, so the file name's letter case does not matter.
  const std::string extension = NkSys::LocaleLower(NkSys::ExtractFileExt(file_name));
  // A lookup and the fill it may trigger are serialized by fill_lock_.
  std::lock_guard<std::mutex> guard(fill_lock_);
  int index = Find(extension);
  // A miss may fill the table and then retries once. Without OnFillTable a table that already has
  // entries is not refilled, so a real miss gives the default type.
  if (index < 0) {
    FillIfEmpty();
    index = Find(extension);
  }
  return index < 0 ? std::string(kDefaultType) : type_names_[index];
}

int TNkMimeTable::Find(const std::string& extension) const {
  const auto entry = index_.find(extension);
  return entry == index_.end() ? -1 : entry->second;
}

// 1 for "SUN" through 7 for "SAT", and 0 for anything else.
int DayNameIndex(const std::string& text) { return NameIndex(text, kDayNames); }

// 1 for "JAN" through 12 for "DEC", and 0 for anything else.
int MonthIndex(const std::string& text) { return NameIndex(text, kMonthNames); }

namespace {

// The date and time at the front of `text`, which keeps the rest; nothing
// when no valid date can be read.
std::optional<TDateTime> ReadInternetDate(std::string& text) {
  // Traced example: "Sun, 06 Nov 1994 08:49:37 GMT" drops "Sun,", reads day 6, month 11, year 1994
  // and time 08:49:37, and leaves "GMT" in the text.
  text = NkSys::TrimBoth(text);
  if (text.empty()) {
    return std::nullopt;
  }
  // A leading day name, short or long, with its comma.
  if (DayNameIndex(text.substr(0, 3)) != 0) {
    // Puts a blank after a comma that lacks one, so that "Sun,06 Nov" becomes "Sun, 06 Nov" and
    // the cut below removes only the day name.
    if (text.size() >= 4 && text[3] == ',' && (text.size() < 5 || text[4] != ' ')) {
      text.insert(4, 1, ' ');
    }
    CutToken(text, " ");
    text = NkSys::TrimStart(text);
  }

  // Some servers separate the date's parts with dashes.
  const std::string::size_type dash = text.find('-');
  const std::string::size_type blank = text.find(' ');
  // A dash counts as the separator only when it comes after the first character and before the
  // first blank. "06-Nov-94 08:49:37" uses '-'; "06 Nov 1994" uses a blank.
  const std::string separator =
      dash != std::string::npos && dash >= 1 && blank != std::string::npos && dash < blank ? "-"
                                                                                          : " ";
  int day = 0;
  int month = 0;
  const auto read_day = [&] {
    day = NkSys::ParseIntDef(CutToken(text, separator), 1);
    text = NkSys::TrimStart(text);
  };
  const auto read_month = [&] {
    month = MonthIndex(CutToken(text, separator));
    text = NkSys::TrimStart(text);
  };
  std::string head = text;
  // The first part is peeked at on a copy: a month name there means month-then-day order, as in
  // "Nov  6 08:49:37 1994".
  if (MonthIndex(CutToken(head, separator)) != 0) {
    read_month();
    read_day();
  } else {
    read_day();
    read_month();
  }

  // The year, which some forms write after the time.
  std::string candidate = CutToken(text, " ");
  int year = NkSys::ParseIntDef(candidate, 1900);
  // When the first word is not a number, the year is taken from the rest and the word is put back
  // as the time text. In "08:49:37 1994" the year is 1994 and the time text is "08:49:37".
  if (year == 1900) {
    year = NkSys::ParseIntDef(text, 1900);
    text = candidate;
  }
  // Two-digit years below 80 become 20xx and 80 to 99 become 19xx, so "05" gives 2005 and "94"
  // gives 1994.
  if (year < 80) {
    year += 2000;
  } else if (year <= 99) {
    year += 1900;
  }
  TDateTime result = 0;
  // An unknown month name leaves month 0, and an impossible day fails too; both give no date.
  if (!NkSys::TryEncodeDate(year, month, day, result)) {
    return std::nullopt;
  }

  bool am = false;
  bool pm = false;
  // The text is cut just before the marker. 12 AM becomes hour 0, 1 PM becomes 13, and 12 PM stays
  // 12.
  if (const int at = SearchText("AM", text); at > 0) {
    text.resize(at - 1);
    am = true;
  }
  if (const int at = SearchText("PM", text); at > 0) {
    text.resize(at - 1);
    pm = true;
  }
  // Without a ':' no time is read, and the date stands at midnight.
  if (text.find(':') != std::string::npos) {
    std::string time = CutToken(text, " ");
    int hour = NkSys::ParseIntDef(CutToken(time, ":"), 0);
    const int minute = NkSys::ParseIntDef(CutToken(time, ":"), 0);
    const int second = NkSys::ParseIntDef(CutToken(time, " "), 0);
    text = NkSys::TrimStart(text);
    if (am && hour == 12) {
      hour = 0;
    } else if (pm && hour < 12) {
      hour += 12;
    }
    TDateTime time_of_day = 0;
    if (!NkSys::TryEncodeTime(hour, minute, second, 0, time_of_day)) {
      return std::nullopt;
    }
    result += time_of_day;
  }
  // Whatever follows, such as "GMT" or "+0100", is left in the text for the zone step.
  text = NkSys::TrimStart(text);
  return result;
}

}  // namespace

TDateTime ParseInternetDate(std::string& date_text) {
  const std::optional<TDateTime> result = ReadInternetDate(date_text);
  if (!result) {
    // On failure the text is cleared, so a caller finds no zone to read.
    date_text.clear();
    return 0;
  }
  return *result;
}

TDateTime ZoneOffsetFromText(const std::string& text) {
  // Only the first five characters of the trimmed text count: a sign and HHMM. "+0130" gives 1 h
  // 30 min as a day fraction, "-0500" gives the negative of 5 h, and "GMT" or "+1" give 0.
  const std::string zone = NkSys::TrimBoth(text).substr(0, 5);
  if (zone.size() < 5 || (zone[0] != '+' && zone[0] != '-')) {
    return 0;
  }
  for (std::size_t i = 1; i < 5; ++i) {
    if (zone[i] < '0' || zone[i] > '9') {
      return 0;
    }
  }
  const int hours = (zone[1] - '0') * 10 + (zone[2] - '0');
  const int minutes = (zone[3] - '0') * 10 + (zone[4] - '0');
  TDateTime offset = 0;
  // Hours of 24 or more fail to encode and give no offset.
  if (!NkSys::TryEncodeTime(hours, minutes, 0, 0, offset)) {
    return 0;
  }
  return zone[0] == '-' ? -offset : offset;
}

TDateTime LocalTimeFromHttpDate(const std::string& text) {
  if (text.empty()) {
    return 0;
  }
  std::string rest = text;
  const TDateTime date = ParseInternetDate(rest);
  const TDateTime offset = rest.size() >= 5 ? ZoneOffsetFromText(rest) : 0;
  // Subtracting the zone offset gives UTC, and UtcOffset turns that into local time. "… 10:00:00
  // +0200" is 08:00 UTC; with "GMT" the offset is 0.
  return date - offset + NkSys::UtcOffset();
}

#include "NkHeaderList.h"

#include <string_view>

#include "NkGlobal.h"
#include "NkSys.h"

namespace {

// Folding breaks lines with CR LF blank, after one of these characters.
constexpr char kFoldBreak[] = "\r\n ";
constexpr std::string::size_type kFoldBreakLength = sizeof(kFoldBreak) - 1;

bool IsFoldBreakChar(char c) { return c == '\t' || c == ' ' || c == ','; }

bool IsContinuation(const std::string& line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

// TrimBoth in place (characters with codes 0 to 32 at both ends).
void TrimInPlace(std::string& text) {
  std::string::size_type end = text.size();
  while (end > 0 && IsTrimmed(text[end - 1])) {
    --end;
  }
  text.resize(end);
  std::string::size_type start = 0;
  while (start < text.size() && IsTrimmed(text[start])) {
    ++start;
  }
  text.erase(0, start);
}

}  // namespace

std::string::size_type TNkHeaderList::NameLength(const std::string& line) const {
  const std::string marker = NkSys::TrimEnd(value_separator_);
  if (marker.empty()) {
    return std::string::npos;
  }
  return line.find(marker);
}

std::string TNkHeaderList::NameAt(int index) const {
  if (index < 0 || index >= Count()) {
    return {};
  }
  const std::string& line = Strings(index);
  const std::string::size_type length = NameLength(line);
  if (length == std::string::npos) {
    return {};
  }
  std::string name = line.substr(0, length);
  return case_sensitive_names_ ? name : NkSys::AsciiUpper(name);
}

std::string TNkHeaderList::ValueAt(int index) const {
  if (index < 0 || index >= Count()) {
    return {};
  }
  const std::string& line = Strings(index);
  // The value starts right after the name's end marker; a line without one
  // has the empty name, and its value starts at its second character.
  std::string::size_type start = NameLength(line);
  start = start == std::string::npos ? 1 : start + NkSys::TrimEnd(value_separator_).size();
  std::string value = start < line.size() ? line.substr(start) : std::string();
  if (join_continuations_) {
    for (int next = index + 1; next < Count() && IsContinuation(Strings(next)); ++next) {
      TrimInPlace(value);
      value += ' ';
      value += NkSys::TrimBoth(Strings(next));
    }
  }
  TrimInPlace(value);
  return value;
}

bool TNkHeaderList::NameMatches(const std::string& line, const std::string& name) const {
  std::string::size_type length = NameLength(line);
  if (length == std::string::npos) {
    length = 0;
  }
  return length == name.size() && SameTextLocale(std::string_view(line).substr(0, length), name);
}

int TNkHeaderList::IndexOfHeader(const std::string& name) const {
  for (int index = 0; index < Count(); ++index) {
    if (NameMatches(Strings(index), name)) {
      return index;
    }
  }
  return -1;
}

std::string TNkHeaderList::HeaderValue(const std::string& name) const {
  return ValueAt(IndexOfHeader(name));
}

void TNkHeaderList::StoreValue(const std::string& name, const std::string& value) {
  int index = IndexOfHeader(name);
  if (!value.empty()) {
    if (index < 0) {
      index = Add(std::string());
    }
    // Continuation lines of the old value go in every case: left behind,
    // they would be read as part of the new value.
    RemoveContinuations(index);
    if (fold_long_lines_) {
      FoldInto(name + value_separator_ + value, index);
    } else {
      Put(index, name + value_separator_ + value);
    }
  } else if (index >= 0) {
    // Removed with the header: left behind, they would join the line above.
    RemoveContinuations(index);
    Delete(index);
  }
}

void TNkHeaderList::CollectValues(const std::string& name, TStringList* target) const {
  if (target == nullptr) {
    return;
  }
  for (int index = 0; index < Count(); ++index) {
    if (NameMatches(Strings(index), name)) {
      target->Add(ValueAt(index));
    }
  }
}

void TNkHeaderList::RemoveContinuations(int index) {
  if (index < 0 || index >= Count()) {
    return;
  }
  while (index + 1 < Count() && IsContinuation(Strings(index + 1))) {
    Delete(index + 1);
  }
}

std::vector<std::string> TNkHeaderList::FoldText(const std::string& text) const {
  // Positions are 1-based: `pos` is the next character to read, `line_start`
  // the first character of the current output line, `break_pos` the last
  // place where a line may end (0: none yet).
  using Size = std::string::size_type;
  const Size length = text.size();
  const Size width = fold_width_ < 0 ? 0 : static_cast<Size>(fold_width_);
  std::string wrapped;
  Size column = 1;
  Size pos = 1;
  Size line_start = 1;
  Size break_pos = 0;
  bool in_quote = false;
  bool existing_break = false;
  while (pos <= length) {
    const char current = text[pos - 1];
    if (current == kFoldBreak[0]) {
      if (!in_quote) {
        existing_break = text.compare(pos - 1, kFoldBreakLength, kFoldBreak) == 0;
        if (existing_break) {
          pos += kFoldBreakLength - 1;
          break_pos = pos;
        }
      }
    } else if (IsFoldBreakChar(current)) {
      if (!in_quote) {
        break_pos = pos;
      }
    } else if (current == '"') {
      in_quote = !in_quote;
    }
    ++pos;
    ++column;
    if (!in_quote && (existing_break || (column > width && break_pos > line_start))) {
      wrapped.append(text, line_start - 1, break_pos - line_start + 1);
      if (current != '"') {
        while (pos <= length && (IsFoldBreakChar(text[pos - 1]) || text[pos - 1] == '\r' ||
                                 text[pos - 1] == '\n')) {
          ++pos;
        }
      }
      if (!existing_break && pos < length) {
        wrapped += kFoldBreak;
      }
      column = pos - break_pos;
      line_start = break_pos + 1;
      existing_break = false;
    }
  }
  if (line_start <= length) {
    wrapped.append(text, line_start - 1);
  }

  std::vector<std::string> lines;
  Size start = 0;
  while (start < wrapped.size()) {
    Size end = wrapped.find("\r\n", start);
    if (end == std::string::npos) {
      end = wrapped.size();
    }
    // A part that trims to nothing (a run of control characters between
    // two breaks) is left out: an empty line would end the header block.
    std::string line = NkSys::TrimEnd(wrapped.substr(start, end - start));
    if (!line.empty()) {
      lines.push_back(std::move(line));
    }
    start = end + 2;
  }
  return lines;
}

void TNkHeaderList::FoldInto(const std::string& text, int index) {
  std::vector<std::string> lines = FoldText(text);
  if (lines.empty()) {
    lines.emplace_back();
  }
  Put(index, std::move(lines.back()));
  for (auto line = lines.rbegin() + 1; line != lines.rend(); ++line) {
    Insert(index, std::move(*line));
  }
}

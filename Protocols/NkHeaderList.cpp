#include "NkHeaderList.h"

#include <cstdint>
#include <string_view>
#include <utility>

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

// TrimBoth in place (characters with codes 0 to 32 at both ends).
void TrimInPlace(std::string& text) {
  std::string::size_type end = text.size();
  while (end > 0 && NkSys::IsTrimmed(text[end - 1])) {
    --end;
  }
  text.resize(end);
  std::string::size_type start = 0;
  while (start < text.size() && NkSys::IsTrimmed(text[start])) {
    ++start;
  }
  text.erase(0, start);
}

}  // namespace

void TNkHeaderList::SetValueSeparator(std::string separator) {
  value_separator_ = std::move(separator);
  name_marker_ = NkSys::TrimEnd(value_separator_);
}

std::string::size_type TNkHeaderList::NameLength(const std::string& line) const {
  if (name_marker_.empty()) {
    return std::string::npos;
  }
  return line.find(name_marker_);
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
  start = start == std::string::npos ? 1 : start + name_marker_.size();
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

bool TNkHeaderList::NameMatches(const std::string& line, std::string_view name) const {
  // Most lines are told apart at once: the name's end marker must follow
  // right after as many characters as `name` has.
  if (!name.empty() && !name_marker_.empty()) {
    if (line.size() < name.size() + name_marker_.size()) {
      return false;
    }
    for (std::string::size_type i = 0; i < name_marker_.size(); ++i) {
      if (line[name.size() + i] != name_marker_[i]) {
        return false;
      }
    }
  }
  std::string::size_type length = NameLength(line);
  if (length == std::string::npos) {
    length = 0;
  }
  return length == name.size() && SameTextLocale(std::string_view(line).substr(0, length), name);
}

int TNkHeaderList::IndexOfHeader(std::string_view name) const {
  for (int index = 0; index < Count(); ++index) {
    if (NameMatches(Strings(index), name)) {
      return index;
    }
  }
  return -1;
}

std::string TNkHeaderList::HeaderValue(std::string_view name) const {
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
    std::string line;
    line.reserve(name.size() + value_separator_.size() + value.size());
    line.append(name).append(value_separator_).append(value);
    if (fold_long_lines_) {
      FoldInto(line, index);
    } else {
      Put(index, std::move(line));
    }
  } else if (index >= 0) {
    // Removed with the header: left behind, they would join the line above.
    RemoveContinuations(index);
    Delete(index);
  }
}

void TNkHeaderList::CollectValues(std::string_view name, TStringList* target) const {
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
  // Most header lines stay one line, only right-trimmed: a line breaks
  // only once it runs past the width, and only a CR begins an existing break.
  if (static_cast<int64_t>(text.size()) <= fold_width_ && text.find('\r') == std::string::npos) {
    std::string line = NkSys::TrimEnd(text);
    if (line.empty()) {
      return {};
    }
    return {std::move(line)};
  }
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

// The raw header block of one HTTP message: header lines in the order they
// arrived or will be sent, each "Name: value" or a continuation line (one
// that begins with a blank or a tab and belongs to the header line above).
// Values are read with continuation lines joined, and long values are folded
// into continuation lines when stored. Names match without regard to ASCII
// letter case. Not thread-safe: each list belongs to one request, response,
// client or authentication scheme and is used by one thread at a time.
// Not copyable; Assign copies the lines (and the string-list settings) only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "StringList.h"

class TNkHeaderList : public TStringList {
 public:
  TNkHeaderList() = default;

  // Put between name and value when a value is stored (default ": "); its
  // right-trimmed form (":") ends the name when a line is read.
  const std::string& ValueSeparator() const { return value_separator_; }
  void SetValueSeparator(std::string separator);
  // When false (the default), NameAt returns names upper-cased (ASCII).
  bool CaseSensitiveNames() const { return case_sensitive_names_; }
  void SetCaseSensitiveNames(bool value) { case_sensitive_names_ = value; }
  // When true (the default), ValueAt joins the continuation lines below a header line.
  bool JoinContinuations() const { return join_continuations_; }
  void SetJoinContinuations(bool value) { join_continuations_ = value; }
  // When true (the default), StoreValue folds a line longer than FoldWidth.
  bool FoldLongLines() const { return fold_long_lines_; }
  void SetFoldLongLines(bool value) { fold_long_lines_ = value; }
  // Column limit for folding (default 78).
  int FoldWidth() const { return fold_width_; }
  void SetFoldWidth(int width) { fold_width_ = width; }

  // The name of line `index`: the line cut before the first ":" (the
  // right-trimmed ValueSeparator), blanks before the colon kept, upper-cased
  // unless CaseSensitiveNames. Empty for a line without a colon and for an
  // index outside the list.
  std::string NameAt(int index) const;
  // The value of line `index`: the text after the colon, joined with the
  // continuation lines below it when JoinContinuations, trimmed. Empty for an
  // index outside the list.
  std::string ValueAt(int index) const;
  // The index of the first line whose name equals `name` (ASCII case
  // ignored); -1 if none.
  int IndexOfHeader(std::string_view name) const;
  // The value of the first header named `name`; empty when it is missing.
  std::string HeaderValue(std::string_view name) const;
  // Replaces the first header named `name` (with its continuation lines) by
  // name + ValueSeparator + value, folded when FoldLongLines; appends it when
  // missing; an empty `value` removes the header and its continuation lines.
  // Later lines with the same name stay.
  void StoreValue(const std::string& name, const std::string& value);
  // Appends the value of every header named `name` to `target`, in line
  // order; nothing when `target` is null.
  void CollectValues(std::string_view name, TStringList* target) const;
  // Deletes the lines right after `index` that begin with a blank or a tab.
  void RemoveContinuations(int index);

  // The lines `text` makes when wrapped at FoldWidth: breaks go after a
  // blank, tab or comma outside double quotes, an existing CR LF blank is
  // kept as a break, and every line after the first begins with a blank.
  // Each line is right-trimmed; a part that trims to nothing is left out.
  std::vector<std::string> FoldText(const std::string& text) const;
  // Replaces line `index` by the lines FoldText makes of `text`, in order.
  void FoldInto(const std::string& text, int index);

 private:
  // Length of the name part of `line` (the position of the name's end
  // marker), or npos when the line has none.
  std::string::size_type NameLength(const std::string& line) const;
  // Whether the name of `line` equals `name`, ASCII case ignored.
  bool NameMatches(const std::string& line, std::string_view name) const;

  std::string value_separator_ = ": ";
  std::string name_marker_ = ":";  // value_separator_ right-trimmed
  bool case_sensitive_names_ = false;
  bool join_continuations_ = true;
  bool fold_long_lines_ = true;
  int fold_width_ = 78;
};

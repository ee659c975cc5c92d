/*
 * Implements the reply records: TNkReply holds a code and text lines and keeps codes unique within
 * its collection, while TNkReplyRFC turns them into and out of numbered protocol lines. SetCode is
 * the one gate for codes, validating through the virtual IsValidCode and clearing the text, so
 * every setter that takes both a code and text sets the code first. FormattedReply fills the
 * scratch list that FormattedLines empties on each call.
 */
#include "NkReply.h"

#include "NkException.h"
#include "NkGlobal.h"
#include "NkResourceStrings.h"

namespace {

std::string JoinLines(const TStringList& lines) {
  std::string joined;
  for (int i = 0; i < lines.Count(); ++i) {
    if (i > 0) {
      joined += "\r\n";
    }
    joined += lines[i];
  }
  return joined;
}

}  // namespace

// ---- TNkReply ------------------------------------------------------------------------

TNkReply::TNkReply(TCollection* collection) : TCollectionItem(collection) {}

TNkReply::~TNkReply() = default;

void TNkReply::SetCode(const std::string& code) {
  // Returning before validation lets a reply keep its text when it is given its own code again;
  // any other code goes through Clear and loses the text.
  if (code == code_) {
    return;
  }
  ENkException::ThrowIfNot(IsValidCode(code), FormatEnglish(NkText::kReplyInvalidCode, {code}));
  if (TCollection* collection = Collection()) {
    for (int i = 0; i < collection->Count(); ++i) {
      const auto* other = dynamic_cast<const TNkReply*>(collection->Items(i));
      // Items that are not replies, and this reply itself, are skipped.
      ENkException::ThrowIf(other != nullptr && other != this && other->code_ == code,
                            NkText::kReplyCodeAlreadyExists + code);
    }
  }
  Clear();
  code_ = code;
}

int TNkReply::NumericCode() const { return NkSys::ParseIntDef(code_, 0); }

void TNkReply::SetNumericCode(int code) { SetCode(NkSys::IntText(code)); }

bool TNkReply::IsValidCode(const std::string& /*code*/) const { return true; }

void TNkReply::Clear() {
  text_.Clear();
  code_.clear();
}

bool TNkReply::IsLastLine(const std::string& /*line*/) const { return false; }

bool TNkReply::HasReply() const { return !code_.empty(); }

void TNkReply::AssignReply(int code, const std::string& text) {
  // The code comes first because SetCode clears the text.
  SetNumericCode(code);
  text_.SetText(text);
}

void TNkReply::AssignReply(const std::string& code, const TStringList& text) {
  SetCode(code);
  text_.Assign(text);
}

std::string TNkReply::DisplayName() const {
  if (text_.Count() > 0) {
    return code_ + " " + text_[0];
  }
  return code_;
}

void TNkReply::Assign(const TPersistent& source) {
  if (&source == this) {
    return;
  }
  if (const auto* other = dynamic_cast<const TNkReply*>(&source)) {
    AssignReply(other->code_, other->text_);
    return;
  }
  TCollectionItem::Assign(source);
}

TStringList& TNkReply::FormattedLines() {
  formatted_.Clear();
  return formatted_;
}

// ---- TNkReplyRFC ---------------------------------------------------------------------

TNkReplyRFC::TNkReplyRFC(TCollection* collection) : TNkReply(collection) {}

TNkReplyRFC::~TNkReplyRFC() = default;

bool TNkReplyRFC::IsValidCode(const std::string& code) const {
  if (NkSys::TrimBoth(code).empty()) {
    return true;
  }
  const int value = NkSys::ParseIntDef(code, 0);
  return value >= 100 && value <= 999;
}

const TStringList& TNkReplyRFC::FormattedReply() {
  TStringList& lines = FormattedLines();
  const int code = NumericCode();
  // Example: code 250 with text {"a","b"} gives "250-a" and "250 b"; without a positive code only
  // the text lines are copied.
  if (code < 1) {
    lines.AddStrings(Text());
  } else if (Text().Count() == 0) {
    lines.Add(NkSys::IntText(code));
  } else {
    const std::string code_text = NkSys::IntText(code);
    const int last = Text().Count() - 1;
    for (int i = 0; i <= last; ++i) {
      lines.Add(code_text + (i < last ? "-" : " ") + Text()[i]);
    }
  }
  return lines;
}

void TNkReplyRFC::SetFormattedReply(const TStringList& lines) {
  Clear();
  if (lines.Count() == 0) {
    return;
  }
  // Clear above empties code_, so SetCode here never takes its early return. For "250-first" the
  // code is "250" and the text line is "first"; a line of 4 characters or fewer adds an empty text
  // line.
  SetCode(NkSys::TrimBoth(lines[0].substr(0, 3)));
  for (int i = 0; i < lines.Count(); ++i) {
    Text().Add(lines[i].size() > 4 ? lines[i].substr(4) : std::string());
  }
}

bool TNkReplyRFC::IsLastLine(const std::string& line) const {
  return line.size() < 4 || line[3] == ' ';
}

void TNkReplyRFC::RaiseAsError() const {
  ENkReplyRFCError::Throw(NumericCode(), JoinLines(Text()));
}

bool TNkReplyRFC::HasReply() const { return NumericCode() >= 1 || Text().Count() > 0; }

void TNkReplyRFC::Assign(const TPersistent& source) {
  if (&source == this) {
    return;
  }
  if (const auto* other = dynamic_cast<const TNkReplyRFC*>(&source)) {
    const int code = other->NumericCode();
    // A code that does not parse as a number, or is below 1, becomes empty.
    AssignReply(code >= 1 ? NkSys::IntText(code) : std::string(), other->Text());
    return;
  }
  TNkReply::Assign(source);
}

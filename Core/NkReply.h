// Reply records of line-based command protocols: a code and the lines of
// text that came with it. TNkReply is the abstract record; TNkReplyRFC
// reads and writes the numbered form of RFC 959/821 replies ("250-first",
// "250 last"). A connection owns two of them (NkTCPConnection.h); they may
// also live in a collection, where codes are unique. Not thread-safe.
#pragma once

#include <string>

#include "Collection.h"
#include "StringList.h"

class TNkReply : public TCollectionItem {
 public:
  // Copying: Assign (TPersistent).
  explicit TNkReply(TCollection* collection = nullptr);
  ~TNkReply() override;

  // The code text; empty means no code. Setting the same value changes
  // nothing; a value IsValidCode refuses raises ENkException "Reply Code is
  // not valid: <value>"; a code another reply of the same collection holds
  // raises ENkException "Reply already exists for <value>". Otherwise the
  // reply is cleared and takes the code.
  const std::string& Code() const { return code_; }
  void SetCode(const std::string& code);
  // The code as a decimal number (0 when it is not one); set in decimal.
  int NumericCode() const;
  void SetNumericCode(int code);
  // The lines of text.
  TStringList& Text() { return text_; }
  const TStringList& Text() const { return text_; }

  // True when `code` may be stored; the base accepts every code.
  virtual bool IsValidCode(const std::string& code) const;
  // The reply as the lines of the protocol (a scratch list, rebuilt on
  // every call).
  virtual const TStringList& FormattedReply() = 0;
  // Takes a reply from the lines of the protocol.
  virtual void SetFormattedReply(const TStringList& lines) = 0;
  // Empties the code and the text.
  virtual void Clear();
  // True when `line` is the last line of a reply; the base: never.
  virtual bool IsLastLine(const std::string& line) const;
  // Raises the reply as an exception.
  virtual void RaiseAsError() const = 0;
  // True when something was received; the base: a code is set.
  virtual bool HasReply() const;
  // Sets the code, then the text (split into lines).
  virtual void AssignReply(int code, const std::string& text);
  virtual void AssignReply(const std::string& code, const TStringList& text);

  // The code, a blank and the first text line; the code alone without text.
  std::string DisplayName() const override;
  // From another reply: its code and text. EConvertError from other classes.
  void Assign(const TPersistent& source) override;

 protected:
  // The scratch list of FormattedReply, emptied.
  TStringList& FormattedLines();

 private:
  std::string code_;
  TStringList text_;
  TStringList formatted_;
};

class TNkReplyRFC : public TNkReply {
 public:
  explicit TNkReplyRFC(TCollection* collection = nullptr);
  ~TNkReplyRFC() override;

  // A number from 100 to 999, or a text that trims to nothing.
  bool IsValidCode(const std::string& code) const override;
  // "<code>-<line>" for every text line but the last, "<code> <line>" for
  // the last; the code alone without text; the text alone without a code.
  const TStringList& FormattedReply() override;
  // Code: the first 3 characters of the first line, trimmed; text: every
  // line from its 5th character on. No lines: no reply. Raises as SetCode.
  void SetFormattedReply(const TStringList& lines) override;
  // Shorter than 4 characters, or a blank as the 4th: the last line.
  bool IsLastLine(const std::string& line) const override;
  // ENkReplyRFCError with the numeric code and the text lines joined by CR LF.
  void RaiseAsError() const override;
  // A numeric code of 1 or more, or some text.
  bool HasReply() const override;

  // Between two RFC replies the code goes through its numeric value.
  void Assign(const TPersistent& source) override;
};

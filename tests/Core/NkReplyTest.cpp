/*
 * Exercises TNkReplyRFC, a protocol reply made of a code and lines of text. The tests cover which
 * codes it accepts, and how it reads and writes the multi-line "250-..."/"250 ..." form. They also
 * cover how it is raised as an exception and copied, and how codes stay unique among the replies
 * of one collection. Two helpers convert between std::vector<std::string> and TStringList so
 * expectations compare directly.
 */
#include "NkReply.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Exception.h"
#include "NkException.h"

namespace {

// The caller owns the returned list; the tests dereference the temporary in place.
std::unique_ptr<TStringList> Lines(const std::vector<std::string>& texts) {
  auto lines = std::make_unique<TStringList>();
  for (const std::string& text : texts) {
    lines->Add(text);
  }
  return lines;
}

std::vector<std::string> Texts(const TStringList& lines) {
  std::vector<std::string> texts;
  for (int i = 0; i < lines.Count(); ++i) {
    texts.push_back(lines[i]);
  }
  return texts;
}

TEST(NkReplyRFCTest, ValidCodes) {
  struct Case {
    std::string code;
    bool valid;
  };
  // Empty and blank codes are accepted as having no code. Otherwise three digits are expected:
  // "99" and "0" are too short, "1000" too long, "abc" not digits.
  const Case cases[] = {{"250", true}, {"100", true}, {"999", true}, {"", true},
                        {"  ", true},  {"99", false}, {"1000", false}, {"abc", false},
                        {"0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TNkReplyRFC reply;
    EXPECT_EQ(reply.IsValidCode(c.code), c.valid);
    if (c.valid) {
      reply.SetCode(c.code);
      EXPECT_EQ(reply.Code(), c.code);
    } else {
      try {
        reply.SetCode(c.code);
        ADD_FAILURE() << "an invalid code was stored";
      } catch (const ENkException& e) {
        // The refusal message ends with the rejected code itself.
        EXPECT_EQ(e.Message(), "Reply Code is not valid: " + c.code);
      }
    }
  }
}

TEST(NkReplyRFCTest, ANewCodeClearsTheTextTheSameCodeKeepsIt) {
  TNkReplyRFC reply;
  // The CRLF splits the text into two lines.
  reply.AssignReply(250, "first\r\nsecond");
  EXPECT_EQ(Texts(reply.Text()), (std::vector<std::string>{"first", "second"}));
  // Setting the code the reply already has keeps its text; the different code 251 below empties
  // it.
  reply.SetCode("250");
  EXPECT_EQ(reply.Text().Count(), 2);
  reply.SetNumericCode(251);
  EXPECT_EQ(reply.Code(), "251");
  EXPECT_EQ(reply.Text().Count(), 0);
}

TEST(NkReplyRFCTest, CodesAreUniqueWithinACollection) {
  // Replies made by this collection's factory see one another, so a second reply cannot take a
  // code the first holds.
  TCollection replies(NkItemFactory<TNkReplyRFC>());
  auto* first = static_cast<TNkReplyRFC*>(replies.Add());
  auto* second = static_cast<TNkReplyRFC*>(replies.Add());
  first->SetCode("250");
  try {
    second->SetCode("250");
    ADD_FAILURE() << "a duplicate code was stored";
  } catch (const ENkException& e) {
    EXPECT_EQ(e.Message(), "Reply already exists for 250");
  }
  second->SetCode("251");
  // A reply re-setting its own code is not a duplicate and must not throw.
  first->SetCode("250");  // its own code again: nothing
}

TEST(NkReplyRFCTest, FormattedReplyRoundTrip) {
  struct Case {
    std::vector<std::string> lines;
    std::string code;
    std::vector<std::string> text;
    std::vector<std::string> formatted;
  };
  // "CODE-text" lines continue and "CODE text" ends the reply. A bare "421" gives one empty text
  // line and is written back as "421 ". An empty list clears both the code and the "old" text set
  // before.
  const Case cases[] = {
      {{"250-one", "250-two", "250 three"},
       "250",
       {"one", "two", "three"},
       {"250-one", "250-two", "250 three"}},
      {{"220 ready"}, "220", {"ready"}, {"220 ready"}},
      {{"421"}, "421", {""}, {"421 "}},
      {{}, "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.lines));
    TNkReplyRFC reply;
    reply.AssignReply(999, "old");
    reply.SetFormattedReply(*Lines(c.lines));
    EXPECT_EQ(reply.Code(), c.code);
    EXPECT_EQ(Texts(reply.Text()), c.text);
    EXPECT_EQ(Texts(reply.FormattedReply()), c.formatted);
  }

  // With no text the formatted reply is the code alone; with no code it is the text lines alone.
  // Text by itself is enough for HasReply.
  TNkReplyRFC code_only;
  code_only.SetCode("200");
  EXPECT_EQ(Texts(code_only.FormattedReply()), std::vector<std::string>{"200"});
  TNkReplyRFC text_only;
  text_only.Text().Add("no code");
  EXPECT_EQ(Texts(text_only.FormattedReply()), std::vector<std::string>{"no code"});
  EXPECT_TRUE(text_only.HasReply());
  EXPECT_FALSE(TNkReplyRFC().HasReply());
}

TEST(NkReplyRFCTest, LastLines) {
  TNkReplyRFC reply;
  // A line ends the reply when nothing or a space follows the code; "-" or any other character
  // after it does not.
  EXPECT_TRUE(reply.IsLastLine("250 done"));
  EXPECT_TRUE(reply.IsLastLine("250"));
  EXPECT_TRUE(reply.IsLastLine(""));
  EXPECT_FALSE(reply.IsLastLine("250-more"));
  EXPECT_FALSE(reply.IsLastLine("250xmore"));
}

TEST(NkReplyRFCTest, RaiseAsErrorCarriesCodeAndText) {
  TNkReplyRFC reply;
  reply.AssignReply(550, "no such file\r\ntry again");
  try {
    reply.RaiseAsError();
    ADD_FAILURE() << "nothing raised";
  } catch (const ENkReplyRFCError& e) {
    EXPECT_EQ(e.ReplyCode(), 550);
    // The exception message keeps the text lines joined by CRLF.
    EXPECT_EQ(e.Message(), "no such file\r\ntry again");
  }
}

TEST(NkReplyRFCTest, DisplayNameAndAssign) {
  TNkReplyRFC reply;
  reply.AssignReply(" 250", *Lines({"ok", "more"}));
  // DisplayName joins the code as given, leading space kept, with the first text line.
  EXPECT_EQ(reply.DisplayName(), " 250 ok");
  TNkReplyRFC copy;
  copy.Assign(reply);
  // Assign copies through the numeric code, so " 250" comes back as "250".
  EXPECT_EQ(copy.Code(), "250") << "through the numeric code";
  EXPECT_EQ(Texts(copy.Text()), (std::vector<std::string>{"ok", "more"}));
  copy.Assign(copy);
  EXPECT_EQ(copy.Text().Count(), 2);
  TNkReplyRFC empty;
  copy.Assign(empty);
  EXPECT_EQ(copy.Code(), "");
  EXPECT_EQ(copy.DisplayName(), "");
  // A source that is not a reply is refused with EConvertError.
  EXPECT_THROW(copy.Assign(TStringList()), EConvertError);
}

}  // namespace

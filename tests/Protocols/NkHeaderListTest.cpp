/*
 * Tests a header list of raw text lines. The list reads names and values from "Name: value" lines,
 * finds headers without regard to case, and joins continuation lines. StoreValue writes values
 * back, folding long ones into continuation lines at a set width. Fill and LinesOf move lines
 * between vectors and the list, so tests can compare whole line sequences. FoldText is checked on
 * its own and also through StoreValue and FoldInto, which put its lines into the list.
 */
#include "NkHeaderList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NkTestSupport.h"

namespace {

// Copies the list's lines in order, so a failed vector comparison in gtest prints every line.
std::vector<std::string> LinesOf(const TStringList& list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list.Count(); ++i) {
    lines.push_back(list[i]);
  }
  return lines;
}

// Clears the list first, so each call leaves exactly the given lines. Returns the list so calls
// can be chained.
TNkHeaderList& Fill(TNkHeaderList& list, const std::vector<std::string>& lines) {
  list.Clear();
  for (const std::string& line : lines) {
    list.Add(line);
  }
  return list;
}

TEST(NkHeaderListTest, NameAndValueOfOneLine) {
  struct Case {
    std::string line;
    std::string name;
    std::string value;
  };
  // NameAt gives the text before the first colon in upper case, with its blanks kept. ValueAt
  // trims blanks and tabs from both ends of the text after that colon. A line without a colon has
  // an empty name, and its value skips one character, so "NoColon" gives "oColon".
  const Case cases[] = {
      {"Content-Type: text/html", "CONTENT-TYPE", "text/html"},
      {"X-Padded:   a  b \t", "X-PADDED", "a  b"},
      {"Host : example", "HOST ", "example"},  // the blank before the colon stays
      {"Empty:", "EMPTY", ""},
      {"Url: http://h:8/x", "URL", "http://h:8/x"},  // cut at the first colon only
      {":value", "", "value"},
      {"NoColon", "", "oColon"},  // no name: the value starts at the second character
      {"", "", ""},
  };
  TNkHeaderList list;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Fill(list, {c.line});
    EXPECT_EQ(list.NameAt(0), c.name);
    EXPECT_EQ(list.ValueAt(0), c.value);
  }
}

// With case-sensitive names, NameAt returns the name as written, but IndexOfHeader still ignores
// case. Indexes -1, 1 and 100 fall outside this one-line list and give empty text instead of
// failing.
TEST(NkHeaderListTest, NamesKeepTheirCaseWhenAskedAndIndexesOutsideGiveEmptyText) {
  TNkHeaderList list;
  Fill(list, {"Content-Type: text/html"});
  list.SetCaseSensitiveNames(true);
  EXPECT_EQ(list.NameAt(0), "Content-Type");
  EXPECT_EQ(list.IndexOfHeader("CONTENT-TYPE"), 0);  // matching ignores case anyway
  for (int index : {-1, 1, 100}) {
    EXPECT_EQ(list.NameAt(index), "");
    EXPECT_EQ(list.ValueAt(index), "");
  }
}

// Matching compares the whole name, so "Content" finds nothing. The blank in "Host :" makes the
// name "HOST ", which is found only when the query has the trailing blank. HeaderValue returns the
// first of several duplicates, while CollectValues appends every match in order.
TEST(NkHeaderListTest, LookupFindsTheFirstMatchIgnoringCase) {
  TNkHeaderList list;
  Fill(list, {"Content-Length: 10", "content-length: 20", "Host : x"});
  for (const char* name : {"Content-Length", "CONTENT-LENGTH", "content-length"}) {
    EXPECT_EQ(list.IndexOfHeader(name), 0) << name;
    EXPECT_EQ(list.HeaderValue(name), "10") << name;
  }
  EXPECT_EQ(list.IndexOfHeader("Host"), -1);
  EXPECT_EQ(list.IndexOfHeader("Host "), 2);
  EXPECT_EQ(list.IndexOfHeader("Content"), -1);
  EXPECT_EQ(list.HeaderValue("Missing"), "");

  TStringList values;
  list.CollectValues("CONTENT-length", &values);
  EXPECT_EQ(LinesOf(values), (std::vector<std::string>{"10", "20"}));
  list.CollectValues("Content-Length", nullptr);  // no target: nothing happens
}

// A line that starts with a blank or tab continues the header above it. Its value is trimmed and
// joined with one blank: "first ", "\t second" and "   third  " become "first second third". A
// continuation that trims to nothing adds nothing, so "Empty:" followed by " " and "\tonly" reads
// as "only". With joining off, only the first line counts.
TEST(NkHeaderListTest, ContinuationLinesJoinWithSingleBlanks) {
  TNkHeaderList list;
  Fill(list, {"X-Long: first ", "\t second", "   third  ", "Next: n"});
  EXPECT_EQ(list.HeaderValue("X-Long"), "first second third");
  EXPECT_EQ(list.HeaderValue("Next"), "n");
  TStringList values;
  list.CollectValues("X-Long", &values);
  EXPECT_EQ(LinesOf(values), (std::vector<std::string>{"first second third"}));

  list.SetJoinContinuations(false);
  EXPECT_EQ(list.HeaderValue("X-Long"), "first");

  list.SetJoinContinuations(true);
  Fill(list, {"Empty:", " ", "\tonly"});
  EXPECT_EQ(list.HeaderValue("Empty"), "only");
}

TEST(NkHeaderListTest, StoreValueReplacesAddsAndRemoves) {
  TNkHeaderList list;
  // StoreValue on an existing name rewrites the first match using the spelling passed in ("b:
  // new") and drops its continuation " 2b"; later duplicates stay. An unknown name is appended. An
  // empty value removes the header together with all its continuations, and does nothing when the
  // name is unknown. The separator set by SetValueSeparator is used both for writing and for
  // reading.
  Fill(list, {"A: 1", "B: 2", " 2b", "b: 3", "C: 4"});

  list.StoreValue("b", "new");  // first match replaced with its continuation; duplicate stays
  EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"A: 1", "b: new", "b: 3", "C: 4"}));

  list.StoreValue("D", "5");
  EXPECT_EQ(list[list.Count() - 1], "D: 5");

  list.StoreValue("Missing", "");
  EXPECT_EQ(list.Count(), 5);

  Fill(list, {"A: 1", "B: 2", " 2b", "\t2c", "C: 4"});
  list.StoreValue("B", "");
  EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"A: 1", "C: 4"}));

  list.SetValueSeparator("=");
  list.StoreValue("realm", "x");
  EXPECT_EQ(list[2], "realm=x");
  EXPECT_EQ(list.HeaderValue("REALM"), "x");
}

// With folding off a stored value is one line, and the continuation lines of
// the value it replaces or removes go with it (left behind they would join
// the new value, or the header line above).
TEST(NkHeaderListTest, StoreValueWithoutFoldingKeepsOneLineAndDropsOldContinuations) {
  TNkHeaderList list;
  list.SetFoldLongLines(false);
  Fill(list, {"A: 1", "B: old", " more", "C: 3"});
  list.StoreValue("B", "new");
  EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"A: 1", "B: new", "C: 3"}));
  EXPECT_EQ(list.HeaderValue("B"), "new");

  Fill(list, {"A: 1", "B: old", " more", "C: 3"});
  list.StoreValue("B", "");
  EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"A: 1", "C: 3"}));
  EXPECT_EQ(list.HeaderValue("A"), "1");

  // This value is 2,290 characters (ten 6-character words, ninety of 7 and two hundred of 8). With
  // folding off it still stays on one line, and its trailing blank is kept.
  std::string long_value;
  for (int i = 0; i < 300; ++i) {
    long_value += "word" + std::to_string(i) + " ";
  }
  list.StoreValue("Long", long_value);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list[2], "Long: " + long_value);
}

// At width 1024, "X: " plus 1010 'a' is 1013 characters, so adding a blank and 20 'b' passes the
// width and the break falls before the b's. Each new line starts with one blank, and blanks at the
// break collapse. A comma can also end a line. Text inside quotes is never split. An existing CRLF
// always splits the text, and the next line keeps whatever it starts with.
TEST(NkHeaderListTest, FoldTextAtWidth1024) {
  const std::string a1010(1010, 'a');
  const std::string a3000(3000, 'a');
  const std::string b20(20, 'b');
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"short", "X: a b, c", {"X: a b, c"}},
      {"break at the last blank", "X: " + a1010 + " " + b20, {"X: " + a1010, " " + b20}},
      {"blanks at the break collapse", "X: " + a1010 + "   " + b20, {"X: " + a1010, " " + b20}},
      {"break after a comma", "X: " + a1010 + "," + b20, {"X: " + a1010 + ",", " " + b20}},
      {"tab breaks too", "X: " + a1010 + "\t" + b20, {"X: " + a1010, " " + b20}},
      // Without a break inside the value the only place is after the colon.
      {"one long word", "X: " + a3000, {"X:", " " + a3000}},
      // No break inside a quote; after it the line ends at the text's end.
      {"quoted", "X: \"" + a1010 + " " + b20 + "\"", {"X: \"" + a1010 + " " + b20 + "\""}},
      {"existing break kept", "X: a\r\n b", {"X: a", " b"}},
      {"a lone line break is not a fold", "X: a\r\nb", {"X: a", "b"}},
      // An empty line would end the header block: a part that trims to
      // nothing is left out.
      {"control characters only", "X: " + a1010 + " " + std::string(1030, '\x01') + " " + b20,
       {"X: " + a1010, " " + b20}},
      {"existing break at the end", "X: a\r\n ", {"X: a"}},
      {"empty", "", {}},
  };
  // One list serves every case, because FoldText returns the folded lines and leaves the list
  // unchanged.
  TNkHeaderList list;
  list.SetFoldWidth(1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(list.FoldText(c.text), c.lines);
  }
}

TEST(NkHeaderListTest, FoldTextAroundTheWidth) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // At width 10, "X: aaaaa bb" has 11 characters and stays whole, while "X: aaaaaa bb" has 12 and
  // breaks before "bb". "X: aaaaaaa bb" instead breaks after the colon.
  const std::vector<Case> cases = {
      // A line breaks only once it runs two characters past the width.
      {"X: aaa bb", {"X: aaa bb"}},
      {"X: aaaa bb", {"X: aaaa bb"}},
      {"X: aaaaa bb", {"X: aaaaa bb"}},
      {"X: aaaaaa bb", {"X: aaaaaa", " bb"}},
      {"X: aaaaaaa bb", {"X:", " aaaaaaa bb"}},
      {"X: a b  ", {"X: a b"}},         // right-trimmed
      {"X: a\x01\x01", {"X: a"}},
      {"   ", {}},                        // trims to nothing
      {"X: a\r\n b", {"X: a", " b"}},    // a short text keeps its break
      {"X: a\nb", {"X: a\nb"}},          // a lone line feed is no break
      {"X: \"a b c d e\" f", {"X:", " \"a b c d e\" f"}},
  };
  TNkHeaderList list;
  list.SetFoldWidth(10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(list.FoldText(c.text), c.lines);
    // A case that starts with "X: " is also stored through StoreValue, which must produce the same
    // lines as FoldText.
    if (c.text.rfind("X: ", 0) == 0) {  // storing the value gives the same lines
      list.Clear();
      list.StoreValue("X", c.text.substr(3));
      EXPECT_EQ(LinesOf(list), c.lines);
    }
  }
}

// The value is tokens joined by single blanks until it reaches 3000 characters, so X-Long takes at
// least three lines between "Before" and "After". Each continuation starts with exactly one blank,
// followed by a non-blank, and fits in 1024 characters. Reading the header joins the lines back
// into the exact original value.
TEST(NkHeaderListTest, LongValuesFoldAndReadBack) {
  std::string value;
  for (int i = 0; value.size() < 3000; ++i) {
    value += (i == 0 ? "" : " ") + std::string("token") + std::to_string(i);
  }
  TNkHeaderList list;
  list.SetFoldWidth(1024);
  list.Add("Before: 1");
  list.StoreValue("X-Long", value);
  list.Add("After: 2");
  ASSERT_GT(list.Count(), 4);
  EXPECT_EQ(list[1].rfind("X-Long: token0 ", 0), 0u);
  for (int i = 2; i < list.Count() - 1; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i][0], ' ');
    EXPECT_NE(list[i][1], ' ');
    EXPECT_LE(list[i].size(), 1024u);
  }
  EXPECT_EQ(list.HeaderValue("X-Long"), value);
  EXPECT_EQ(list.HeaderValue("Before"), "1");
  EXPECT_EQ(list.HeaderValue("After"), "2");

  // Storing again replaces all the folded lines.
  list.StoreValue("X-Long", "short");
  EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"Before: 1", "X-Long: short", "After: 2"}));

  // 3000 'z' characters offer no break, so the value goes whole onto its own continuation line
  // after "X-Solid:" and reads back unchanged.
  const std::string solid(3000, 'z');
  list.StoreValue("X-Solid", solid);
  EXPECT_EQ(list.HeaderValue("X-Solid"), solid);
  EXPECT_EQ(list[list.Count() - 1], " " + solid);  // never split inside the value
}

TEST(NkHeaderListTest, DefaultWidthFoldsOrdinaryHeaders) {
  TNkHeaderList list;
  const std::string value =
      "text/html, application/xhtml+xml, application/xml;q=0.9, image/webp, */*;q=0.8";
  list.StoreValue("Accept", value);
  EXPECT_EQ(LinesOf(list),
            (std::vector<std::string>{
                "Accept: text/html, application/xhtml+xml, application/xml;q=0.9, image/webp,",
                " */*;q=0.8"}));
  EXPECT_EQ(list.HeaderValue("accept"), value);
}

// FoldInto replaces the line at the given index with the folded lines of the text and pushes later
// lines down. At width 10, "old" becomes three lines.
TEST(NkHeaderListTest, FoldIntoReplacesOneLineInPlace) {
  TNkHeaderList list;
  list.SetFoldWidth(10);
  Fill(list, {"A: 1", "old", "C: 3"});
  list.FoldInto("B: one two three four", 1);
  EXPECT_EQ(LinesOf(list),
            (std::vector<std::string>{"A: 1", "B: one", " two three", " four", "C: 3"}));
}

// Case mapping that follows the Turkish locale treats "i" differently, so these checks require
// names to upper-case and match as in ASCII. The test is skipped when the locale is missing.
TEST(NkHeaderListTest, NamesMatchUnderTheTurkishLocale) {
  nktest::ScopedLocale turkish(nktest::kTurkishLocale);
  if (!turkish.Available()) {
    GTEST_SKIP() << nktest::kTurkishLocale << " is not installed";
  }
  TNkHeaderList list;
  Fill(list, {"authorization: Basic x", "Content-Disposition: inline"});
  EXPECT_EQ(list.NameAt(0), "AUTHORIZATION");
  EXPECT_EQ(list.NameAt(1), "CONTENT-DISPOSITION");
  EXPECT_EQ(list.IndexOfHeader("AUTHORIZATION"), 0);
  EXPECT_EQ(list.HeaderValue("content-disposition"), "inline");
  list.StoreValue("AUTHORIZATION", "Basic y");
  EXPECT_EQ(list[0], "AUTHORIZATION: Basic y");
}

}  // namespace

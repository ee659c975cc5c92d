/*
 * Tests TStringList across several areas: splitting and joining text, name=value access, sorting
 * with its duplicate and case rules, bounds errors, object ownership, and copying between lists.
 * Entries reads a list back through operator[]. Fill adds lines one by one with Add, so a sorted
 * list places each line as it arrives. TCounted counts its live instances so the ownership tests
 * can see exactly when attached objects are freed.
 */
#include "StringList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Exception.h"
#include "NkTestSupport.h"

namespace {

using Lines = std::vector<std::string>;

Lines Entries(const TStringList& list) {
  Lines lines;
  for (int i = 0; i < list.Count(); ++i) {
    lines.push_back(list[i]);
  }
  return lines;
}

void Fill(TStringList& list, const Lines& lines) {
  for (const std::string& line : lines) {
    list.Add(line);
  }
}

// An attached object that counts live instances.
class TCounted : public TObject {
 public:
  TCounted() { ++live; }
  ~TCounted() override { --live; }
  static inline int live = 0;
};

TEST(StringListTest, SetTextSplitsAtEveryLineBreak) {
  // A break is CR LF, LF or a lone CR; a trailing break adds no empty entry, so "\r\n" is one
  // empty line and "" is none.
  struct Case {
    const char* text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\n", {"a"}},
      {"a\r", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb\rc\r\nd", {"a", "b", "c", "d"}},
      {"\r\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},    // LF then a lone CR: two breaks
      {"a\r\r\nb", {"a", "", "b"}},  // lone CR then CR LF
      {" x \t", {" x \t"}},
  };
  // Each case first puts "old" in the list, so an empty expectation also proves SetText replaces
  // instead of appending.
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(test.text)));
    TStringList list;
    list.Add("old");
    list.SetText(test.text);
    EXPECT_EQ(Entries(list), test.lines);
  }
  TStringList with_nul;
  // An embedded NUL is ordinary data; the explicit length 5 is needed to pass it in.
  with_nul.SetText(std::string("n\0l\nz", 5));
  EXPECT_EQ(Entries(with_nul), (Lines{std::string("n\0l", 3), "z"}));
}

TEST(StringListTest, TextEndsEveryLineWithCrLf) {
  TStringList list;
  EXPECT_EQ(list.Text(), "");
  Fill(list, {"a", "", "b"});
  // Every entry, the last included, ends in CR LF, and SetText drops the trailing break, so Text
  // and SetText round-trip.
  EXPECT_EQ(list.Text(), "a\r\n\r\nb\r\n");
  TStringList copy;
  copy.SetText(list.Text());
  EXPECT_EQ(Entries(copy), Entries(list));
}

TEST(StringListTest, NameValueAccess) {
  TStringList list;
  // Entries split at the first separator only, so k=v=w has name k and value v=w; an entry without
  // a separator has an empty name and value.
  Fill(list, {"Host=example", "empty=", "=novalue", "plain", "k=v=w"});
  struct Case {
    int index;
    const char* name;
    const char* value;
  } cases[] = {
      {0, "Host", "example"}, {1, "empty", ""}, {2, "", "novalue"}, {3, "", ""}, {4, "k", "v=w"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.index);
    EXPECT_EQ(list.Names(test.index), test.name);
    EXPECT_EQ(list.ValueFromIndex(test.index), test.value);
  }
  // Name lookup ignores case by default and compares whole names, so "Hos" does not match "Host".
  EXPECT_EQ(list.IndexOfName("HOST"), 0);
  EXPECT_EQ(list.Values("host"), "example");
  EXPECT_EQ(list.IndexOfName("plain"), -1);  // no separator: no name
  EXPECT_EQ(list.IndexOfName("Hos"), -1);
  EXPECT_EQ(list.Values("missing"), "");
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOfName("HOST"), -1);
}

TEST(StringListTest, SetValueReplacesAppendsAndDeletes) {
  TStringList list;
  Fill(list, {"a=1", "b=2"});
  // Replaces a=1 keeping the caller's spelling "A" and appends c=3 as new. An empty value deletes
  // b and does nothing for an absent name.
  list.SetValue("A", "one");
  list.SetValue("c", "3");
  list.SetValue("b", "");
  list.SetValue("missing", "");
  EXPECT_EQ(Entries(list), (Lines{"A=one", "c=3"}));

  TStringList colon;
  // The separator governs both how SetValue writes entries and how lookups split them.
  colon.SetNameValueSeparator(':');
  colon.SetValue("Content-Type", "text/html");
  EXPECT_EQ(colon[0], "Content-Type:text/html");
  EXPECT_EQ(colon.Values("content-type"), "text/html");
}

TEST(StringListTest, CaseFoldingIgnoresTheTurkishLocale) {
  nktest::ScopedLocale turkish(nktest::kTurkishLocale);
  // Without the locale the test still runs in the current one, unless peers are required.
  if (!turkish.Available() && nktest::PeersRequired()) {
    FAIL() << nktest::kTurkishLocale << " is not installed";
  }
  TStringList list;
  Fill(list, {"Authorization=Basic", "id=7"});
  EXPECT_EQ(list.IndexOf("AUTHORIZATION=BASIC"), 0);
  EXPECT_EQ(list.IndexOfName("AUTHORIZATION"), 0);
  EXPECT_EQ(list.Values("ID"), "7");
  TStringList sorted;
  sorted.SetSorted(true);
  Fill(sorted, {"i", "I", "H", "j"});
  EXPECT_EQ(Entries(sorted), (Lines{"H", "i", "j"}));  // "I" equals "i": ignored
}

TEST(StringListTest, SortedListsKeepOrderAndFindTheFirstEqual) {
  TStringList list;
  list.SetSorted(true);
  list.SetDuplicates(dupAccept);
  // The default comparison ignores case, so b and B are equal and B, arriving later, goes after b.
  Fill(list, {"b", "D", "a", "c", "B"});
  EXPECT_EQ(Entries(list), (Lines{"a", "b", "B", "c", "D"}));  // equal texts in arrival order
  int index = -1;
  // Find reports the first of equal entries: index 1 for b/B. On a miss it gives the insertion
  // index: 3 for "bb", 0 for "0", and 5 (past the end) for "z".
  EXPECT_TRUE(list.Find("B", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find("bb", index));
  EXPECT_EQ(index, 3);  // where it would go
  EXPECT_FALSE(list.Find("0", index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(list.Find("z", index));
  EXPECT_EQ(index, 5);
  EXPECT_EQ(list.IndexOf("d"), 4);
  EXPECT_EQ(list.IndexOf("e"), -1);

  list.SetCaseSensitive(true);  // re-sorts by byte value
  EXPECT_EQ(Entries(list), (Lines{"B", "D", "a", "b", "c"}));
  // Now case-sensitive, so "d" no longer matches "D".
  EXPECT_EQ(list.IndexOf("d"), -1);
}

TEST(StringListTest, DuplicatesRuleOfSortedLists) {
  // With x and y present, "Y" equals "y" when case is ignored. dupIgnore returns y's index 1
  // without adding, dupAccept inserts after it at 2, and dupError raises and leaves two entries.
  for (TDuplicates rule : {dupIgnore, dupAccept, dupError}) {
    SCOPED_TRACE(static_cast<int>(rule));
    TStringList list;
    list.SetSorted(true);
    list.SetDuplicates(rule);
    Fill(list, {"x", "y"});
    if (rule == dupError) {
      try {
        list.Add("Y");
        FAIL() << "no exception";
      } catch (const EStringListError& error) {
        EXPECT_EQ(error.Message(), "Duplicates not allowed");
      }
      EXPECT_EQ(list.Count(), 2);
    } else {
      EXPECT_EQ(list.Add("Y"), rule == dupIgnore ? 1 : 2);
      EXPECT_EQ(list.Count(), rule == dupIgnore ? 2 : 3);
    }
  }
  TStringList unsorted;  // the rule applies to sorted lists only
  unsorted.SetDuplicates(dupError);
  Fill(unsorted, {"x", "x"});
  EXPECT_EQ(unsorted.Count(), 2);
}

TEST(StringListTest, PositionalChangesRefusedOnSortedLists) {
  TStringList list;
  Fill(list, {"b", "a=0"});
  // Turning on sorting re-sorts the existing entries.
  list.SetSorted(true);
  EXPECT_EQ(Entries(list), (Lines{"a=0", "b"}));
  // Every change that places an entry by index is refused while the list is sorted.
  for (auto change : std::vector<std::function<void()>>{
           [&] { list.Insert(0, "z"); }, [&] { list.Put(0, "z"); },
           [&] { list.Exchange(0, 1); }, [&] { list.Move(0, 1); }}) {
    try {
      change();
      FAIL() << "no exception";
    } catch (const EStringListError& error) {
      EXPECT_EQ(error.Message(), "Operation not allowed on sorted list");
    }
  }
  list.SetValue("a", "x");  // a sorted list re-places the changed entry
  EXPECT_EQ(Entries(list), (Lines{"a=x", "b"}));
  // A new name is placed by sort order, here at the end.
  list.SetValue("c", "1");
  EXPECT_EQ(Entries(list), (Lines{"a=x", "b", "c=1"}));
  list.SetSorted(false);
  list.Insert(0, "z");
  EXPECT_EQ(list[0], "z");
}

TEST(StringListTest, IndexOutsideRaisesStringListError) {
  TStringList list;
  Fill(list, {"a", "b", "c"});
  // With three entries, Insert accepts 3 as the end, so 4 is its first refused index; Move checks
  // its target as well.
  struct Case {
    const char* what;
    std::function<void()> call;
    int index;
  } cases[] = {
      {"Strings", [&] { list.Strings(3); }, 3},
      {"operator[]", [&] { list[-1]; }, -1},
      {"Put", [&] { list.Put(5, "x"); }, 5},
      {"Objects", [&] { list.Objects(3); }, 3},
      {"Delete", [&] { list.Delete(-2); }, -2},
      {"Insert", [&] { list.Insert(4, "x"); }, 4},
      {"Names", [&] { list.Names(3); }, 3},
      {"Move", [&] { list.Move(0, 3); }, 3},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    try {
      test.call();
      FAIL() << "no exception";
    } catch (const EStringListError& error) {
      EXPECT_EQ(error.Message(), "List index out of bounds (" + std::to_string(test.index) + ")");
    }
  }
  // None of the refused calls changed the list.
  EXPECT_EQ(Entries(list), (Lines{"a", "b", "c"}));
}

TEST(StringListTest, EditingUnsortedLists) {
  TStringList list;
  Fill(list, {"a", "b", "c", "d"});
  // Trace: inserting at Count appends, giving a b c d e; then b c d e, B c d e, e c d B, and
  // Move(0,2) lifts e out and sets it at 2, giving c d e B.
  list.Insert(4, "e");
  list.Delete(0);
  list.Put(0, "B");
  list.Exchange(0, 3);
  list.Move(0, 2);
  EXPECT_EQ(Entries(list), (Lines{"c", "d", "e", "B"}));
  // IndexOf ignores case on unsorted lists too, finding "B" for "b".
  EXPECT_EQ(list.IndexOf("b"), 3);
  list.Clear();
  EXPECT_TRUE(list.IsEmpty());
}

TEST(StringListTest, OwnedObjectsAreFreedExactlyOnce) {
  {
    TStringList list;
    list.SetOwnsObjects(true);
    list.AddObject("a", new TCounted);
    list.AddObject("b", new TCounted);
    list.AddObject("c", new TCounted);
    list.AddObject("d", new TCounted);
    list.Delete(0);
    EXPECT_EQ(TCounted::live, 3);
    TObject* same = list.Objects(0);
    // Putting back the object already held must not free it.
    list.PutObject(0, same);  // the same object stays
    // Replacing with a new object frees the old one, so the count stays at 3.
    list.PutObject(0, new TCounted);
    EXPECT_EQ(TCounted::live, 3);
    EXPECT_EQ(list.IndexOfObject(same), -1);
    list.Clear();
    EXPECT_EQ(TCounted::live, 0);
    list.InsertObject(0, "e", new TCounted);
    // SetText clears the list first, which frees e's object.
    list.SetText("replaced");
    EXPECT_EQ(TCounted::live, 0);
    // Freed by the list's destructor, which the check after the scope confirms.
    list.AddObject("left for the destructor", new TCounted);
  }
  EXPECT_EQ(TCounted::live, 0);

  TCounted kept;
  {
    TStringList list;  // not owning: objects stay alive
    list.AddObject("k", &kept);
    EXPECT_EQ(list.IndexOfObject(&kept), 0);
    // Deleting from a non-owning list leaves the object alive.
    list.Delete(0);
  }
  EXPECT_EQ(TCounted::live, 1);
}

TEST(StringListTest, AssignAndAddStringsCopy) {
  TCounted object;
  TStringList source;
  source.SetSorted(true);
  source.SetDuplicates(dupError);
  source.SetCaseSensitive(true);
  source.SetNameValueSeparator(':');
  source.AddObject("b:2", &object);
  source.Add("a:1");

  TStringList copy;
  copy.Add("old");
  // Assign replaces "old" and copies the entries and objects along with the sort, duplicate, case
  // and separator settings.
  copy.Assign(source);
  EXPECT_EQ(Entries(copy), (Lines{"a:1", "b:2"}));
  EXPECT_EQ(copy.Objects(1), &object);
  EXPECT_TRUE(copy.Sorted());
  EXPECT_EQ(copy.Duplicates(), dupError);
  EXPECT_TRUE(copy.CaseSensitive());
  // Finds "2" only because the ':' separator was copied too.
  EXPECT_EQ(copy.Values("b"), "2");
  // Self-assignment keeps both entries.
  copy.Assign(copy);
  EXPECT_EQ(copy.Count(), 2);

  // A list that owns its objects does not take the source's: it would free
  // them a second time.
  TStringList owning;
  owning.SetOwnsObjects(true);
  owning.AddStrings(source);
  // Index 1 is b:2; the owning list did not take its object.
  EXPECT_EQ(owning.Objects(1), nullptr);
  owning.Assign(source);
  EXPECT_EQ(owning.IndexOfObject(&object), -1);

  TStringList plain;
  plain.Add("x");
  plain.AddStrings(source);
  // Adding a list to itself appends one copy of the three entries present before the call.
  plain.AddStrings(plain);
  EXPECT_EQ(Entries(plain), (Lines{"x", "a:1", "b:2", "x", "a:1", "b:2"}));
  // A non-owning list keeps the source's object pointer; index 2 is b:2.
  EXPECT_EQ(plain.Objects(2), &object);
}

}  // namespace

/*
 * Exercises the table that maps file extensions to MIME types. It is kept as two parallel lists,
 * where index i of Extensions() pairs with index i of TypeNames(). A table is filled from a
 * built-in list, a system types file, caller lines or the OnFillTable event, and TypeForFile fills
 * an empty table on first use before looking up the lowered extension. Most tests pass false to
 * the constructor, which leaves the table empty until AddType, LoadFromLines, FillIfEmpty or a
 * lookup fills it. Duplicates, case, malformed lines, concurrency and the Turkish locale are
 * checked on top.
 */
#include "NkGlobalProtocols.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "NkException.h"
#include "NkTestSupport.h"

namespace {

// Every test that counts entries depends on this number, so it must change whenever the built-in
// list gains or loses a distinct extension.
constexpr int kBuiltInCount = 134;  // 136 lines, two of them repeats

// A table of the built-in types only.
class BuiltInTable : public TNkMimeTable {
 public:
  // Turning off the system file before FillIfEmpty leaves only the built-in list, so counts and
  // types do not depend on the machine's mime.types.
  BuiltInTable() : TNkMimeTable(false) {
    SetLoadFromSystem(false);
    FillIfEmpty();
  }
};

// Looks the extension up directly in the parallel lists rather than through TypeForFile, so no
// filling or default type can hide a missing entry.
std::string TypeOf(const TNkMimeTable& table, const std::string& extension) {
  const int index = table.Extensions().IndexOf(extension);
  return index < 0 ? "(missing)" : table.TypeNames()[index];
}

void ExpectAddTypeFails(TNkMimeTable& table, const std::string& extension, const std::string& type,
                        const std::string& message) {
  SCOPED_TRACE(extension + "=" + type);
  // The FAIL only runs when AddType returns normally; an exception of another type escapes and
  // fails the test as well.
  try {
    table.AddType(extension, type);
    FAIL() << "expected ENkException";
  } catch (const ENkException& caught) {
    EXPECT_EQ(caught.ClassName(), "ENkException");
    EXPECT_EQ(caught.Message(), message);
  }
}

TEST(NkMimeTableTest, BuiltInListInOrderWithTheEarlierLineWinning) {
  BuiltInTable table;
  // Both lists must stay the same length, since TypeOf reads the type at the index found among the
  // extensions.
  ASSERT_EQ(table.Extensions().Count(), kBuiltInCount);
  ASSERT_EQ(table.TypeNames().Count(), kBuiltInCount);
  EXPECT_EQ(table.Extensions()[0], ".aiff");
  EXPECT_EQ(table.TypeNames()[0], "audio/x-aiff");
  EXPECT_EQ(table.Extensions()[kBuiltInCount - 1], ".sgml");
  // A repeated built-in extension is stored once, so everything after the repeat shifts down by
  // one; the ".xbm" lookup below shows the first type given for it is the one kept.
  EXPECT_EQ(table.Extensions()[37], ".xpm");  // line 39: line 38 repeats ".xbm"
  EXPECT_EQ(TypeOf(table, ".xbm"), "image/xbm");
  EXPECT_EQ(TypeOf(table, ".xml"), "text/xml");
  EXPECT_EQ(TypeOf(table, ".mjf"), "audio/x-vnd.audioexplosion.mjuicemediafile");
  EXPECT_EQ(TypeOf(table, ".shtml"), "server-parsed-html");
  // This built-in PNG type is what SystemTypesReplaceBuiltInOnes expects to see replaced.
  EXPECT_EQ(TypeOf(table, ".png"), "image/x-png");
}

TEST(NkMimeTableTest, TypeForFile) {
  BuiltInTable table;
  struct Case {
    std::string file_name;
    std::string type;
  };
  // Only the part after the last dot of the name counts, and it is matched case-insensitively, so
  // "archive.tar.gz" gives ".gz". Dots in directory names are ignored. A name with no extension,
  // an unknown one or an empty one after a trailing dot gives application/octet-stream.
  const Case cases[] = {
      {"index.HTML", "text/html"},
      {"/var/www/site/INDEX.Htm", "text/html"},
      {"archive.tar.gz", "application/x-gzip"},
      {"photo.jpeg", "image/jpeg"},
      {"README", "application/octet-stream"},
      {"file.unknownext", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    EXPECT_EQ(table.TypeForFile(c.file_name), c.type);
  }
}

TEST(NkMimeTableTest, AddTypeLowersAndChecks) {
  TNkMimeTable table(false);
  // A missing leading dot is added and both strings are lowered, so "TXT2" becomes ".txt2" and
  // "Text/Plain" becomes "text/plain".
  table.AddType("TXT2", "Text/Plain");
  table.AddType(".Conf", "text/x-conf");
  EXPECT_EQ(table.Extensions()[0], ".txt2");
  EXPECT_EQ(table.TypeNames()[0], "text/plain");
  EXPECT_EQ(table.TypeForFile("a.CONF"), "text/x-conf");
  // Empty values are refused, and duplicates are detected after normalising, so ".TXT2" and "conf"
  // both collide with stored entries.
  ExpectAddTypeFails(table, "", "text/plain", "Extension is empty");
  ExpectAddTypeFails(table, ".x", "", "Mimetype is empty");
  ExpectAddTypeFails(table, ".TXT2", "text/other", "Extension already exits");
  ExpectAddTypeFails(table, "conf", "text/other", "Extension already exits");
  // The failed calls leave the table at its two entries.
  EXPECT_EQ(table.Extensions().Count(), 2);
}

TEST(NkMimeTableTest, LoadFromLinesReplacesTheTableAndSkipsRepeats) {
  TNkMimeTable table(false);
  table.AddType(".old", "x/old");
  TStringList lines;
  // Lines with nothing before the separator, or with no separator at all, are skipped. Extensions
  // are normalised as in AddType, and the first line for an extension wins, so ".A" after ".a" and
  // ".b" after "b" are dropped.
  for (const char* line : {"=x/empty-extension", "no separator", ".a=A/B", ".A=c/d", "b=e/f",
                           ".b=g/h", ".c=x/y=z"}) {
    lines.Add(line);
  }
  // Loading clears the earlier contents first, which is why ".old" is gone afterwards.
  table.LoadFromLines(lines);
  ASSERT_EQ(table.Extensions().Count(), 3);
  EXPECT_EQ(TypeOf(table, ".a"), "a/b");
  EXPECT_EQ(TypeOf(table, ".b"), "e/f");
  // Only the first separator splits a line, so "x/y=z" is kept whole as the type.
  EXPECT_EQ(TypeOf(table, ".c"), "x/y=z");
  EXPECT_EQ(TypeOf(table, ".old"), "(missing)");

  TStringList colon_lines;
  colon_lines.Add(".k:kind/of");
  // The optional second argument picks the separator character.
  table.LoadFromLines(colon_lines, ':');
  EXPECT_EQ(table.TypeForFile("x.k"), "kind/of");

  TStringList empty_type;
  empty_type.Add(".e=");
  // An empty type is not skipped like a malformed line; it raises the same error that AddType
  // gives.
  try {
    table.LoadFromLines(empty_type);
    FAIL() << "expected ENkException";
  } catch (const ENkException& caught) {
    EXPECT_EQ(caught.Message(), "Mimetype is empty");
  }
}

TEST(NkMimeTableTest, SystemTypesReplaceBuiltInOnes) {
  nktest::TempDir dir;
  const std::string path = dir.File("mime.types");
  // Uses the system file format: a type, then blank-separated extensions without dots. Text after
  // "#" and blank lines are ignored, the trailing carriage return is dropped, and types and
  // extensions are lowered.
  nktest::WriteFile(path,
                    "# comment line png\n"
                    "\n"
                    "image/png\t\t\tpng\n"
                    "application/x-new newext other # gif is only in the comment\n"
                    "IMAGE/Foo FOO\r\n"
                    "text/no-extensions\n"
                    "text/later xml\n"
                    "text/last-wins twice\n"
                    "text/last-wins2 twice\n");
  TNkMimeTable table(false);
  table.SetSystemTypesFile(path);
  table.FillIfEmpty();
  // Four extensions are new: "newext", "other", "foo" and "twice". "png" and "xml" already exist,
  // and "gif" appears only in a comment.
  EXPECT_EQ(table.Extensions().Count(), kBuiltInCount + 4);
  // A system entry overwrites the type at the built-in index instead of appending, so the built-in
  // order is kept.
  EXPECT_EQ(table.Extensions().IndexOf(".png"), 19);  // replaced in place
  EXPECT_EQ(table.TypeForFile("a.png"), "image/png");
  EXPECT_EQ(table.TypeForFile("a.gif"), "image/gif");
  EXPECT_EQ(table.TypeForFile("a.newext"), "application/x-new");
  EXPECT_EQ(table.TypeForFile("a.other"), "application/x-new");
  EXPECT_EQ(table.TypeForFile("a.foo"), "image/foo");
  EXPECT_EQ(table.TypeForFile("a.xml"), "text/later");
  // Within the system file a later line for an extension replaces the earlier one, the opposite of
  // LoadFromLines, where the first line wins.
  EXPECT_EQ(table.TypeForFile("a.twice"), "text/last-wins2");
  EXPECT_EQ(table.Extensions().IndexOf(".comment"), -1);

  // A changed file is read again by the next table.
  nktest::WriteFile(path, "image/png-changed png\n");
  TNkMimeTable changed(false);
  changed.SetSystemTypesFile(path);
  changed.FillIfEmpty();
  EXPECT_EQ(changed.TypeForFile("a.png"), "image/png-changed");
  EXPECT_EQ(changed.Extensions().Count(), kBuiltInCount);

  TNkMimeTable missing(false);
  missing.SetSystemTypesFile(dir.File("absent"));
  // A missing file raises nothing; the table keeps the built-in list alone, with the built-in PNG
  // type.
  missing.FillIfEmpty();
  EXPECT_EQ(missing.Extensions().Count(), kBuiltInCount);
  EXPECT_EQ(missing.TypeForFile("a.png"), "image/x-png");
}

TEST(NkMimeTableTest, DefaultTableReadsTheSystemFile) {
  TNkMimeTable table;
  // The default constructor turns system loading on and points it at /etc/mime.types.
  EXPECT_TRUE(table.LoadFromSystem());
  EXPECT_EQ(table.SystemTypesFile(), "/etc/mime.types");
  // The expectations below only hold where the machine's file lists image/png, so other machines
  // skip instead of failing.
  if (nktest::ReadFile("/etc/mime.types").find("image/png") == std::string::npos) {
    GTEST_SKIP() << "/etc/mime.types has no image/png";
  }
  EXPECT_EQ(table.TypeForFile("x.png"), "image/png");
  EXPECT_EQ(table.TypeForFile("x.html"), "text/html");
  EXPECT_GT(table.Extensions().Count(), kBuiltInCount);
}

TEST(NkMimeTableTest, FillTableEventReplacesTheDefaultFilling) {
  int calls = 0;
  TNkMimeTable table(false);
  // With a handler set, FillIfEmpty calls it instead of loading built-in or system types, so the
  // table holds only what the handler adds.
  table.OnFillTable = [&](TNkMimeTable* ASender) {
    ++calls;
    // The emptiness check keeps repeated calls from adding ".mine" a second time, which AddType
    // would refuse with an exception.
    if (ASender->Extensions().IsEmpty()) {
      ASender->AddType(".mine", "x/mine");
    }
  };
  table.FillIfEmpty();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(table.TypeForFile("a.mine"), "x/mine");
  EXPECT_EQ(calls, 1);
  // A miss asks the event again, even with a filled table.
  EXPECT_EQ(table.TypeForFile("a.html"), "application/octet-stream");
  EXPECT_EQ(calls, 2);
  // The second call found the table filled and added nothing.
  EXPECT_EQ(table.Extensions().Count(), 1);
}

// Worker threads of the HTTP server look types up at the same time; the
// first of them fills an empty table while the others wait.
TEST(NkMimeTableTest, ConcurrentLookupsFillAnEmptyTableOnce) {
  // No thread fills the table beforehand, so the first lookups race to fill it; the test requires
  // that every lookup sees a complete table.
  TNkMimeTable table(false);
  table.SetLoadFromSystem(false);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // Eight threads each make 50 rounds of two lookups, 800 in all. The unknown extension
        // misses every time, and the count check afterwards shows that misses add no entries.
        if (table.TypeForFile("page.html") != "text/html" ||
            table.TypeForFile("x.unknown") != "application/octet-stream") {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(table.Extensions().Count(), kBuiltInCount);
}

TEST(NkMimeTableTest, ExtensionsLowerUnderTheTurkishLocale) {
  // Under this locale, locale-aware lowering turns "I" into a dotless i, so these checks show that
  // extensions and types are lowered as plain ASCII.
  nktest::ScopedLocale turkish(nktest::kTurkishLocale);
  if (!turkish.Available()) {
    GTEST_SKIP() << nktest::kTurkishLocale << " is not installed";
  }
  BuiltInTable table;
  EXPECT_EQ(table.TypeForFile("IMAGE.TIF"), "image/x-tiff");
  EXPECT_EQ(table.TypeForFile("INDEX.HTML"), "text/html");
  // AddType appends, so the new entry lands at index kBuiltInCount, right after the built-ins.
  table.AddType(".WIKI", "TEXT/X-WIKI");
  EXPECT_EQ(table.Extensions()[kBuiltInCount], ".wiki");
  EXPECT_EQ(table.TypeNames()[kBuiltInCount], "text/x-wiki");
}

}  // namespace

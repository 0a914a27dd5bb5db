/*
 * Runs a bookmark manager against real files in a scratch directory and checks both the tree in
 * memory and the exact bytes on disk. A mark may be set before the file has been read. It then
 * waits in a pending list, and the next save reads the file, applies the mark and writes the whole
 * tree back. Lines are tab-separated, and leading tabs give the nesting, which the helpers flatten
 * into word and depth pairs for comparison. A fixed clock makes written times predictable, and an
 * injected rewrite fault shows what survives a failed save.
 */
#include "history/Bookmarkman.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../commonLib/scratch.h"
#include "commonLib/prgcommon.h"
#include "commonLib/regprofile.h"
#include "history/Saferewrite.h"

namespace {

// Shows up in written files as 20240102030405, and as the time of bookmarks whose time field is
// missing or invalid.
constexpr std::int64_t kNow = 1704164645;  // 2024-01-02 03:04:05 UTC
std::int64_t FixedClock() { return kNow; }

// Ends each line with CR LF, the last one too, so a comparison with the file also catches a
// missing final line break.
std::string FileBytes(const std::vector<std::u16string>& lines) {
  std::u16string text;
  for (const auto& l : lines) text += l + u"\r\n";
  return Utf16File(text);
}

// The scratch directory must be declared before the path, because members are initialised in
// declaration order and the path is built from it. Only the config directory is created. The
// bookmark file does not exist until a test or a save writes it.
class BookmarkTest : public ::testing::Test {
 protected:
  BookmarkTest() : path(s.Path("config/Bookmark.txt")) {
    std::filesystem::create_directories(s.Path("config"));
    man.SetClock(&FixedClock);
    man.SetBookmarkPath(PathFromNative(path));
  }
  TScratch s;
  std::string path;
  TBookmarkMan man;
};

// Words of the tree, depth-first, with their depth.
void Walk(const TBookmarkItems* items, int depth, std::vector<std::pair<std::u16string, int>>& out) {
  // A null list ends the recursion, so the child pointer of a leaf can be passed on unchecked.
  if (!items) return;
  for (const auto& i : *items) {
    out.emplace_back(i->word, depth);
    Walk(i->children.get(), depth + 1, out);
  }
}

std::vector<std::pair<std::u16string, int>> Tree(const TBookmarkMan& m) {
  std::vector<std::pair<std::u16string, int>> out;
  Walk(m.TopLevel(), 0, out);
  return out;
}

}  // namespace

TEST_F(BookmarkTest, MarkingAWordWithoutBookmarksWritesOneAtTheNextSave) {
  EXPECT_FALSE(man.SaveBookmarks());  // nothing changed
  man.MarkWord(u"/src/a.c", 5, 2, u"int parse(void);", u"parse", true);
  EXPECT_TRUE(man.Changed());
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(man.SaveBookmarks());
  EXPECT_FALSE(man.Changed());
  EXPECT_TRUE(man.Pending().IsEmpty());
  // The fields are path, line, column, title, text, word, time, flags and comment. Title and
  // comment are empty here, which leaves two tabs before the text and one at the end. Flag 32 is
  // the mark.
  EXPECT_EQ(TScratch::Read(path), FileBytes({u"/src/a.c\t5\t2\t\tint parse(void);\tparse\t20240102030405\t32\t"}));

  // The same word on another hit adds nothing; another spelling does.
  man.MarkWord(u"/src/b.c", 9, 0, u"parse();", u"parse", true);
  ASSERT_TRUE(man.SaveBookmarks());
  EXPECT_EQ(man.TopLevel()->Count(), 1u);
  // The comparison is case-sensitive. The file has been read by now, so the new bookmark is in the
  // tree at once, before any save.
  man.MarkWord(u"/src/b.c", 9, 0, u"Parse();", u"Parse", true);
  EXPECT_EQ(man.TopLevel()->Count(), 2u);
  EXPECT_EQ((*man.TopLevel())[1]->word, u"Parse");

  // Clearing a mark of a word nobody has changes nothing.
  ASSERT_TRUE(man.SaveBookmarks());
  man.MarkWord(u"x", 0, 0, u"", u"nobody", false);
  EXPECT_FALSE(man.Changed());
}

TEST_F(BookmarkTest, MarkingReachesEveryBookmarkOfTheWordAtAnyDepth) {
  // The mark is one bit among the flags and the others must survive: 4 becomes 36 when marked and
  // 4 again when cleared. The bookmark of another word keeps its 32 throughout. Since the word is
  // found in the file, no line for path z is added.
  TScratch::Write(path, FileBytes({u"a\t1\t1\t\t\tparse\t0\t0\t", u"\tb\t2\t2\t\t\tparse\t0\t4\t",
                                   u"\t\tc\t3\t3\t\t\tother\t0\t32\t", u"d\t4\t4\t\t\tparse\t0\t32\t"}));
  man.MarkWord(u"z", 0, 0, u"", u"parse", true);
  ASSERT_TRUE(man.SaveBookmarks());
  EXPECT_EQ(TScratch::Read(path), FileBytes({u"a\t1\t1\t\t\tparse\t0\t32\t", u"\tb\t2\t2\t\t\tparse\t0\t36\t",
                                             u"\t\tc\t3\t3\t\t\tother\t0\t32\t", u"d\t4\t4\t\t\tparse\t0\t32\t"}));
  man.MarkWord(u"z", 0, 0, u"", u"parse", false);
  ASSERT_TRUE(man.SaveBookmarks());
  EXPECT_EQ(TScratch::Read(path), FileBytes({u"a\t1\t1\t\t\tparse\t0\t0\t", u"\tb\t2\t2\t\t\tparse\t0\t4\t",
                                             u"\t\tc\t3\t3\t\t\tother\t0\t32\t", u"d\t4\t4\t\t\tparse\t0\t0\t"}));
}

TEST_F(BookmarkTest, TheTreeReadsByDepthAndWritesBackTheSameLines) {
  // These lines cover two children under one parent, a step back of one level and of two, line and
  // column -1, a leap day, and flags with all 32 bits set.
  const std::vector<std::u16string> lines{
      u"p1\t1\t2\tt\tx\tw1\t20240102030405\t32\tnote",
      u"\tp2\t3\t4\t\t\tw2\t19991231235959\t0\t",
      u"\t\tp3\t5\t6\t\t\tw3\t0\t7\t",
      u"\tp4\t-1\t-1\t\t\tw4\t20000229000000\t4294967295\ta\\nb",
      u"p5\t0\t0\t\t\tw5\t0\t0\t",
  };
  TScratch::Write(path, FileBytes(lines));
  ASSERT_TRUE(man.LoadBookmarks());
  using T = std::vector<std::pair<std::u16string, int>>;
  EXPECT_EQ(Tree(man), (T{{u"w1", 0}, {u"w2", 1}, {u"w3", 2}, {u"w4", 1}, {u"w5", 0}}));
  const TBookmarkItem& first = *(*man.TopLevel())[0];
  EXPECT_EQ(first.path, u"p1");
  EXPECT_EQ(first.line, 1);
  EXPECT_EQ(first.column, 2);
  EXPECT_EQ(first.title, u"t");
  EXPECT_EQ(first.text, u"x");
  EXPECT_EQ(first.time, 1704164645);
  EXPECT_EQ(first.comment, u"note");
  const TBookmarkItem& fourth = *(*first.children)[1];
  EXPECT_EQ(fourth.line, -1);
  EXPECT_EQ(fourth.flags, 4294967295u & ~kBookmarkEscaped);  // the top bit is the escape marker
  EXPECT_EQ(fourth.comment, u"a\nb");
  EXPECT_EQ(fourth.time, 951782400);

  // Every line as it was, except that the escape marker bit never stays set
  // on a line without escapes.
  man.MarkWord(u"", 0, 0, u"", u"w5", true);
  man.MarkWord(u"", 0, 0, u"", u"w5", false);
  ASSERT_TRUE(man.SaveBookmarks());
  std::vector<std::u16string> expected = lines;
  // 4294967295 without its top bit is 2147483647. The line feed in the comment is still written as
  // \n, because comments are escaped without the marker bit.
  expected[3] = u"\tp4\t-1\t-1\t\t\tw4\t20000229000000\t2147483647\ta\\nb";
  EXPECT_EQ(TScratch::Read(path), FileBytes(expected));
}

// A nested first line has no parent and is dropped. A jump of two tabs goes down only one level,
// so B lands at depth 1. Stepping back is relative to the line before: C has one tab less than B
// and lands one level above it, at 0, despite its own tab. Lines holding nothing but tabs are
// skipped.
TEST_F(BookmarkTest, DepthRules) {
  struct Case {
    const char* name;
    std::vector<std::u16string> lines;
    std::vector<std::pair<std::u16string, int>> tree;
  } cases[] = {
      {"first line nested", {u"\ta\t0\t0\t\t\tA\t0\t0\t", u"b\t0\t0\t\t\tB\t0\t0\t"}, {{u"B", 0}}},
      {"gap", {u"a\t\t\t\t\tA", u"\t\tb\t\t\t\t\tB", u"\tc\t\t\t\t\tC"}, {{u"A", 0}, {u"B", 1}, {u"C", 0}}},
      {"back two", {u"a\t\t\t\t\tA", u"\tb\t\t\t\t\tB", u"\t\tc\t\t\t\t\tC", u"d\t\t\t\t\tD"},
       {{u"A", 0}, {u"B", 1}, {u"C", 2}, {u"D", 0}}},
      {"blank lines", {u"", u"\t\t", u"a\t\t\t\t\tA", u"\t"}, {{u"A", 0}}},
      {"nothing", {u"", u"\t"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new manager for each case, so that no tree or pending mark carries over from the case
    // before.
    TBookmarkMan m;
    m.SetClock(&FixedClock);
    m.SetBookmarkPath(PathFromNative(path));
    TScratch::Write(path, FileBytes(c.lines));
    ASSERT_TRUE(m.LoadBookmarks());
    EXPECT_EQ(Tree(m), c.tree);
  }
}

TEST_F(BookmarkTest, MissingAndBadFields) {
  // The lines match top[0] to top[8] in order. An absent or empty number reads as -1, digits are
  // taken up to the first other character, so 12abc gives 12, and a field without digits gives 0.
  // Dates may stop after the day or after the minutes.
  TScratch::Write(path, FileBytes({u"only path", u"p\t12abc\tx\ttitle", u"p\t\t\t\t\tw\t2024", u"p\t\t\t\t\tw\t20240229",
                                   u"p\t\t\t\t\tw\t202402291230", u"p\t\t\t\t\tw\t20230229", u"p\t\t\t\t\tw\t2024010124000",
                                   u"p\t\t\t\t\tw\tabcdefgh", u"p\t1\t1\t\t\tw\t20240101235960\t12x"}));
  ASSERT_TRUE(man.LoadBookmarks());
  const TBookmarkItems& top = *man.TopLevel();
  ASSERT_EQ(top.Count(), 9u);
  EXPECT_EQ(top[0]->path, u"only path");
  EXPECT_EQ(top[0]->line, -1);
  EXPECT_EQ(top[0]->column, -1);
  EXPECT_EQ(top[0]->time, kNow);  // no time field: the time of reading
  EXPECT_EQ(top[1]->line, 12);
  EXPECT_EQ(top[1]->column, 0);   // no digits
  EXPECT_EQ(top[1]->title, u"title");
  EXPECT_EQ(top[2]->line, -1);
  EXPECT_EQ(top[2]->time, 0);  // shorter than eight characters
  EXPECT_EQ(top[3]->time, 1709164800);  // 2024-02-29 midnight UTC
  EXPECT_EQ(top[4]->time, 1709164800 + 12 * 3600 + 30 * 60);
  EXPECT_EQ(top[5]->time, kNow);  // no such day
  EXPECT_EQ(top[6]->time, kNow);  // hour 24
  EXPECT_EQ(top[7]->time, kNow);
  EXPECT_EQ(top[8]->time, kNow);  // second 60
  EXPECT_EQ(top[8]->flags, 12u);
}

TEST_F(BookmarkTest, TextsWithTabsAndLineBreaksSurvive) {
  // The first bookmark holds real tabs and line breaks, which would split its line if written raw,
  // and also a literal backslash followed by n, which must not come back as a line feed. The
  // second has only literal backslashes and needs no escaping.
  man.AddBookmark(u"/a\tb", 1, 2, u"\tif (x)\r\n\t\treturn \\t;", u"w\\n", true);
  man.AddBookmark(u"C:\\new\\table.txt", 3, 4, u"printf(\"\\n\");", u"plain", true);
  ASSERT_TRUE(man.SaveBookmarks());
  const std::string bytes = TScratch::Read(path);
  // The plain one is written as it is, as older versions wrote it.
  EXPECT_NE(bytes.find(Utf16File(u"C:\\new\\table.txt\t3\t4\t\tprintf(\"\\n\");\tplain\t").substr(2)),
            std::string::npos);

  // A second manager has to take the texts from the file, not from memory.
  TBookmarkMan back;
  back.SetBookmarkPath(PathFromNative(path));
  ASSERT_TRUE(back.LoadBookmarks());
  const TBookmarkItems& top = *back.TopLevel();
  ASSERT_EQ(top.Count(), 2u);
  EXPECT_EQ(top[0]->path, u"/a\tb");
  EXPECT_EQ(top[0]->text, u"\tif (x)\r\n\t\treturn \\t;");
  EXPECT_EQ(top[0]->word, u"w\\n");
  // The escape marker is a matter of the file only and is gone from the flags after reading.
  EXPECT_EQ(top[0]->flags, kBookmarkMark);
  EXPECT_EQ(top[1]->path, u"C:\\new\\table.txt");
  EXPECT_EQ(top[1]->text, u"printf(\"\\n\");");

  // A file of an older version with backslashes reads as it stands.
  TScratch::Write(path, FileBytes({u"C:\\temp\\new.txt\t1\t1\t\tx \\t y\t\\\\w\t0\t32\t"}));
  // Flags 32 lack the escape marker, so \t and \n in path and text stay two characters each.
  TBookmarkMan old;
  old.SetBookmarkPath(PathFromNative(path));
  ASSERT_TRUE(old.LoadBookmarks());
  EXPECT_EQ((*old.TopLevel())[0]->path, u"C:\\temp\\new.txt");
  EXPECT_EQ((*old.TopLevel())[0]->text, u"x \\t y");
  EXPECT_EQ((*old.TopLevel())[0]->word, u"\\\\w");
}

TEST_F(BookmarkTest, CommentsKeepTheirLineFeeds) {
  // In a comment \n turns into a line feed even without the marker bit, while an unknown sequence
  // such as \x is left alone.
  TScratch::Write(path, FileBytes({u"p\t1\t1\t\t\tw\t0\t0\ta\\nb\\x"}));
  ASSERT_TRUE(man.LoadBookmarks());
  EXPECT_EQ((*man.TopLevel())[0]->comment, u"a\nb\\x");
  // Clearing a mark that is not set still counts as a change when the word exists, which is what
  // makes the save below write the file.
  man.MarkWord(u"", 0, 0, u"", u"w", false);
  ASSERT_TRUE(man.SaveBookmarks());
  EXPECT_EQ(TScratch::Read(path), FileBytes({u"p\t1\t1\t\t\tw\t0\t0\ta\\nb\\x"}));
}

TEST_F(BookmarkTest, AnUnreadableFileKeepsMarksPendingUntilItCanBeRead) {
  // A directory in place of the file makes reading fail without looking like a missing file, which
  // would count as an empty list.
  std::filesystem::create_directories(path);  // exists, cannot be read as a file
  EXPECT_FALSE(man.LoadBookmarks());
  man.MarkWord(u"a.c", 1, 0, u"t", u"w1", true);
  man.MarkWord(u"a.c", 2, 0, u"t", u"w2", true);
  EXPECT_EQ(man.Pending().Count(), 2u);
  EXPECT_FALSE(man.SaveBookmarks());
  EXPECT_TRUE(man.Changed());

  std::filesystem::remove(path);
  TScratch::Write(path, FileBytes({u"f\t0\t0\t\t\tw0\t0\t0\t"}));
  // This save reads the file first and then applies the waiting marks in the order they were made,
  // so w1 and w2 follow the w0 already there.
  ASSERT_TRUE(man.SaveBookmarks());
  EXPECT_TRUE(man.Pending().IsEmpty());
  using T = std::vector<std::pair<std::u16string, int>>;
  EXPECT_EQ(Tree(man), (T{{u"w0", 0}, {u"w1", 0}, {u"w2", 0}}));
  TBookmarkMan back;
  back.SetBookmarkPath(PathFromNative(path));
  ASSERT_TRUE(back.LoadBookmarks());
  EXPECT_EQ(Tree(back), (T{{u"w0", 0}, {u"w1", 0}, {u"w2", 0}}));
}

TEST_F(BookmarkTest, AFailedSaveKeepsTheFileAndTheChange) {
  const std::string original = FileBytes({u"f\t0\t0\t\t\tw0\t0\t0\t"});
  TScratch::Write(path, original);
  man.MarkWord(u"a.c", 1, 0, u"t", u"w1", true);
  // The fault is set through a free function and outlives the fixture. The destructor resets it
  // however the test is left, so later tests do not inherit it.
  struct Restore {
    ~Restore() { SetRewriteFaultForTesting(TRewriteFault::None); }
  } restore;
  // Whichever step fails, the old bytes stay, no temporary file is left behind and the change
  // remains to be saved, so the same mark reaches the file once the fault is lifted.
  for (TRewriteFault fault : {TRewriteFault::Create, TRewriteFault::Write, TRewriteFault::Rename}) {
    SetRewriteFaultForTesting(fault);
    EXPECT_FALSE(man.SaveBookmarks());
    EXPECT_TRUE(man.Changed());
    EXPECT_EQ(TScratch::Read(path), original);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  }
  SetRewriteFaultForTesting(TRewriteFault::None);
  ASSERT_TRUE(man.SaveBookmarks());
  EXPECT_EQ(TScratch::Read(path), FileBytes({u"f\t0\t0\t\t\tw0\t0\t0\t", u"a.c\t1\t0\t\tt\tw1\t20240102030405\t32\t"}));
}

TEST_F(BookmarkTest, NestingDeeperThanTheLimitStaysAtTheDeepestLevel) {
  std::u16string text;
  // Line d starts with d tabs, so each line asks to be a child of the one before, down to depth
  // 1999.
  for (int d = 0; d < 2000; ++d) text += std::u16string(static_cast<std::size_t>(d), u'\t') + u"p\t0\t0\t\t\tw\t0\t0\t\r\n";
  TScratch::Write(path, Utf16File(text));
  ASSERT_TRUE(man.LoadBookmarks());
  const auto tree = Tree(man);
  ASSERT_EQ(tree.size(), 2000u);
  // No bookmark is lost: those beyond the limit become siblings at the deepest level.
  EXPECT_EQ(tree.back().second, static_cast<int>(TBookmarkMan::kMaxDepth));
  man.MarkWord(u"", 0, 0, u"", u"w", true);
  EXPECT_TRUE(man.SaveBookmarks());
}

TEST_F(BookmarkTest, WithoutAFileNothingIsWritten) {
  // No path is set, so the mark can only wait. The failed save must not drop it.
  TBookmarkMan m;
  m.MarkWord(u"a.c", 1, 0, u"t", u"w", true);
  EXPECT_FALSE(m.SaveBookmarks());
  EXPECT_TRUE(m.Changed());
  EXPECT_EQ(m.Pending().Count(), 1u);
}

TEST_F(BookmarkTest, TheFileNameComesFromTheSettings) {
  TRegProfile profile(s.Path("config/sifter.ini"));
  // Only the part from the last slash on is compared, as the directory depends on the environment.
  EXPECT_EQ(PathToNative(BookmarkFilePath(profile)).substr(PathToNative(BookmarkFilePath(profile)).rfind('/')),
            "/Bookmark.txt");
  profile.WriteString(u"Bookmark", u"BookmarkName", u"/elsewhere/marks.txt");
  // A full path in the settings is used as it is.
  EXPECT_EQ(BookmarkFilePath(profile), u"/elsewhere/marks.txt");
}

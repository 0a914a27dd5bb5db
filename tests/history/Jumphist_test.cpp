#include "history/Jumphist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../commonLib/scratch.h"
#include "commonLib/prgcommon.h"

namespace {

constexpr std::int64_t kTime = 1704164645;  // 2024-01-02 03:04:05 UTC

std::string HistoryBytes(const std::vector<std::u16string>& lines) {
  std::u16string text;
  for (const auto& l : lines) text += l + u"\r\n";
  return Utf16File(text);
}

class JumpTest : public ::testing::Test {
 protected:
  JumpTest() : path(s.Path("config/JumpHistory.txt")) { std::filesystem::create_directories(s.Path("config")); }
  TScratch s;
  std::string path;
};

}  // namespace

TEST_F(JumpTest, AJumpReachesTheFileAtTheFlush) {
  TJumpHistory h(PathFromNative(path));
  EXPECT_EQ(h.JumpHistoryPath(), PathFromNative(path));
  h.RecordJump(u"a.txt", 11, 4, u"foo", kTime);
  EXPECT_EQ(TScratch::Read(path), "");
  ASSERT_TRUE(h.FlushJumpHistory());
  EXPECT_EQ(TScratch::Read(path), HistoryBytes({u"a.txt\t11\t4\tfoo\t20240102030405"}));

  // The clock's own time is UTC in the same form.
  h.RecordJump(u"b.txt", 0, 0, u"bar");
  ASSERT_TRUE(h.FlushJumpHistory());
  TWordHistory words;
  ASSERT_TRUE(h.ReadJumps(words, kWordsByRecency));
  ASSERT_EQ(words.Count(), 2u);
  const std::u16string second = words[1]->word;
  ASSERT_EQ(second.rfind(u"b.txt\t0\t0\tbar\t", 0), 0u);
  EXPECT_EQ(second.size(), 14u + 14u);
}

TEST_F(JumpTest, TheIndexIsBuiltOnceAndFollowsNewJumpsAtOnce) {
  TScratch::Write(path, HistoryBytes({u"a.txt\t3\t0\tp\t20240101000000", u"", u"no tab here",
                                      u"b.txt\t12x\t0\tp\t20240101000000", u"a.txt\t7\t1\tq\t20240101000000",
                                      u"c.txt\tjunk"}));
  TJumpHistory h(PathFromNative(path));
  EXPECT_EQ(h.Hilite(), nullptr);
  EXPECT_TRUE(h.IsJumped(u"a.txt", 3));
  ASSERT_NE(h.Hilite(), nullptr);
  EXPECT_TRUE(h.IsJumped(u"a.txt", 7));
  EXPECT_FALSE(h.IsJumped(u"a.txt", 4));
  EXPECT_FALSE(h.IsJumped(u"A.txt", 3));   // paths compare exactly
  EXPECT_TRUE(h.IsJumped(u"b.txt", 12));   // the digits before junk
  EXPECT_TRUE(h.IsJumped(u"c.txt", 0));    // no digits: line 0
  const auto* a = h.Hilite()->ItemsOf(u"a.txt");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->size(), 2u);
  // Entry numbers count every non-empty line, the one without a TAB too.
  EXPECT_EQ((*a)[0].entry, 0);
  EXPECT_EQ((*a)[1].entry, 3);
  EXPECT_EQ(h.Hilite()->EntryCount(), 5);

  // With the index built, a new jump shows before any flush.
  h.RecordJump(u"d.txt", 11, 0, u"foo", kTime);
  EXPECT_TRUE(h.IsJumped(u"d.txt", 11));
  EXPECT_EQ(h.Hilite()->ItemsOf(u"d.txt")->front().entry, 5);
  EXPECT_EQ(h.Hilite()->EntryCount(), 6);

  // Without an index, a jump shows only once it is in the file: the index
  // built before the flush lacks it, one built after has it.
  TJumpHistory fresh(PathFromNative(path));
  fresh.RecordJump(u"e.txt", 1, 0, u"x", kTime);
  EXPECT_FALSE(fresh.IsJumped(u"e.txt", 1));
  ASSERT_TRUE(fresh.FlushJumpHistory());
  TJumpHistory later(PathFromNative(path));
  EXPECT_TRUE(later.IsJumped(u"e.txt", 1));
}

TEST_F(JumpTest, DamagedFilesGiveWhatCanBeRead) {
  struct Case {
    std::string bytes;
    const char16_t* path;
    std::int32_t line;
  } cases[] = {
      {std::string("\xFF\xFE" "a\0\t\0" "5\0\n\0" "b", 11), u"a", 5},     // half a unit at the end
      {"x.txt\t99999999999\t0\n", u"x.txt", 2147483647},                      // ANSI, number too big
      {std::string("\0\x01\t7\xFF\xFE\x1A\r\n", 9), u"\x01", 7},            // binary: 0 and 0x1A dropped
      {"\xEF\xBB\xBF\xE6\x97\xA5\t3\n\xE6", u"\u65E5", 3},                    // UTF-8, cut at the end
      {std::string(1 << 20, 'z') + "\t1\n", nullptr, 0},                       // a line of a megabyte
  };
  for (const Case& c : cases) {
    TScratch::Write(path, c.bytes);
    TJumpHistory h(PathFromNative(path));
    if (c.path) {
      EXPECT_TRUE(h.IsJumped(c.path, c.line)) << c.bytes.size();
    } else {
      EXPECT_TRUE(h.IsJumped(std::u16string(1 << 20, u'z'), 1));
    }
  }
}

TEST_F(JumpTest, DeletingJumpsDropsTheIndex) {
  const std::u16string one = TJumpHistory::FormatEntry(u"a.txt", 1, 0, u"p", kTime);
  const std::u16string two = TJumpHistory::FormatEntry(u"a.txt", 2, 0, u"p", kTime);
  TScratch::Write(path, HistoryBytes({one, two, one}));
  TJumpHistory h(PathFromNative(path));
  EXPECT_TRUE(h.IsJumped(u"a.txt", 1));
  ASSERT_TRUE(h.DeleteJumps({one}));
  EXPECT_EQ(h.Hilite(), nullptr);
  EXPECT_EQ(TScratch::Read(path), HistoryBytes({two}));
  EXPECT_FALSE(h.IsJumped(u"a.txt", 1));
  EXPECT_TRUE(h.IsJumped(u"a.txt", 2));
}

TEST_F(JumpTest, AMissingFileGivesAnEmptyIndex) {
  TJumpHistory h(PathFromNative(s.Path("config/none.txt")));
  EXPECT_FALSE(h.IsJumped(u"a.txt", 0));
  ASSERT_NE(h.Hilite(), nullptr);
  EXPECT_EQ(h.Hilite()->EntryCount(), 0);
  h.RecordJump(u"a.txt", 0, 0, u"p", kTime);
  EXPECT_TRUE(h.IsJumped(u"a.txt", 0));
}

// A Linux file name may hold a TAB or a line feed: such an entry is escaped
// (as bookmarks are) and marked, so it stays one entry with its own fields;
// other entries, and files written before, read as they always did.
TEST_F(JumpTest, PathsWithTabsAndLineBreaksStayOneEntry) {
  const std::u16string odd = u"dir/a\tb\nc\\t.txt";
  const std::u16string pattern = u"p\tq\\n";
  {
    TJumpHistory h(PathFromNative(path));
    h.RecordJump(odd, 5, 2, pattern, kTime);
    h.RecordJump(u"C:\\tmp\\new.txt", 1, 0, u"x", kTime);  // no mark: written as it stands
    ASSERT_TRUE(h.FlushJumpHistory());
  }
  EXPECT_EQ(TScratch::Read(path), HistoryBytes({u"dir/a\\tb\\nc\\\\t.txt\t5\t2\tp\\tq\\\\n\t20240102030405\t\\",
                                                u"C:\\tmp\\new.txt\t1\t0\tx\t20240102030405"}));
  TJumpHistory h(PathFromNative(path));
  EXPECT_TRUE(h.IsJumped(odd, 5));
  EXPECT_TRUE(h.IsJumped(u"C:\\tmp\\new.txt", 1));
  EXPECT_FALSE(h.IsJumped(u"dir/a", 5));
  TWordHistory words;
  ASSERT_TRUE(h.ReadJumps(words, kWordsByRecency));
  ASSERT_EQ(words.Count(), 2u);
  const TJumpEntry e = TJumpHistory::ParseEntry(words[0]->word);
  EXPECT_EQ(std::u16string(e.path), odd);
  EXPECT_EQ(e.line, 5);
  EXPECT_EQ(e.column, 2);
  EXPECT_EQ(std::u16string(e.pattern), pattern);
  EXPECT_EQ(std::u16string(e.time), u"20240102030405");
  const TJumpEntry plain = TJumpHistory::ParseEntry(words[1]->word);
  EXPECT_EQ(std::u16string(plain.path), u"C:\\tmp\\new.txt");  // backslashes of an unmarked entry stay
  const TJumpEntry bare = TJumpHistory::ParseEntry(u"no tab here");
  EXPECT_EQ(std::u16string(bare.path), u"no tab here");
  EXPECT_EQ(bare.line, -1);
  // Deleting the escaped entry by its text removes exactly it.
  ASSERT_TRUE(h.DeleteJumps({words[0]->word}));
  EXPECT_FALSE(h.IsJumped(odd, 5));
  EXPECT_TRUE(h.IsJumped(u"C:\\tmp\\new.txt", 1));
}

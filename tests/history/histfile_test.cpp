/*
 * Runs history queues and files against real files in a scratch folder. Entries wait in a queue in
 * memory until a flush appends them as UTF-16LE lines, converting or trimming the file first where
 * needed; loads, word lists and deletions read the file back. The registry hands out the queue or
 * file for a name and can flush its queues together. Results are checked on raw bytes, and the
 * inode number tells an append in place from a replaced file. The rewrite fault is set globally,
 * so a test that sets it must also clear it.
 */
#include "history/histfile.h"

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

std::vector<std::u16string> Items(const TStringList& list) {
  std::vector<std::u16string> out;
  for (const auto& s : list) out.push_back(*s);
  return out;
}

// The file's lines as UTF-16LE with the mark and CR LF after each line.
std::string HistoryBytes(const std::vector<std::u16string>& lines) {
  std::u16string text;
  for (const auto& l : lines) text += l + u"\r\n";
  return Utf16File(text);
}

// Replacing a file by renaming another over it changes this number, while writing into the
// existing file keeps it. A path that cannot be examined gives 0.
ino_t Inode(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Because lstat does not follow links, even a dangling symbolic link counts as existing.
bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

class HistoryTest : public ::testing::Test {
 protected:
  HistoryTest() : folder(s.Path("config")), reg(nullptr, folder) { std::filesystem::create_directories(folder); }
  std::string File(const std::string& name) const { return folder + "/" + name + ".txt"; }

  // The order of these members matters: folder is built from s, and reg from folder, so each must
  // be declared after the one it uses.
  TScratch s;
  std::string folder;
  THistoryRegistry reg;
};

}  // namespace

TEST_F(HistoryTest, RepeatsAreQueuedOnceAndFlushedAsUtf16Lines) {
  TQueHistory& q = reg.Queue(u"PatternHistory");
  q.Add(u"abc");
  q.Add(u"abc");
  EXPECT_EQ(q.Pending().Count(), 1u);
  q.Add(u"x");
  q.Add(u"abc");
  // A repeat is judged against the entry just before it, not the whole queue: with x in between,
  // abc is queued a second time.
  EXPECT_EQ(Items(q.Pending()), (std::vector<std::u16string>{u"abc", u"x", u"abc"}));
  // No file exists yet, so this count comes from the queued entries alone.
  EXPECT_EQ(q.EntryCount(), 3);
  EXPECT_FALSE(Exists(File("PatternHistory")));  // only the flush writes

  ASSERT_TRUE(reg.FlushHistories());
  EXPECT_TRUE(q.Pending().IsEmpty());
  EXPECT_EQ(TScratch::Read(File("PatternHistory")), HistoryBytes({u"abc", u"x", u"abc"}));

  // Appending keeps the single mark; with repeats allowed the same entry
  // queues again.
  q.SetSkipRepeats(false);
  q.Add(u"abc");
  ASSERT_TRUE(q.FlushQueue());
  EXPECT_EQ(TScratch::Read(File("PatternHistory")), HistoryBytes({u"abc", u"x", u"abc", u"abc"}));
  EXPECT_TRUE(q.FlushQueue());  // nothing pending
}

TEST_F(HistoryTest, LoadKeepsTheNewestOccurrenceAndTheNewestEntries) {
  TQueHistory& q = reg.Queue(u"DirHistory");
  TStringList list;
  list.Emplace(u"stale");
  EXPECT_FALSE(q.Load(list, 0, true, nullptr));  // no file: list unchanged
  EXPECT_EQ(Items(list), std::vector<std::u16string>{u"stale"});

  TScratch::Write(File("DirHistory"), HistoryBytes({u"a", u"b", u"", u"a", u"c", u"a"}));
  // A keep of 0 means no limit; otherwise the newest entries stay. Removing repeats and the
  // current entry comes before the limit: in the last case a, b, a, c, a becomes b, c, a, then b,
  // c without the current a, and the newest one of these is c.
  struct Case {
    std::int32_t keep;
    bool unique;
    const char16_t* current;
    std::vector<std::u16string> expected;
  } cases[] = {
      {0, true, nullptr, {u"b", u"c", u"a"}},
      {0, false, nullptr, {u"a", u"b", u"a", u"c", u"a"}},
      {2, false, nullptr, {u"c", u"a"}},
      {0, true, u"c", {u"b", u"a"}},
      {0, true, u"zz", {u"b", u"c", u"a"}},
      {0, false, u"c", {u"a", u"b", u"a", u"c", u"a"}},  // current goes only with unique
      {1, true, u"a", {u"c"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(q.Load(list, c.keep, c.unique, c.current));
    EXPECT_EQ(Items(list), c.expected) << c.keep << c.unique;
    EXPECT_EQ(q.EntryCount(), 5);  // the non-empty lines read
  }

  TScratch::Write(File("DirHistory"), HistoryBytes({u"a", u"b", u"a"}));
  ASSERT_TRUE(q.Load(list, 0, true, nullptr));
  EXPECT_EQ(Items(list), (std::vector<std::u16string>{u"b", u"a"}));
  // With no repeats to remove, the limit alone drops the oldest entry, and the file order is kept.
  TScratch::Write(File("DirHistory"), HistoryBytes({u"a", u"b", u"c"}));
  ASSERT_TRUE(q.Load(list, 2, true, nullptr));
  EXPECT_EQ(Items(list), (std::vector<std::u16string>{u"b", u"c"}));
}

TEST_F(HistoryTest, AFileOverItsLimitIsTrimmedBelowTheLowWaterMarkBeforeTheAppend) {
  // 700 lines of 100 bytes each (48 units and CR LF) after the 2-byte mark:
  // 70002 bytes.
  std::vector<std::u16string> lines;
  for (int i = 0; i < 700; ++i) {
    std::string l = "line" + std::to_string(i);
    l.resize(48, '.');
    lines.push_back(U16(l));
  }
  TScratch::Write(File("MaskHistory"), HistoryBytes(lines));
  ASSERT_EQ(TScratch::Read(File("MaskHistory")).size(), 70002u);

  TQueHistory& q = reg.Queue(u"MaskHistory");
  EXPECT_EQ(q.Limit(), 65536);
  // This starting value is one less than the 52429 that SetLimit computes for the same limit.
  EXPECT_EQ(q.LowWater(), 52428);
  q.Add(u"new");
  ASSERT_TRUE(q.FlushQueue());
  // 176 lines go (70002 - 176 * 100 = 52402 < 52428), then the entry follows.
  std::vector<std::u16string> expected(lines.begin() + 176, lines.end());
  expected.push_back(u"new");
  const std::string bytes = TScratch::Read(File("MaskHistory"));
  EXPECT_EQ(bytes, HistoryBytes(expected));
  // The entry takes 10 bytes: three characters, CR and LF at two bytes each. The longer next below
  // takes 12.
  EXPECT_EQ(bytes.size(), 52402u + 10u);
  EXPECT_EQ(q.EntryCount(), 524);  // the lines the trim kept
  EXPECT_FALSE(Exists(File("MaskHistory") + ".tmp"));

  // Below the limit nothing is trimmed.
  q.Add(u"next");
  ASSERT_TRUE(q.FlushQueue());
  EXPECT_EQ(TScratch::Read(File("MaskHistory")).size(), 52402u + 10u + 12u);
}

TEST_F(HistoryTest, SetLimitKeepsAFloorAndEightyPercent) {
  TQueHistory& q = reg.Queue(u"X");
  q.SetLimit(10);
  // A limit of 10 is raised to 1000, and the low-water mark follows the raised value: 1000 - 2000
  // / 10 = 800.
  EXPECT_EQ(q.Limit(), 1000);
  EXPECT_EQ(q.LowWater(), 800);
  q.SetLimit(65536);
  EXPECT_EQ(q.LowWater(), 52429);  // 65536 - 131072 / 10
  // The two bounds differ in kind: a file of exactly the limit is left alone, while trimming goes
  // on at exactly the low-water mark and stops one byte below it.
  EXPECT_TRUE(q.NeedsTrim(65537));
  EXPECT_FALSE(q.NeedsTrim(65536));
  EXPECT_TRUE(q.KeepTrimming(52429));
  EXPECT_FALSE(q.KeepTrimming(52428));
}

TEST_F(HistoryTest, AnAnsiFileIsConvertedAtItsFirstFlushAndUtf16IsLeftAlone) {
  // "日本語" and "abc" in the ANSI code page, with LF line ends.
  TScratch::Write(File("PatternHistory"), "\x93\xfa\x96\x7b\x8c\xea\nabc\n");
  TQueHistory& q = reg.Queue(u"PatternHistory");
  ASSERT_TRUE(q.FlushQueue());  // nothing pending: nothing converted
  EXPECT_EQ(TScratch::Read(File("PatternHistory")), "\x93\xfa\x96\x7b\x8c\xea\nabc\n");
  q.Add(u"new");
  ASSERT_TRUE(q.FlushQueue());
  EXPECT_EQ(TScratch::Read(File("PatternHistory")), HistoryBytes({U16("日本語"), u"abc", u"new"}));
  // The conversion must not leave a side file with this suffix behind.
  EXPECT_FALSE(Exists(File("PatternHistory") + ".___"));

  const std::string utf16 = HistoryBytes({u"a"});
  TScratch::Write(File("DirHistory"), utf16);
  const ino_t before = Inode(File("DirHistory"));
  TQueHistory& d = reg.Queue(u"DirHistory");
  d.Add(u"b");
  ASSERT_TRUE(d.FlushQueue());
  // The same inode shows that a file already in UTF-16 is appended to in place, not rewritten.
  EXPECT_EQ(Inode(File("DirHistory")), before);
  EXPECT_EQ(TScratch::Read(File("DirHistory")), HistoryBytes({u"a", u"b"}));

  // A final end-of-file mark is written over.
  TScratch::Write(File("DirMaskHistory"), HistoryBytes({u"a"}) + "\x1a");
  TQueHistory& m = reg.Queue(u"DirMaskHistory");
  m.Add(u"b");
  ASSERT_TRUE(m.FlushQueue());
  EXPECT_EQ(TScratch::Read(File("DirMaskHistory")), HistoryBytes({u"a", u"b"}));
}

TEST_F(HistoryTest, DeletingRewritesOnlyWhenTheEntryOccurs) {
  TScratch::Write(File("PatternHistory"), HistoryBytes({u"a", u"b", u"a", u"c"}));
  const ino_t before = Inode(File("PatternHistory"));
  // Finding no match is still a success; false is for a file that cannot be read or rewritten.
  ASSERT_TRUE(reg.DeleteHistory(u"PatternHistory", u"zz"));
  EXPECT_EQ(Inode(File("PatternHistory")), before);  // not touched
  // Even without a match the pass has read the whole file, so the queue now knows its line count
  // and last entry.
  EXPECT_EQ(reg.Queue(u"PatternHistory").EntryCount(), 4);
  EXPECT_EQ(reg.Queue(u"PatternHistory").LastEntry(), u"c");

  ASSERT_TRUE(reg.DeleteHistory(u"PatternHistory", u"A"));  // case counts
  EXPECT_EQ(Inode(File("PatternHistory")), before);
  ASSERT_TRUE(reg.DeleteHistory(u"PatternHistory", u"a"));
  EXPECT_EQ(TScratch::Read(File("PatternHistory")), HistoryBytes({u"b", u"c"}));
  EXPECT_FALSE(Exists(File("PatternHistory") + ".tmp"));

  TScratch::Write(File("PatternHistory"), HistoryBytes({u"a", u"b", u"a", u"c"}));
  TQueHistory& q = reg.Queue(u"PatternHistory");
  // With false the deletion ends after one line in total, not one per text: the first a goes, and
  // c stays although it is listed.
  ASSERT_TRUE(q.DeleteEntries({u"a", u"c"}, false));  // the first match only
  EXPECT_EQ(TScratch::Read(File("PatternHistory")), HistoryBytes({u"b", u"a", u"c"}));
  EXPECT_EQ(q.EntryCount(), 3);

  EXPECT_FALSE(reg.DeleteHistory(u"Missing", u"a"));  // no file to read
}

TEST_F(HistoryTest, EveryFailedRewriteLeavesTheFileWhole) {
  const std::string original = HistoryBytes({u"a", u"b"});
  const std::string ansi = "x\ny\n";
  // The destructor clears the fault however the test is left; otherwise rewrites in later tests of
  // the same process would fail too.
  struct Restore {
    ~Restore() { SetRewriteFaultForTesting(TRewriteFault::None); }
  } restore;
  // Each round breaks a different step of the rewrite: creating the new file, writing it, or
  // renaming it over the old one. After each, the old bytes must be intact.
  for (TRewriteFault fault : {TRewriteFault::Create, TRewriteFault::Write, TRewriteFault::Rename}) {
    SCOPED_TRACE(static_cast<int>(fault));
    TScratch::Write(File("H"), original);
    SetRewriteFaultForTesting(fault);
    EXPECT_FALSE(reg.DeleteHistory(u"H", u"a"));
    EXPECT_EQ(TScratch::Read(File("H")), original);

    TStringList list;
    list.Emplace(u"z");
    EXPECT_FALSE(reg.SaveHistory(u"H", list));
    EXPECT_EQ(TScratch::Read(File("H")), original);
    EXPECT_FALSE(Exists(File("H") + ".tmp"));

    // A conversion that fails leaves the old file.
    THistoryRegistry fresh(nullptr, folder);
    TScratch::Write(File("A"), ansi);
    SetRewriteFaultForTesting(fault);
    fresh.File(u"A").EnsureUTF16();
    EXPECT_EQ(TScratch::Read(File("A")), ansi);
    EXPECT_FALSE(Exists(File("A") + ".___"));
    SetRewriteFaultForTesting(TRewriteFault::None);
  }

  // The trim of a flush cannot rewrite: the entries are still appended.
  std::vector<std::u16string> lines(800, std::u16string(48, u'x'));
  TScratch::Write(File("T"), HistoryBytes(lines));
  SetRewriteFaultForTesting(TRewriteFault::Rename);
  reg.Queue(u"T").Add(u"y");
  EXPECT_TRUE(reg.Queue(u"T").FlushQueue());
  SetRewriteFaultForTesting(TRewriteFault::None);
  lines.push_back(u"y");
  EXPECT_EQ(TScratch::Read(File("T")), HistoryBytes(lines));
}

TEST_F(HistoryTest, AFileThatCannotBeOpenedDropsThePendingEntries) {
  std::filesystem::create_directories(File("Blocked"));  // a folder where the file should be
  TQueHistory& q = reg.Queue(u"Blocked");
  q.Add(u"a");
  reg.Queue(u"Fine").Add(u"b");
  // One failing queue makes the whole result false without stopping the flush of the others.
  EXPECT_FALSE(reg.FlushHistories());
  // The entries are gone after the failure, so a later flush would not write them.
  EXPECT_TRUE(q.Pending().IsEmpty());
  EXPECT_EQ(TScratch::Read(File("Fine")), HistoryBytes({u"b"}));  // the others still flush
}

TEST_F(HistoryTest, WordListsInTheirThreeOrders) {
  TScratch::Write(File("JumpHistory"), HistoryBytes({u"b", u"a", u"", u"B", u"c", u"a", u"a"}));
  THistoryFile& f = reg.File(u"JumpHistory");
  auto words = [](const TWordHistory& list) {
    std::vector<std::pair<std::u16string, int>> out;
    for (const auto& w : list) out.emplace_back(w->word, w->count);
    return out;
  };
  using W = std::vector<std::pair<std::u16string, int>>;
  TWordHistory list;
  ASSERT_TRUE(f.ReadWords(list, kWordsByRecency));
  // By recency, words are compared exactly and stand in the order of their last occurrence: a is
  // met second but also last, so it ends the list with all three counted.
  EXPECT_EQ(words(list), (W{{u"b", 1}, {u"B", 1}, {u"c", 1}, {u"a", 3}}));
  ASSERT_TRUE(f.ReadWords(list, kWordsAlphabetical));
  // The alphabetical order ignores case, so b and B become one word with count 2.
  EXPECT_EQ(words(list), (W{{u"a", 3}, {u"b", 2}, {u"c", 1}}));  // the spelling first met
  ASSERT_TRUE(f.ReadWords(list, kWordsByFrequency));
  // Four words mean that case counts here again. Only the front is checked below, since the other
  // three tie at 1.
  ASSERT_EQ(list.Count(), 4u);
  EXPECT_EQ(words(list).front(), (std::pair<std::u16string, int>{u"a", 3}));

  TWordHistory untouched;
  untouched.Emplace(HISTFREQ{u"keep", 1});
  // A missing file gives false and leaves the caller's list as it was.
  EXPECT_FALSE(reg.File(u"None").ReadWords(untouched, kWordsByRecency));
  EXPECT_EQ(untouched.Count(), 1u);
}

TEST_F(HistoryTest, LoadHistoryMigratesTheSettingsOnceIntoTheFile) {
  TRegProfile profile(s.Path("config/sifter.ini"));
  profile.WriteString(u"PatternHistory", u"0", u"newest");
  profile.WriteString(u"PatternHistory", u"1", u"middle");
  // Key 10 is written before 2 and would also sort before it as text; the expected lists show that
  // the keys are ordered as numbers.
  profile.WriteString(u"PatternHistory", u"10", u"oldest");
  profile.WriteString(u"PatternHistory", u"2", u"older");
  profile.WriteString(u"PatternHistory", u"3", u"middle");  // already there
  THistoryRegistry r(&profile, folder);

  TStringList list;
  // With false the settings are read newest first, the repeated middle is dropped, and no file is
  // made.
  ASSERT_TRUE(r.LoadHistory(u"PatternHistory", list, false));
  EXPECT_EQ(Items(list), (std::vector<std::u16string>{u"newest", u"middle", u"older", u"oldest"}));
  EXPECT_FALSE(Exists(File("PatternHistory")));

  ASSERT_TRUE(r.LoadHistory(u"PatternHistory", list, true));
  // This is not the first list reversed. Going from the oldest key up, the middle under key 3 is
  // met before older under key 2, and the later one under key 1 is dropped as a repeat.
  const std::vector<std::u16string> oldestFirst{u"oldest", u"middle", u"older", u"newest"};
  EXPECT_EQ(Items(list), oldestFirst);
  EXPECT_EQ(TScratch::Read(File("PatternHistory")), HistoryBytes(oldestFirst));

  // From now on the file is read, without repeats.
  r.AddHistory(u"PatternHistory", u"older");
  ASSERT_TRUE(r.FlushHistories());
  ASSERT_TRUE(r.LoadHistory(u"PatternHistory", list, true));
  // The file now holds older twice; the newest occurrence wins, so it moves from third place to
  // the end.
  EXPECT_EQ(Items(list), (std::vector<std::u16string>{u"oldest", u"middle", u"newest", u"older"}));

  THistoryRegistry none(nullptr, folder);
  // With neither settings nor a file, the load still succeeds and creates a file that holds just
  // the UTF-16 mark.
  ASSERT_TRUE(none.LoadHistory(u"Empty", list, true));
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(TScratch::Read(File("Empty")), std::string("\xFF\xFE", 2));
}

TEST_F(HistoryTest, DamagedFilesReadWithoutHarm) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"odd", std::string("\xFF\xFE" "a\0\n\0b", 7)},  // half a unit at the end
      {"binary", std::string("\0\x01\x02\xFF\xFE\x00\x1A\r\r\n\x80", 11)},
      {"utf8", "\xEF\xBB\xBF\xE3\x81\x82\nx\n\xE3"},
      {"long", std::string(1 << 20, 'q')},
      {"marks", "\x1A\x1A\x1A"},
  };
  // Each file is read both ways and then appended to. The last check needs the new entry on a line
  // of its own, even where the old bytes end without a line break, as in the megabyte of q.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScratch::Write(File(c.name), c.bytes);
    const std::u16string name = U16(c.name);
    TStringList list;
    EXPECT_TRUE(reg.Queue(name).Load(list, 0, true, nullptr));
    TWordHistory words;
    EXPECT_TRUE(reg.File(name).ReadWords(words, kWordsAlphabetical));
    reg.Queue(name).Add(u"entry");
    EXPECT_TRUE(reg.Queue(name).FlushQueue());
    ASSERT_TRUE(reg.Queue(name).Load(list, 0, true, nullptr));
    ASSERT_FALSE(list.IsEmpty());
    EXPECT_EQ(*list[list.Count() - 1], u"entry");
  }
}

TEST(UtcStamp, FormatsTheUtcTime) {
  EXPECT_EQ(FormatUtcStamp(0), u"19700101000000");
  EXPECT_EQ(FormatUtcStamp(1704164645), u"20240102030405");
  // The year 2000 is a leap year because it divides by 400, so February 29 must appear here.
  EXPECT_EQ(FormatUtcStamp(951782400), u"20000229000000");
}

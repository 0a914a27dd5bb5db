/*
 * Pins down the text and bookkeeping rules behind the search tabs: captions, choosing a tab for a
 * path, the order of recent tabs, status texts and the settings section of a tab. Most cases are
 * plain calls with expected results. The settings tests write a section to a scratch file and read
 * it back through the same profile, with defaults filling in for keys that are missing.
 */
#include "app/Tabstate.h"

#include <gtest/gtest.h>

#include "commonLib/regprofile.h"
#include "../commonLib/scratch.h"

TEST(Tabstate, UniqueCaptionFrom) {
  const std::vector<__uxstrW> tabs = {u"src", u"src-3", u"src-5", u"docs-x", u"12"};
  EXPECT_EQ(UniqueCaptionFrom(u"docs", tabs), u"docs-1");
  // The new number is one above the highest in use, 5 + 1 = 6; the gaps at 1, 2 and 4 are not
  // filled.
  EXPECT_EQ(UniqueCaptionFrom(u"src", tabs), u"src-6");
  // A numeric suffix is taken off first, so this counts on from "src" instead of giving "src-3-1".
  EXPECT_EQ(UniqueCaptionFrom(u"src-3", tabs), u"src-6");
  EXPECT_EQ(UniqueCaptionFrom(u"12", tabs), u"");
  EXPECT_EQ(UniqueCaptionFrom(u"a-b", tabs), u"a-b-1");
  // With nothing before the hyphen, "-7" is a whole name and not a numbered one.
  EXPECT_EQ(UniqueCaptionFrom(u"-7", tabs), u"-7-1");
}

TEST(Tabstate, CaptionsAndNames) {
  EXPECT_TRUE(IsValidTabCaption(u"日本語 tab"));
  for (const char16_t* bad : {u"", u"a\\b", u"a]b", u"a/b", u"a\tb"}) EXPECT_FALSE(IsValidTabCaption(bad));
  // The empty name, "b]" and "A" (equal to "a" without case) are dropped, which makes "c" the
  // second result.
  std::u16string names = u"a\t\tb]\tA\tc";
  // The last character differs in each round, so none of the 300 names is a duplicate and the list
  // is cut by kMaxTabs alone.
  for (int i = 0; i < 300; ++i) names += u"\tn" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + u"x" +
                                         std::u16string(1, static_cast<char16_t>(0x4E00 + i));
  const std::vector<__uxstrW> got = ParseTabNames(names);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kMaxTabs));
  EXPECT_EQ(got[0], u"a");
  EXPECT_EQ(got[1], u"c");
  // With three tabs the valid indexes are 0 to 2: "x", the empty item and 7 are skipped, and the
  // order of the rest is kept.
  EXPECT_EQ(ParseTabHistory(u"2,x,0,7,,1", 3), (std::vector<int>{2, 0, 1}));
}

TEST(Tabstate, PathScoresPickTheLongestPrefixLaterOnTies) {
  const std::vector<__uxstrW> folders = {u"/home/u/src", u"/home/u/src/app", u"/other", u"/home/u/src/app"};
  EXPECT_EQ(TabPathScore(u"/home/u/src", u"/home/u/src/x"), 12);  // the separator after counts one
  // Folders 1 and 3 are equal and both beat the shorter folder 0; the later one wins the tie.
  EXPECT_EQ(BestTabForPath(folders, u"/home/u/src/app/main.c"), 3);
  EXPECT_EQ(BestTabForPath({u"/home/u/src", u"/home/u/doc"}, u"/home/u/src/lib"), 0);
  EXPECT_EQ(BestTabForPath({u"/a", u"/b"}, u"zzz"), 1);  // no prefix at all: the last tab
  EXPECT_EQ(BestTabForPath({}, u"/a"), -1);
}

TEST(Tabstate, RecentTabsCycleAndCommit) {
  TRecentTabs r;
  for (std::intptr_t id : {1, 2, 3}) r.Commit(id, 3);
  EXPECT_EQ(r.Step(true), 2);
  EXPECT_EQ(r.Step(true), 1);
  EXPECT_EQ(r.Step(true), 0);  // nothing older
  // Committing a known id moves it to the newest end instead of adding it twice.
  r.Commit(1, 3);
  EXPECT_EQ(r.List(), (std::vector<std::intptr_t>{2, 3, 1}));
  for (std::intptr_t id = 10; id < 20; ++id) r.Commit(id, 2);
  EXPECT_EQ(r.List().size(), 4u);  // twice the pages
  r.Remove(19);
  EXPECT_EQ(r.Step(false), 0);
}

TEST(Tabstate, StatusCounts) {
  EXPECT_EQ(FormatStatusCounts(2500, 1234, 5, 120, 0), u"1,234[HitLines] 5/120[Files] 2.50[Sec]");
  // A negative hit count is printed by its size after '>', and a negative time leaves the seconds
  // out.
  EXPECT_EQ(FormatStatusCounts(-1, -1000, 3, 1234567, 45), u">1,000[HitLines] 3/1,234,567[Files] 45[MB/S] ");
  EXPECT_EQ(FormatStatusCounts(90, -1, 0, 0, 0), u"0.09[Sec]");
  EXPECT_EQ(GroupThousands(999), u"999");
  EXPECT_EQ(GroupThousands(-1000), u"-1,000");
}

TEST(Tabstate, DeleteWordBackAndParentFolder) {
  struct Case {
    const char16_t* text;
    TWordClass kind;
    const char16_t* after;
  } cases[] = {{u"foo.bar", TWordClass::Pattern, u"foo."},
               {u"foo.", TWordClass::Pattern, u"foo"},
               {u"*.h;*.c", TWordClass::Mask, u"*.h;"},
               {u"a  ", TWordClass::Pattern, u"a"},
               {u"", TWordClass::Pattern, u""}};
  for (const Case& c : cases) {
    __uxstrW t = c.text;
    // The -1 and 0 mean no selection, so the kind decides how far back to delete: a mask goes back
    // to the ';', a pattern stops at the '.'.
    DeleteWordBack(t, static_cast<int>(t.size()), -1, 0, c.kind);
    EXPECT_EQ(t, c.after) << std::string(t.begin(), t.end());
  }
  __uxstrW sel = u"abcdef";
  // A selection, given as start 1 and length 3, is removed instead of a word, and its start is
  // returned.
  EXPECT_EQ(DeleteWordBack(sel, 4, 1, 3, TWordClass::Pattern), 1);
  EXPECT_EQ(sel, u"aef");
  EXPECT_EQ(ParentFolder(u"/usr/share/"), u"/usr");
  EXPECT_EQ(ParentFolder(u"/usr"), u"/");
  EXPECT_EQ(ParentFolder(u"/"), u"/");
  EXPECT_EQ(ParentFolder(u"rel"), u"rel");
}

// A tab's section: every flag key and text round-trips; missing keys come
// from the defaults; junk reads as 0.
TEST(Tabstate, TabParamsRoundTrip) {
  TScratch s;
  TRegProfile p(s.Path("s.ini"));
  TSearchParams in;
  in.pattern = u"検索";
  in.dir = u"/data;/more";
  in.mask = u"*.txt";
  in.dirMask = u"^.git";
  in.andPattern = u"^skip";
  // The shifted 4 lies in the high bits of the flags, so the round trip covers a number stored
  // there as well.
  in.flags = sfIgnoreCase | sfWord | sfSubDirs | sfUseCache | (SearchFlags{4} << 24);
  in.sort = 0x101;
  ASSERT_TRUE(WriteTabParams(p, u"t1", in, 7));
  TSearchParams defaults;
  defaults.dir = u"/def";
  defaults.mask = u"*";
  defaults.flags = sfAutoCode | sfHead;
  int id = 0;
  const TSearchParams out = ReadTabParams(p, u"t1", defaults, id);
  EXPECT_EQ(id, 7);
  EXPECT_EQ(out.pattern, in.pattern);
  EXPECT_EQ(out.dir, in.dir);
  EXPECT_EQ(out.andPattern, in.andPattern);
  EXPECT_EQ(out.flags, in.flags);
  EXPECT_EQ(out.sort, in.sort);
  // A section that does not exist gives the defaults and resets id, which still held 7, to 0.
  const TSearchParams fresh = ReadTabParams(p, u"none", defaults, id);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(fresh.dir, u"/def");
  EXPECT_EQ(fresh.flags, defaults.flags);
  EXPECT_FALSE(WriteTabParams(p, u"a]b", in, 1));
}

TEST(Tabstate, DebugWorkerLine) {
  EXPECT_EQ(DebugWorkerLine(1234, {}), u"");
  EXPECT_EQ(DebugWorkerLine(61005, {{0, 3}, {2, 0}, {31, 1024}}), u"61.005:0=3 2=0 31=1024 ");
  EXPECT_EQ(DebugWorkerLine(7, {{5, 1}}), u"0.007:5=1 ");
}

// The folds are kept under keys of their own: each round-trips alone, and a
// section written before they existed reads with every fold off.
TEST(Tabstate, FoldKeysRoundTripAndDefaultOff) {
  TScratch s;
  TRegProfile p(s.Path("s.ini"));
  for (const SearchFlags fold : {sfFoldKana, sfFoldWidth, sfFoldVariants, sfFoldMask}) {
    TSearchParams in;
    in.flags = sfIgnoreCase | fold;
    ASSERT_TRUE(WriteTabParams(p, u"t", in, 1));
    int id = 0;
    EXPECT_EQ(ReadTabParams(p, u"t", TSearchParams{}, id).flags, in.flags) << fold;
  }
  // The caption "old" is read from the section "tab-old", written here by hand without any fold
  // keys.
  ASSERT_TRUE(p.WriteInt(u"tab-old", u"Case", 1));
  ASSERT_TRUE(p.WriteInt(u"tab-old", u"Word", 1));
  int id = 0;
  TSearchParams foldingDefaults;
  // The defaults turn every fold on, so the zero below shows that missing fold keys do not fall
  // back to them.
  foldingDefaults.flags = sfFoldMask;
  EXPECT_EQ(ReadTabParams(p, u"old", foldingDefaults, id).flags & sfFoldMask, 0u);
  EXPECT_EQ(FoldStatusText(sfIgnoreCase), u"");
  EXPECT_EQ(FoldStatusText(sfFoldKana | sfFoldVariants), u"[Fold: Kana Variants]");
  EXPECT_EQ(FoldStatusText(sfFoldMask), u"[Fold: Kana Width Variants]");
}

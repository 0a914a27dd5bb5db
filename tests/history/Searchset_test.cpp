/*
 * Exercises search sets, each a name, directory, mask and shortcut, held in a list and stored as
 * TAB-separated text. Items enter through LoadSets or LoadFromProfile, are changed in place or by
 * ClearDuplicateShortcut, and leave through SaveSets or SaveToProfile. The profile test needs the
 * message texts opened before the default sets can appear, and closes them at its end. The last
 * test covers splitting and joining lists of masks, which does not touch the sets.
 */
#include "history/Searchset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../commonLib/scratch.h"
#include "app/Msgtext.h"
#include "commonLib/regkey.h"
#include "commonLib/regprofile.h"

namespace {

TStringList List(std::initializer_list<std::u16string> items) {
  TStringList l;
  for (const auto& i : items) l.Emplace(i);
  return l;
}

std::vector<std::u16string> Items(const TStringList& list) {
  std::vector<std::u16string> out;
  for (const auto& s : list) out.push_back(*s);
  return out;
}

}  // namespace

TEST(SearchSets, LoadStopsAtAnEmptyItemAndKeepsEmptyFieldsInPlace) {
  TSearchSetData sets;
  sets.LoadSets(List({u"src\t/work/src\t*.c;*.h\tAlt+1", u"", u"never\t/x\t*\t"}));
  ASSERT_EQ(sets.Count(), 1u);
  EXPECT_EQ(sets[0]->name, u"src");
  EXPECT_EQ(sets[0]->directory, u"/work/src");
  EXPECT_EQ(sets[0]->mask, u"*.c;*.h");
  EXPECT_EQ(sets[0]->shortcut, u"Alt+1");

  // Loading again replaces the sets from before. The items have an empty field, too few fields and
  // one field too many.
  sets.LoadSets(List({u"\t/d\t\tAlt+2", u"short\t/e", u"a\tb\tc\td\textra"}));
  ASSERT_EQ(sets.Count(), 3u);
  EXPECT_EQ(sets[0]->name, u"");
  EXPECT_EQ(sets[0]->directory, u"/d");
  EXPECT_EQ(sets[0]->mask, u"");
  EXPECT_EQ(sets[0]->shortcut, u"Alt+2");
  EXPECT_EQ(sets[1]->mask, u"");
  EXPECT_EQ(sets[2]->shortcut, u"d");

  TStringList saved;
  sets.SaveSets(saved);
  // A saved item has exactly three TABs: the short one gains two, and the fifth field of the last
  // one is gone.
  EXPECT_EQ(Items(saved), (std::vector<std::u16string>{u"\t/d\t\tAlt+2", u"short\t/e\t\t", u"a\tb\tc\td"}));
}

TEST(SearchSets, ShortcutsMatchWholeOrBeforeASpace) {
  TSearchSetData sets;
  // Alt+10 stands before Alt+1 on purpose: a plain prefix comparison would return index 0 for
  // Alt+1.
  sets.LoadSets(List({u"ten\t/10\t*\tAlt+10", u"one\t/1\t*\tAlt+1", u"spaced\t/s\t*\tAlt+2 (work)", u"none\t/n\t*\t"}));
  EXPECT_EQ(sets.FindByShortcut(u"Alt+1"), 1);
  EXPECT_EQ(sets.FindByShortcut(u"Alt+1", 2), -1);
  EXPECT_EQ(sets.FindByShortcut(u"Alt+2"), 2);
  EXPECT_EQ(sets.FindByShortcut(u"Alt+3"), -1);
  // Tag 10 gives Alt+0, which no set here has; the set with Alt+10 must not match it.
  EXPECT_EQ(sets.FindByShortcut(ShortcutForTag(10)), -1);
  EXPECT_EQ(ShortcutForTag(1), u"Alt+1");
  EXPECT_EQ(ShortcutForTag(9), u"Alt+9");
  EXPECT_EQ(ShortcutForTag(10), u"Alt+0");
  EXPECT_EQ(ShortcutForTag(0), u"");

  struct Case {
    const char16_t* text;
    int index;
  } cases[] = {{u"", 0}, {u"None", 0}, {u"Alt+", 0}, {u"Alt+1", 1}, {u"Alt+9", 9}, {u"Alt+0", 10},
               {u"Alt+10", 1}, {u"Alt+x", 0}, {u"Ctrl+1", 0}};
  // One digit after Alt+ decides the index, so Alt+10 gives 1, while Alt+0 is the tenth choice.
  // Anything unreadable gives 0.
  for (const Case& c : cases) EXPECT_EQ(ShortcutListIndex(c.text), c.index) << c.index;
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(ShortcutListIndex(ShortcutFromListIndex(i)), i);
  EXPECT_EQ(ShortcutFromListIndex(0), u"");
}

TEST(SearchSets, ASecondSetWithTheSameShortcutTakesIt) {
  TSearchSetData sets;
  sets.LoadSets(List({u"a\t/a\t*\tAlt+2", u"b\t/b\t*\tAlt+3", u"c\t/c\t*\tAlt+2"}));
  sets[1]->shortcut = u"Alt+2";
  // The set at the given index keeps its shortcut; the result is the index of the set that lost
  // it.
  EXPECT_EQ(sets.ClearDuplicateShortcut(1), 0);
  EXPECT_EQ(sets[0]->shortcut, u"");
  EXPECT_EQ(sets[2]->shortcut, u"Alt+2");  // only the first other one
  sets[1]->shortcut.clear();
  EXPECT_EQ(sets.ClearDuplicateShortcut(1), -1);  // an empty shortcut clears nothing
  EXPECT_EQ(sets[0]->shortcut, u"");
}

TEST(SearchSets, ApplyingChangesOnlyWhatDiffers) {
  TSearchSetItem set{u"n", u"/src", u"*.c", u""};
  __uxstrW dir = u"/src", mask = u"*.c";
  EXPECT_FALSE(ApplySetToFields(set, dir, mask));  // no search
  mask = u"*.h";
  EXPECT_TRUE(ApplySetToFields(set, dir, mask));
  EXPECT_EQ(mask, u"*.c");
  TSearchSetItem empty{u"n", u"", u"", u""};
  // Empty fields of a set leave the current values alone, so nothing differs and no search is due.
  EXPECT_FALSE(ApplySetToFields(empty, dir, mask));
  EXPECT_EQ(dir, u"/src");
}

TEST(SearchSets, StoredInTheSettingsWithTheDefaultsFromTheMessageTexts) {
  TScratch s;
  std::filesystem::create_directories(s.Path("config"));
  TRegProfile profile(s.Path("config/sifter.ini"));
  TSearchSetData sets;

  // No stored list and no message-text file: no sets.
  sets.LoadFromProfile(profile);
  EXPECT_TRUE(sets.IsEmpty());

  const std::string txr = s.Path("program/sifter.txr");
  // The file holds a backslash and a t where the loaded text has a TAB; the 0x07 character
  // separates one set from the next.
  TScratch::Write(txr, "a=\nb=\nc=\nd=Docs\\t/usr/share/doc\\t*.txt\\tAlt+1\x07Src\\t/src\\t*.c\\t\n");
  ASSERT_TRUE(OpenMessageTexts(txr));
  sets.LoadFromProfile(profile);
  ASSERT_EQ(sets.Count(), 2u);
  EXPECT_EQ(sets[0]->directory, u"/usr/share/doc");
  EXPECT_EQ(sets[1]->name, u"Src");

  sets[1]->shortcut = u"Alt+0";
  ASSERT_TRUE(sets.SaveToProfile(profile));
  TSearchSetData back;
  back.LoadFromProfile(profile);
  ASSERT_EQ(back.Count(), 2u);
  EXPECT_EQ(back[1]->shortcut, u"Alt+0");
  EXPECT_EQ(profile.ReadString(u"Main", u"SearchSet", u""),
            u"Docs\t/usr/share/doc\t*.txt\tAlt+1\x07Src\t/src\t*.c\tAlt+0");
  CloseMessageTexts();
}

TEST(MaskList, SplitAndJoin) {
  TStringList rows;
  // Splitting drops empty pieces but keeps A.C beside a.c. Joining is what removes repeats,
  // ignoring case and keeping the first spelling.
  SplitMaskList(u"a.c;;A.C;b.h;", rows);
  EXPECT_EQ(Items(rows), (std::vector<std::u16string>{u"a.c", u"A.C", u"b.h"}));
  EXPECT_EQ(JoinMaskList(rows), u"a.c;b.h");
  EXPECT_EQ(JoinMaskList(List({u"", u"x", u"", u"X", u"y", u"x"})), u"x;y");
  EXPECT_EQ(JoinMaskList(List({})), u"");
  // The rows of the earlier split must be cleared even when there is nothing to add.
  SplitMaskList(u"", rows);
  EXPECT_TRUE(rows.IsEmpty());
}

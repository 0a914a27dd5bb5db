/*
 * Checks how targets get keyboard labels and how key presses are turned back into targets. SetKeys
 * supplies the label keys and the prefix keys, AssignLabels hands labels out in order, and
 * TargetOfKey resolves one key at a time. A pressed prefix is remembered between calls, so the
 * same key can mean different targets depending on the key before it.
 */
#include "app/Shortcutassigner.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "../commonLib/scratch.h"
#include "commonLib/regprofile.h"

TEST(ShortcutLabels, SingleKeysFirstThenPrefixAndKey) {
  TShortcutAssigner a;
  a.SetKeys(u"ASDF", u"J");
  // Four keys and one prefix make 4 + 1 * 4 = 8 labels, so target 8 is the first without one.
  a.AssignLabels(10);
  EXPECT_EQ(TShortcutAssigner::LabelText(a.LabelOf(0)), u"A");
  EXPECT_EQ(TShortcutAssigner::LabelText(a.LabelOf(3)), u"F");
  // The prefix sits in the high byte and the key in the low one: 74 * 256 + 65 = 19009.
  EXPECT_EQ(a.LabelOf(4), 'J' * 256 + 'A');
  EXPECT_EQ(TShortcutAssigner::LabelText(a.LabelOf(4)), u"JA");
  EXPECT_EQ(TShortcutAssigner::LabelText(a.LabelOf(7)), u"JF");
  EXPECT_EQ(a.LabelOf(8), 0);  // out of labels
  EXPECT_EQ(a.LabelOf(-1), 0);

  EXPECT_EQ(a.TargetOfKey(u'J'), -1);
  EXPECT_EQ(a.PendingPrefix(), u'J');
  EXPECT_EQ(a.TargetOfKey(u'A'), 4);
  EXPECT_EQ(a.PendingPrefix(), 0);
  EXPECT_EQ(a.TargetOfKey(u'a'), 0);  // keys count without case

  EXPECT_EQ(a.TargetOfKey(u'J'), -1);
  EXPECT_EQ(a.TargetOfKey(u'Z'), -1);  // no target: the prefix is cleared
  EXPECT_EQ(a.PendingPrefix(), 0);
  EXPECT_EQ(a.TargetOfKey(u'S'), 1);
  EXPECT_EQ(a.TargetOfKey(0x3042), -1);
}

TEST(ShortcutLabels, RowsAndSeveralPrefixes) {
  TShortcutAssigner a;
  a.SetKeys(u"ab", u"xy");
  a.AssignLabels(std::vector<int>{10, 11, 12, 13, 14, 15, 16});
  EXPECT_EQ(TShortcutAssigner::LabelText(a.LabelOf(10)), u"A");
  EXPECT_EQ(TShortcutAssigner::LabelText(a.LabelOf(12)), u"XA");
  EXPECT_EQ(TShortcutAssigner::LabelText(a.LabelOf(15)), u"YB");
  EXPECT_EQ(a.LabelOf(16), 0);
  EXPECT_EQ(a.TargetOfKey(u'y'), -1);
  EXPECT_EQ(a.TargetOfKey(u'a'), 14);
  a.ClearLabels();
  EXPECT_EQ(a.TargetOfKey(u'a'), -1);

  TShortcutAssigner none;
  none.SetKeys(u"", u"J");
  none.AssignLabels(3);
  EXPECT_EQ(none.LabelOf(0), 0);
}

TEST(ShortcutLabels, KeysFromTheSettingsOrTheMessageTexts) {
  TScratch s;
  std::filesystem::create_directories(s.Path("config"));
  TRegProfile profile(s.Path("config/sifter.ini"));
  TShortcutAssigner a;
  a.LoadKeys(profile);
  EXPECT_FALSE(a.Characters().empty());
  EXPECT_FALSE(a.Prefixes().empty());
  // The blank is dropped and the letters are raised to upper case.
  profile.WriteString(u"Config", u"ShortcutCharacters", u"qw e");
  profile.WriteString(u"Config", u"ShortcutPrefix", u"k");
  a.LoadKeys(profile);
  EXPECT_EQ(a.Characters(), u"QWE");
  EXPECT_EQ(a.Prefixes(), u"K");
}

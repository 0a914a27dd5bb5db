/*
 * Checks the rules that settings must meet before they are accepted: number ranges, templates,
 * shortcut keys, file masks and search set names. The functions ending in Problem yield something
 * when the input is refused and nothing when it is fine, so EXPECT_FALSE on them means accepted.
 * ParseBoundedInt works the other way round: its empty result is the refusal.
 */
#include "app/Configvalues.h"

#include <gtest/gtest.h>

#include "history/Searchset.h"

namespace {

struct IntCase {
  std::u16string_view text;
  int min, max;
  std::optional<int> want;
};

TEST(ConfigValues, BoundedNumbers) {
  // Both bounds are inclusive and blanks around the number are dropped, but other text beside the
  // digits refuses it. Values beyond int, such as 2147483648, must be refused and not wrapped into
  // the range.
  const IntCase cases[] = {
      {u"10", 1, 600, 10},       {u" 3 ", 1, 600, 3},         {u"0", 0, 50, 0},
      {u"50", 0, 50, 50},        {u"51", 0, 50, std::nullopt}, {u"-1", 0, 50, std::nullopt},
      {u"-5", -10, 10, -5},      {u"", 1, 32, std::nullopt},  {u"  ", 1, 32, std::nullopt},
      {u"3a", 1, 32, std::nullopt}, {u"1.5", 1, 32, std::nullopt}, {u"-", 1, 32, std::nullopt},
      {u"99999999999999999999", 1, 32767, std::nullopt}, {u"2147483648", 0, 2147483647, std::nullopt},
      {u"32767", 1, 32767, 32767}, {u"\uFF13", 1, 9, std::nullopt},  // a full-width 3 is no digit here
  };
  for (const IntCase& c : cases)
    EXPECT_EQ(ParseBoundedInt(c.text, c.min, c.max), c.want) << std::string(c.text.begin(), c.text.end());
}

TEST(ConfigValues, ShownUnitsRoundDown) {
  EXPECT_EQ(ToShownUnits(1000, 100), 10);
  EXPECT_EQ(ToShownUnits(400, 10), 40);
  EXPECT_EQ(ToShownUnits(1000000, 100), 10000);
  // 1050 / 100 is 10.5, shown as 10.
  EXPECT_EQ(ToShownUnits(1050, 100), 10);
}

TEST(ConfigValues, TemplatesWithBrokenConstructsAreRefused) {
  // ExpandTemplate leaves a construct such as &V(1/0) or &F(%s,1) standing as text, so it reports
  // no error there; this check is what refuses such a template.
  const struct {
    std::u16string_view templ;
    bool ok;
  } cases[] = {
      {u"gedit +$l:$c $f", true},
      {u"", true},
      {u"AT&T $f", true},             // "&T" is no construct: copied as it is
      {u"prog &Co $f", true},          // "&C" without its bracket stays text
      {u"prog /j&V($l+1) $f", true},
      {u"prog &F(%05d,$l) $f", true},
      {u"prog &?($l>100){big}?{small}", true},
      {u"prog &E(&C(utf-8,$p))", true},
      {u"prog &ua(3)$ua", true},
      {u"prog &V($l+ $f", false},      // not closed
      {u"prog &V(1/0)", false},        // division by zero
      {u"prog &V(abc)", false},        // no expression
      {u"prog &F(%s,$l)", false},      // a format without an integer conversion
      {u"prog &?(1", false},
      {u"prog &E(unclosed", false},
      {u"prog &ua(2*)", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!TemplateProblem(c.templ).has_value(), c.ok) << std::string(c.templ.begin(), c.templ.end());
}

TEST(ConfigValues, ShortcutKeys) {
  // The limit is inclusive: five keys pass with max 5 and a sixth is refused. No keys at all is
  // accepted, as are digits and punctuation.
  const struct {
    std::u16string_view keys;
    std::size_t max;
    bool ok;
  } cases[] = {
      {u"ASDFGHKL", 64, true}, {u"", 64, true},     {u"J", 5, true},       {u"JKLMN", 5, true},
      {u"JKLMNO", 5, false},   {u"AB A", 64, false}, {u"ABa", 64, false},  {u"\u3042", 64, false},
      {u"1;-", 64, true},
  };
  for (const auto& c : cases) EXPECT_EQ(!ShortcutKeysProblem(c.keys, c.max).has_value(), c.ok);
}

TEST(ConfigValues, Masks) {
  EXPECT_FALSE(MaskListProblem(u"*.c;*.h"));
  EXPECT_FALSE(MaskListProblem(u""));
  EXPECT_FALSE(MaskListProblem(u"*.c;"));
  // An empty list and a trailing separator are fine, but text made only of separators and blanks
  // names no mask and is refused.
  EXPECT_TRUE(MaskListProblem(u";"));
  EXPECT_TRUE(MaskListProblem(u" ; ;"));
  EXPECT_FALSE(MaskRowProblem(u"*.txt"));
  EXPECT_TRUE(MaskRowProblem(u";"));
  // A row holds a single mask, so the pair that passes as a list fails here.
  EXPECT_TRUE(MaskRowProblem(u"*.c;*.h"));
}

TEST(ConfigValues, SearchSetNames) {
  TSearchSetData sets;
  // Sources becomes row 0 and Docs row 1. The last argument of SearchSetNameProblem is the row
  // that may keep its name; -1 exempts none.
  sets.Emplace(TSearchSetItem{u"Sources", u"/src", u"*.c", u"Alt+1"});
  sets.Emplace(TSearchSetItem{u"Docs", u"/doc", u"*.txt", u""});
  EXPECT_FALSE(SearchSetNameProblem(sets, u"Tests", -1));
  EXPECT_TRUE(SearchSetNameProblem(sets, u"", -1));
  EXPECT_TRUE(SearchSetNameProblem(sets, u"   ", -1));
  EXPECT_TRUE(SearchSetNameProblem(sets, u"docs", -1));    // case does not make it another name
  EXPECT_TRUE(SearchSetNameProblem(sets, u"Sources", 1));  // another row's name
  EXPECT_FALSE(SearchSetNameProblem(sets, u"Sources", 0));  // its own name, kept
}

}  // namespace

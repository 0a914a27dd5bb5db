/*
 * Checks how entries of the jump history become rows of a list: the entry is split at its TABs,
 * numbers and date are made readable, and the rows are then ordered, filtered by path and copied
 * as text. A full entry holds path, line, column, pattern and time stamp, with line and column
 * counted from 0.
 */
#include "app/Jumprows.h"

#include <gtest/gtest.h>

#include "history/Jumphist.h"

namespace {

TWordHistory Words(std::initializer_list<std::u16string_view> entries) {
  TWordHistory list;
  for (std::u16string_view e : entries) list.Emplace(HISTFREQ{__uxstrW(e), 1});
  return list;
}

std::vector<std::u16string> Captions(const std::vector<TJumpRow>& rows) {
  std::vector<std::u16string> out;
  for (const TJumpRow& r : rows) out.push_back(r.caption);
  return out;
}

// Eight digits become a date and a full fourteen also a time; further digits follow after a blank.
// With twelve, the rest after the date stays unsplit as 0304, and fewer than eight digits come
// back unchanged.
TEST(JumpRows, DateText) {
  const struct {
    std::u16string_view stamp, shown;
  } cases[] = {
      {u"20240102030405", u"2024/01/02 03:04:05"},
      {u"2024010203040599", u"2024/01/02 03:04:05 99"},
      {u"20240102", u"2024/01/02"},
      {u"202401020304", u"2024/01/02 0304"},
      {u"2024010", u"2024010"},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(JumpDateText(c.stamp), c.shown);
}

TEST(JumpRows, RowOfAnEntry) {
  const TJumpRow r = MakeJumpRow(u"a.txt\t11\t4\tfoo\t20240102030405");
  EXPECT_EQ(r.caption, u"a.txt;12;5");
  EXPECT_EQ(r.pattern, u"foo");
  EXPECT_EQ(r.date, u"2024/01/02 03:04:05");
  EXPECT_EQ(r.path, u"a.txt");
  EXPECT_EQ(r.line, 11);
  EXPECT_EQ(r.column, 4);
  EXPECT_EQ(r.entry, u"a.txt\t11\t4\tfoo\t20240102030405");

  // Only the parts that exist; a path with ";" keeps its values.
  EXPECT_EQ(MakeJumpRow(u"b.txt").caption, u"b.txt");
  EXPECT_EQ(MakeJumpRow(u"b.txt\t0").caption, u"b.txt;1");
  const TJumpRow semi = MakeJumpRow(u"/x;y/c.txt\t2\t0\tp\t20240102030405");
  EXPECT_EQ(semi.caption, u"/x;y/c.txt;3;1");
  EXPECT_EQ(semi.path, u"/x;y/c.txt");
  // Has to come from the entry and not from the caption, where a split at the first ; would end
  // the path at /x.
  EXPECT_EQ(semi.line, 2);

  // An escaped entry (a TAB in the path) shows the path itself.
  const __uxstrW escaped = TJumpHistory::FormatEntry(u"d\te.txt", 1, 2, u"q", 1704164645);
  const TJumpRow e = MakeJumpRow(escaped);
  EXPECT_EQ(e.path, u"d\te.txt");
  EXPECT_EQ(e.caption, u"d\te.txt;2;3");
  // The entry stays escaped, as it was passed in, although path and caption are unescaped.
  EXPECT_EQ(e.entry, escaped);
}

TEST(JumpRows, OrderAndFilter) {
  const TWordHistory words = Words({u"/src/a.c\t0\t0\tx\t20240101000000", u"/doc/b.txt\t1\t0\ty\t20240102000000",
                                    u"/SRC/c.h\t2\t0\tz\t20240103000000"});
  EXPECT_EQ(JumpSortMode(0), kWordsByRecency);
  EXPECT_EQ(JumpSortMode(1), kWordsByFrequency);
  EXPECT_EQ(JumpSortMode(2), kWordsAlphabetical);
  // A number without a mode of its own falls back to recency.
  EXPECT_EQ(JumpSortMode(7), kWordsByRecency);
  // "Date": newest (the list's end) first; others in list order.
  EXPECT_EQ(Captions(BuildJumpRows(words, 0, u"")),
            (std::vector<std::u16string>{u"/SRC/c.h;3;1", u"/doc/b.txt;2;1", u"/src/a.c;1;1"}));
  EXPECT_EQ(Captions(BuildJumpRows(words, 1, u"")),
            (std::vector<std::u16string>{u"/src/a.c;1;1", u"/doc/b.txt;2;1", u"/SRC/c.h;3;1"}));
  // The filter looks at the path only, ignoring case.
  EXPECT_EQ(Captions(BuildJumpRows(words, 0, u"SRC")), (std::vector<std::u16string>{u"/SRC/c.h;3;1", u"/src/a.c;1;1"}));
  EXPECT_EQ(Captions(BuildJumpRows(words, 1, u"src")), (std::vector<std::u16string>{u"/src/a.c;1;1", u"/SRC/c.h;3;1"}));
  EXPECT_TRUE(BuildJumpRows(words, 0, u"y").empty());  // a pattern is not searched
  EXPECT_TRUE(BuildJumpRows(TWordHistory{}, 0, u"").empty());
}

// A single caption is copied without a line end; with two, each gets one, the last included.
TEST(JumpRows, CopyText) {
  EXPECT_EQ(JumpCopyText({}), u"");
  EXPECT_EQ(JumpCopyText({u"a;1;1"}), u"a;1;1");
  EXPECT_EQ(JumpCopyText({u"a;1;1", u"b;2;1"}), u"a;1;1\nb;2;1\n");
}

}  // namespace

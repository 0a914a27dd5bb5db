/*
 * Checks the string class, the growing string buffer, the owning pointer array, and the splitting
 * and joining of text. The tests share no state and touch no files. They pin down the edge cases:
 * null pointers, growth past a step, indexes out of range and empty pieces.
 */
#include "commonLib/flexarray.h"
#include "commonLib/uxstr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(UxStr, NullReadsAsEmptyAndAssignmentCopies) {
  const char16_t* none = nullptr;
  __uxstrW a(none);
  EXPECT_TRUE(a.IsEmpty());
  ASSERT_NE(a.c_str(), nullptr);
  EXPECT_EQ(a.c_str()[0], u'\0');
  a = u"abc";
  __uxstrW b = a;
  b[0] = u'x';
  EXPECT_EQ(a, u"abc");
  EXPECT_EQ(b, u"xbc");
  a = none;
  EXPECT_TRUE(a.IsEmpty());
  // The null pointer wins over the length of 5: nothing is read.
  __uxstrA n(static_cast<const char*>(nullptr), 5);
  EXPECT_TRUE(n.empty());
}

TEST(UxStrBuf, GrowsInStepsOf256) {
  __uxstrbufW buf;
  EXPECT_TRUE(buf.IsEmpty());
  EXPECT_EQ(buf.c_str()[0], u'\0');
  buf.Append(u"x");
  EXPECT_GE(buf.Capacity(), 256u);
  // 1 + 300 = 301 units no longer fit in 256, so a second step to at least 512 is due.
  for (int i = 0; i < 300; ++i) buf.Append(u'y');
  EXPECT_EQ(buf.Length(), 301u);
  EXPECT_GE(buf.Capacity(), 512u);
  EXPECT_EQ(buf.ToString().substr(0, 2), u"xy");
}

TEST(FlexObjectArray, OwnsRemovesAndMoves) {
  FlexObjectArray<std::string> a;
  a.Emplace("a");
  a.Emplace("b");
  a.Emplace("c");
  a.Emplace("d");
  // The target index counts after the removal: taking out a leaves b c d, and inserting at 2 gives
  // b c a d.
  a.Move(0, 2);  // b c a d
  EXPECT_EQ(*a[0], "b");
  EXPECT_EQ(*a[2], "a");
  a.Move(3, 0);  // d b c a
  EXPECT_EQ(*a[0], "d");
  EXPECT_EQ(*a[3], "a");
  a.RemoveAt(1);
  ASSERT_EQ(a.Count(), 3u);
  EXPECT_EQ(*a[1], "c");
  a.Move(0, 7);  // out of range: nothing happens
  EXPECT_EQ(*a[0], "d");
  a.Clear();
  EXPECT_TRUE(a.IsEmpty());
}

// Each separator ends a piece, even an empty one; what follows the last separator is added only if
// it is not empty. So "a;;" gives "a" and "", and ";" gives one empty piece.
TEST(SplitText, KeepsEmptyPiecesButNoTrailingOne) {
  struct Case {
    std::u16string text;
    std::vector<std::u16string> pieces;
  };
  const Case cases[] = {
      {u"", {}},
      {u"a", {u"a"}},
      {u"a;b", {u"a", u"b"}},
      {u"a;;b", {u"a", u"", u"b"}},
      {u";a", {u"", u"a"}},
      {u"a;", {u"a"}},
      {u"a;;", {u"a", u""}},
      {u";", {u""}},
      {u"a,b;c", {u"a", u"b", u"c"}},
  };
  for (const auto& c : cases) {
    TStringList list;
    SplitText(list, c.text, u";,");
    std::vector<std::u16string> got;
    for (const auto& p : list) got.push_back(*p);
    EXPECT_EQ(got, c.pieces) << "text of " << c.text.size() << " units";
  }
  TStringList list;
  SplitText(list, u"x;y", u";");
  EXPECT_EQ(JoinText(list, u";"), u"x;y");
}

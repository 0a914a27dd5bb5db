/*
 * Checks wildcard matching of single names, then of lists built from semicolon-separated masks,
 * where a leading ^ excludes. The list test goes on to pin the stored order, exclusions ahead of
 * inclusions.
 */
#include "engine/Filemask.h"

#include <gtest/gtest.h>

TEST(MatchWildcard, Table) {
  struct Case {
    const char16_t* name;
    const char16_t* mask;
    bool match;
  };
  // A final dot in a mask need not be in the name: "abc." takes "abc" and "abc." but not "abcd".
  const Case cases[] = {
      {u"a.txt", u"*.txt", true},   {u"a.TXT", u"*.txt", true},   {u"a.txt", u"*.c", false},
      {u"abc", u"*.*", true},       {u"abc", u"abc.", true},      {u"abc.", u"abc.", true},
      {u"abcd", u"abc.", false},    {u"a.txt", u"*.", true},      {u"anything", u"*.", true},
      {u"abc", u"a?c", true},       {u"ac", u"a?c", false},       {u"", u"*", true},
      {u"", u"?", false},           {u"x", u"", false},           {u"", u"", true},
      {u"readme", u"README", true}, {u"\uFF41", u"\uFF21", true},  // full-width letters fold too
      {u"a.b.c", u"*.c", true},     {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", u"*a*a*a*a*a*a*a*a*a*c", false},
  };
  // The index is an address difference, so c has to stay a reference into cases.
  for (const auto& c : cases) EXPECT_EQ(MatchWildcard(c.name, c.mask), c.match) << "mask index " << (&c - cases);
}

TEST(MaskList, ExclusionsComeFirst) {
  struct Case {
    const char16_t* masks;
    const char16_t* name;
    bool pass;
  };
  // With only exclusions, or no masks at all, whatever is not excluded passes; empty masks between
  // semicolons don't count.
  const Case cases[] = {
      {u"^*.bak", u"a.bak", false}, {u"^*.bak", u"a.c", true},     {u"*.c;^foo.c", u"foo.c", false},
      {u"^foo.c;*.c", u"foo.c", false}, {u"*.c;^foo.c", u"bar.c", true}, {u"*.c;^foo.c", u"bar.h", false},
      {u"", u"anything", true},     {u";;", u"anything", true},    {u"*.c;;*.h", u"x.h", true},
  };
  for (const auto& c : cases) {
    TStringList list;
    BuildMaskList(list, c.masks);
    EXPECT_EQ(MatchMaskList(c.name, list), c.pass) << "case " << (&c - cases);
  }
  TStringList list;
  BuildMaskList(list, u"*.c;^a*;*.h;^b*");
  // Stops here on a wrong count, before the elements are dereferenced.
  ASSERT_EQ(list.Count(), 4u);
  EXPECT_EQ(*list[0], u"^a*");
  EXPECT_EQ(*list[1], u"^b*");
  EXPECT_EQ(*list[2], u"*.c");
  EXPECT_EQ(*list[3], u"*.h");
}

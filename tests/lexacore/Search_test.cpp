// The search cursor: jumps, stepping, block boundaries, modes and the
// incremental search.
#include "LexaTestUtil.h"

namespace {

std::vector<std::u16string> Pull(LXHandle h, int max = 1000, bool back = false) {
  std::vector<std::u16string> out;
  LXWordData d{};
  for (int i = 0; i < max; ++i) {
    const int r = back ? LXGetPrevSearch(h, &d) : LXGetNextSearch(h, &d);
    if (r == 1) out.emplace_back(d.word);
    else if (r != 0) break;
  }
  return out;
}

class Cursor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(d.Create(t.File("c.dic")));
    for (const char16_t* w : {u"aa", u"ab", u"abc", u"b", u"c", u"d"}) ASSERT_EQ(d.Record(w, u"t"), 1);
  }
  TempDir t;
  Dict d;
};

}  // namespace

TEST_F(Cursor, JumpRules) {
  struct Case {
    const char16_t* word;
    int backward, inclusive;
    std::vector<std::u16string> expect;
  } cases[] = {
      {u"ab", 0, 1, {u"ab", u"abc", u"b"}},   // present, inclusive: the entry itself first
      {u"ab", 0, 0, {u"abc", u"b", u"c"}},    // present, not inclusive: the one after it
      {u"aaa", 0, 1, {u"ab", u"abc", u"b"}},  // absent: the first entry above it
      {u"aaa", 0, 0, {u"ab", u"abc", u"b"}},
      {u"zzz", 0, 1, {}},                     // above every entry
      {u"", 0, 1, {u"aa", u"ab", u"abc"}},    // empty forward: from the start
      {u"b", 1, 1, {u"abc", u"ab", u"aa"}},   // backward: the entries before it
      {u"", 1, 1, {u"d", u"c", u"b"}},        // empty backward: from the end
      {u"zzz", 1, 0, {u"d", u"c", u"b"}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(LXSetAllSearch(d.h, 0, 4), 1);
    ASSERT_EQ(LXJumpAS(d.h, c.word, c.backward, c.inclusive), 0);
    EXPECT_EQ(Pull(d.h, 3, c.backward != 0), c.expect) << static_cast<int>(c.word[0]) << c.backward << c.inclusive;
  }
  // Past the last entry the next step answers -2, and keeps answering it.
  ASSERT_EQ(LXJumpAS(d.h, u"zzz", 0, 1), 0);
  LXWordData wd{};
  EXPECT_EQ(LXGetNextSearch(d.h, &wd), -2);
  EXPECT_EQ(LXGetNextSearch(d.h, &wd), -2);
}

TEST_F(Cursor, IncrementalSearchStopsAfterThePrefix) {
  ASSERT_EQ(LXInitIncSearch(d.h, u"ab"), 1);
  EXPECT_EQ(Pull(d.h), (std::vector<std::u16string>{u"ab", u"abc"}));
  ASSERT_EQ(LXInitIncSearch(d.h, u"x"), 1);
  EXPECT_EQ(Pull(d.h), std::vector<std::u16string>{});
  // The completion listing: all-entries mode, jump to the prefix, pull while it matches.
  ASSERT_EQ(LXInitSearch(d.h, nullptr, 4), 1);
  ASSERT_EQ(LXJumpAS(d.h, u"a", 0, 1), 0);
  EXPECT_EQ(Pull(d.h, 3), (std::vector<std::u16string>{u"aa", u"ab", u"abc"}));
  // LXInitScan drops the prefix restriction.
  ASSERT_EQ(LXInitIncSearch(d.h, u"ab"), 1);
  ASSERT_EQ(LXInitScan(d.h), 1);
  ASSERT_EQ(LXInitSearch(d.h, nullptr, 4), 1);
  EXPECT_EQ(Pull(d.h).size(), 6u);
}

TEST_F(Cursor, AChangeInvalidatesTheCursor) {
  ASSERT_EQ(LXSetAllSearch(d.h, 0, 4), 1);
  ASSERT_EQ(LXJumpAS(d.h, u"a", 0, 1), 0);
  LXWordData wd{};
  ASSERT_EQ(LXGetNextSearch(d.h, &wd), 1);
  ASSERT_EQ(d.Record(u"new", u"x"), 1);
  EXPECT_EQ(LXGetNextSearch(d.h, &wd), -1);
  EXPECT_EQ(d.Err(), 44);
  EXPECT_EQ(LXGetPrevSearch(d.h, &wd), -1);
  // A finding call changes nothing; a jump sets it up again.
  EXPECT_EQ(d.Find(u"new"), u"x");
  ASSERT_EQ(LXJumpAS(d.h, u"new", 0, 1), 0);
  ASSERT_EQ(LXGetNextSearch(d.h, &wd), 1);
  EXPECT_EQ(std::u16string(wd.word), u"new");
  // Erasing an absent word is no change.
  ASSERT_EQ(LXErase(d.h, u"absent"), 1);
  EXPECT_EQ(LXGetNextSearch(d.h, &wd), 0);  // the block's end
  EXPECT_EQ(LXGetNextSearch(d.h, &wd), -2);
}

TEST(CursorBlocks, BoundaryStepsReturnZeroOnce) {
  TempDir t;
  Dict d;
  ASSERT_TRUE(d.Create(t.File("b.dic")));
  std::vector<std::u16string> words;
  for (int i = 0; i < 2000; ++i) words.push_back(u"word" + W(std::to_string(10000 + i)));
  for (const auto& w : words) ASSERT_EQ(d.Record(w, std::u16string(40, u'x')), 1);
  const uint8_t* hdr = LXGetHeader(d.h);
  const uint32_t blocks = hdr[192] | (hdr[193] << 8);
  ASSERT_GT(blocks, 2u);
  ASSERT_EQ(LXSetAllSearch(d.h, 0, 4), 1);
  ASSERT_EQ(LXJumpAS(d.h, u"", 0, 1), 0);
  LXWordData wd{};
  std::vector<std::u16string> got;
  uint32_t zeros = 0;
  int last = 1, pct = -1;
  for (;;) {
    const int r = LXGetNextSearch(d.h, &wd);
    if (r == 0) {
      EXPECT_EQ(last, 1);  // never two zeros in a row
      ++zeros;
    } else if (r == 1) {
      got.emplace_back(wd.word);
      const int p = LXGetPercent(d.h);
      EXPECT_GE(p, pct);
      pct = p;
    } else {
      EXPECT_EQ(r, -2);
      break;
    }
    last = r;
  }
  EXPECT_EQ(got, words);
  EXPECT_EQ(zeros, blocks);  // each block's end once
  EXPECT_EQ(LXGetPercent(d.h), 100);
  // Backwards gives the reverse order.
  ASSERT_EQ(LXJumpAS(d.h, u"", 1, 1), 0);
  std::vector<std::u16string> back;
  for (;;) {
    const int r = LXGetPrevSearch(d.h, &wd);
    if (r == 1) back.emplace_back(wd.word);
    else if (r != 0) break;
  }
  EXPECT_EQ(std::vector<std::u16string>(back.rbegin(), back.rend()), words);
  // Direct jump to a block, and a bisecting find.
  ASSERT_EQ(LXDirectJump(d.h, 1), 1);
  ASSERT_EQ(LXGetNextSearch(d.h, &wd), 1);
  EXPECT_GT(std::u16string(wd.word), words[0]);
  EXPECT_EQ(LXDirectJump(d.h, static_cast<int>(blocks)), 0);
  ASSERT_EQ(LXBSearch(d.h, u"word10500x", &wd), 1);
  EXPECT_EQ(std::u16string(wd.word), u"word10501");
  EXPECT_EQ(LXBSearch(d.h, u"zzz", &wd), 0);
}

TEST(CursorModes, FiltersByAttributeLevelAndText) {
  TempDir t;
  Dict d;
  ASSERT_TRUE(d.Create(t.File("m.dic")));
  ASSERT_EQ(d.Record(u"apple", u"Ringo", 0x20 | 2), 1);
  ASSERT_EQ(d.Record(u"banana", u"Banana fruit", 0x40 | 5, u"a yellow one", u"ba-na-na"), 1);
  ASSERT_EQ(d.Record(u"cherry", u"Sakuranbo", 9, u"", u"che-ri"), 1);
  ASSERT_EQ(d.Record(u"date", u"natsume", 0x60 | 7), 1);
  struct Case {
    int flags;
    const char16_t* text;
    std::vector<std::u16string> expect;
  } cases[] = {
      {4, u"", {u"apple", u"banana", u"cherry", u"date"}},
      {12, u"", {u"apple", u"date"}},
      {16, u"", {u"banana", u"date"}},
      {64, u"73", {u"banana", u"date"}},
      {64, u"99", {u"cherry"}},
      {1, u"an", {u"banana"}},
      {2, u"an", {u"Banana fruit", u"Sakuranbo"}},
      {2 | 0x800, u"RINGO", {u"Ringo"}},
      {2, u"RINGO", {}},
      {0x20, u"yellow", {u"banana"}},
      {0x80, u"ri", {u"cherry"}},
      {1 | 2, u"na", {u"banana", u"date"}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(LXInitSearch(d.h, c.text, c.flags), 1);
    ASSERT_EQ(LXJumpAS(d.h, u"", 0, 1), 0);
    std::vector<std::u16string> got;
    LXWordData wd{};
    for (;;) {
      const int r = LXGetNextSearch(d.h, &wd);
      if (r == 1) got.emplace_back(c.flags == 2 || c.flags == (2 | 0x800) ? wd.translation : wd.word);
      else if (r != 0) break;
    }
    EXPECT_EQ(got, c.expect) << c.flags;
  }
  // Incremental search with and without the mode's filter.
  ASSERT_EQ(LXInitSearch(d.h, u"b", 0x1001), 1);
  EXPECT_EQ(Pull(d.h), std::vector<std::u16string>{u"banana"});
}

TEST(CursorEmpty, EmptyDictionaryEndsAtOnce) {
  TempDir t;
  Dict d;
  ASSERT_TRUE(d.Create(t.File("e.dic")));
  LXWordData wd{};
  ASSERT_EQ(LXSetAllSearch(d.h, 0, 4), 1);
  ASSERT_EQ(LXJumpAS(d.h, u"a", 0, 1), 0);
  EXPECT_EQ(LXGetNextSearch(d.h, &wd), -2);
  EXPECT_EQ(LXGetPrevSearch(d.h, &wd), -2);
  EXPECT_EQ(LXBSearch(d.h, u"a", &wd), 0);
  EXPECT_EQ(LXGetPercent(d.h), 0);
}

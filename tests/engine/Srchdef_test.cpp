#include "engine/Srchdef.h"

#include "commonLib/prgcommon.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(SearchFlags, CodeFromFlags) {
  const std::pair<SearchFlags, TCharCodeId> cases[] = {
      {0, 0},
      {sfCodeAnsi, ccDefault},
      {sfCodeUTF8, ccUTF8},
      {sfCodeUTF16LE, ccUTF16LE},
      {sfCodeEUCJP, ccEUCJP},
      {sfCodeJIS, ccJIS},
      {sfCodeUTF16BE, ccUTF16BE},
      {0x7000000, 0},
      {0xF000000, 0},
      {sfCodeUTF16LE | sfSubDirs | sfIgnoreCase | sfUseMMF, ccUTF16LE},
  };
  for (const auto& [flags, code] : cases) EXPECT_EQ(CodeFromFlags(flags), code) << std::hex << flags;
}

TEST(Records, Defaults) {
  TFoundInfo f;
  EXPECT_EQ(f.kind, fkHit);
  EXPECT_TRUE(f.name.empty());
  EXPECT_EQ(f.beforeOffset, 0u);
  TFileLocItem hit;
  EXPECT_EQ(hit.row, -1);
  EXPECT_EQ(TFileItem().state, kFileStateNew);
  EXPECT_EQ(TFileItem(u"a", 3, ccUTF8, sfFilesOnly).state, kFileStateNameOnly);
  EXPECT_EQ(TFileItem(u"a", 3, ccUTF8, sfNameSearch).state, kFileStateNameOnly);
  EXPECT_EQ(TFileItem(u"a", 3, ccUTF8, sfSubDirs).state, kFileStateNew);
}

TEST(RequestCheck, PatternAndDirectoryRules) {
  const auto tmp = std::filesystem::temp_directory_path();
  const __uxstrW dir = U16(tmp.string());
  struct Case {
    std::u16string pattern;
    std::u16string dirs;
    SearchFlags flags;
    TRequestCheck want;
  };
  const Case cases[] = {
      {u"", dir, sfExplicit, TRequestCheck::NoPattern},
      {u"a", dir, 0, TRequestCheck::NoPattern},
      {u"a", dir, sfExplicit, TRequestCheck::Ok},
      {u"a", dir, sfRegExp, TRequestCheck::Ok},
      {u"a", dir, sfSpecial, TRequestCheck::Ok},
      {u"ab", dir, 0, TRequestCheck::Ok},
      {u"ab", u"", 0, TRequestCheck::BadDirectory},
      {u"ab", u"/no/such/dir/anywhere", 0, TRequestCheck::BadDirectory},
      {u"ab", u"/no/such;/dir", 0, TRequestCheck::Ok},  // a list is checked later, per entry
  };
  for (const auto& c : cases) EXPECT_EQ(CheckSearchRequest(__uxstrW(c.pattern), c.dirs, c.flags), c.want);
  // Long patterns are searched whole, up to the stated maximum, never cut.
  EXPECT_EQ(CheckSearchRequest(__uxstrW(300, u'x'), dir, 0), TRequestCheck::Ok);
  EXPECT_EQ(CheckSearchRequest(__uxstrW(kMaxPatternLength, u'x'), dir, 0), TRequestCheck::Ok);
  EXPECT_EQ(CheckSearchRequest(__uxstrW(kMaxPatternLength + 1, u'x'), dir, sfRegExp), TRequestCheck::PatternTooLong);
}

// Texts kept by a hit list come back unit for unit whatever their units
// (narrow-stored Latin-1, UTF-16, surrogates, NUL), their length (block
// edges, texts with blocks of their own) and the hits added after them.
TEST(HitList, TextsComeBackExactlyAsAdded) {
  std::vector<std::u16string> texts = {
      u"", u"hit 1", u"caf\u00e9 \u00ff", u"\u0100", u"日本語の行", u"a\U0001F600b", std::u16string(1, u'\0') + u"x",
      std::u16string(511, u'a'), std::u16string(513, u'b'), std::u16string(2048, u'\u3042'), std::u16string(4097, u'c'),
      std::u16string(100000, u'\u00e9'), u"x\u00ff\u3000"};
  for (int i = 0; i < 3000; ++i) texts.push_back(u"line " + std::u16string(static_cast<std::size_t>(i % 50), u'\u00e0' + (i % 2) * 0x3000));
  THitList list;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    TFileLocItem& hit = list.Add(texts[i]);
    hit.line = static_cast<std::int32_t>(i);
  }
  list.Compact();
  ASSERT_EQ(list.Count(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const TFileLocItem& hit = *list[i];
    EXPECT_EQ(hit.line, static_cast<std::int32_t>(i));
    EXPECT_EQ(hit.TextLength(), texts[i].size()) << i;
    EXPECT_EQ(std::u16string(hit.Text()), texts[i]) << i;
  }
  // A part of a text, cut at its end.
  EXPECT_EQ(std::u16string(list[2]->Text(3, 100)), u"\u00e9 \u00ff");
  EXPECT_EQ(std::u16string(list[4]->Text(1, 2)), u"本語");
  EXPECT_TRUE(list[1]->Text(9, 1).empty());
  // A long text alone in its block is kept where it is; a short one, or
  // one that shares its block with others, is copied.
  std::u16string bigText(TFoundTextPool::kAloneUnits + 1, u'\u00e9');
  bigText.back() = u'z';
  TFoundTextPool pool;
  TFoundText big = pool.Add(bigText);
  ASSERT_TRUE(big.Alone());
  const char16_t* bigData = big.View().data();
  __uxstrW scratch;
  const TFileLocItem& adopted = list.AddOwned(std::move(big));
  EXPECT_EQ(adopted.TextView(scratch).data(), bigData);
  EXPECT_EQ(std::u16string(adopted.TextView(scratch)), bigText);
  const std::u16string shared(3000, u'\u65e5');
  TFoundText inBlock = pool.Add(shared);
  ASSERT_FALSE(inBlock.Alone());
  const char16_t* sharedData = inBlock.View().data();
  const TFileLocItem& copied = list.AddOwned(std::move(inBlock));
  EXPECT_NE(copied.TextView(scratch).data(), sharedData);
  EXPECT_EQ(std::u16string(copied.TextView(scratch)), shared);
  EXPECT_EQ(std::u16string(list.AddOwned(TFoundText(std::u16string_view(u"short \u00e9"))).TextView(scratch)), u"short \u00e9");
  EXPECT_EQ(std::u16string(list[4]->TextView(scratch)), u"日本語の行");
  list.Clear();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(std::u16string(list.Add(u"again").Text()), u"again");
}

// Texts taken over without a copy stay where the worker wrote them: the
// list holds each block once for the run of texts in it, so the block
// outlives the pool and the records (the address sanitizer sees a block
// freed early, or never).
TEST(HitList, SharedTextsKeepTheirBlock) {
  THitList list;
  const std::u16string texts[] = {u"日本語の行", u"\u00e9 plain", std::u16string(3000, u'\u65e5'), u"next block"};
  const char16_t* data[4] = {};
  {
    TFoundTextPool pool;
    TFoundText firstOfBlock;
    for (int i = 0; i < 3; ++i) {
      TFoundText t = pool.Add(texts[i]);
      data[i] = t.View().data();
      if (i == 0) firstOfBlock = t;
      list.AddShared(std::move(t));
    }
    // Filled up: a later text opens the next block.
    const std::u16string filler(TFoundTextPool::kAloneUnits, u'x');
    while (pool.Add(filler).SharesBlock(firstOfBlock)) {
    }
    TFoundText t = pool.Add(texts[3]);
    ASSERT_FALSE(t.SharesBlock(firstOfBlock));
    data[3] = t.View().data();
    list.AddShared(std::move(t));
    list.AddShared(TFoundText());  // an empty text needs no block
  }
  ASSERT_EQ(list.Count(), 5u);
  __uxstrW scratch;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i]->TextView(scratch).data(), data[i]) << i;
    EXPECT_EQ(std::u16string(list[i]->TextView(scratch)), texts[i]) << i;
  }
  EXPECT_EQ(list[4]->TextLength(), 0u);
  list.Clear();
  EXPECT_TRUE(list.IsEmpty());
}

// The room of a finished file's list goes to the next file's: that list
// then takes as many hits without moving its records, and the old list is
// empty.
TEST(HitList, RoomPassesToTheNextList) {
  THitList done, spare, next;
  for (int i = 0; i < 40; ++i) done.Add(u"done " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)));
  spare.TakeRoom(done);
  EXPECT_TRUE(done.IsEmpty());
  EXPECT_TRUE(spare.IsEmpty());
  next.TakeRoom(spare);
  const TFileLocItem* first = &next.Add(u"x0");
  for (int i = 1; i < 40; ++i) next.Add(u"x" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)));
  EXPECT_EQ(next[0], first);  // not moved: the room was there
  ASSERT_EQ(next.Count(), 40u);
  EXPECT_EQ(std::u16string(next[0]->Text()), u"x0");
  EXPECT_EQ(std::u16string(next[39]->Text()), u"x9");
  // A list past the kept room is emptied all the same.
  THitList big, taker;
  for (std::size_t i = 0; i <= THitList::kKeptRoom; ++i) big.Add(u"b");
  taker.TakeRoom(big);
  EXPECT_TRUE(big.IsEmpty());
  EXPECT_TRUE(taker.IsEmpty());
}

// Preview lines are made on demand and read as empty until then.
TEST(HitList, PreviewLinesAreEmptyUntilLoaded) {
  THitList list;
  TFileLocItem& hit = list.Add(u"x");
  EXPECT_TRUE(hit.BeforeLines().IsEmpty());
  EXPECT_TRUE(hit.AfterLines().IsEmpty());
  hit.Previews().afterLines.Emplace(u"next");
  ASSERT_EQ(hit.AfterLines().Count(), 1u);
  EXPECT_EQ(*hit.AfterLines()[0], u"next");
  EXPECT_TRUE(hit.BeforeLines().IsEmpty());
}

// Texts written into a pool come back unit for unit across block edges and
// at the sizes where a text gets a block of its own, and stay valid after
// the pool and every other text of their block are gone.
TEST(FoundTextPool, TextsOutliveThePoolAndTheirNeighbours) {
  std::vector<std::u16string> texts;
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, TFoundTextPool::kAloneUnits, TFoundTextPool::kAloneUnits + 1,
                        TFoundTextPool::kBlockUnits - 1, TFoundTextPool::kBlockUnits + 7})
    texts.emplace_back(n, static_cast<char16_t>(u'a' + n % 26));
  for (int i = 0; i < 2000; ++i) texts.push_back(u"行 " + std::u16string(static_cast<std::size_t>(i % 97), u'\u3042'));
  std::vector<TFoundText> kept;
  {
    TFoundTextPool pool;
    for (const auto& t : texts) kept.push_back(pool.Add(t));
  }
  // Copies keep their block too: the originals dropped, they read back.
  std::vector<TFoundText> copies(kept.begin(), kept.begin() + 40);
  for (std::size_t i = 0; i < 40; ++i) kept[i] = copies[i];
  copies.clear();
  // Every other text dropped: the rest still read back.
  for (std::size_t i = 0; i < kept.size(); i += 2) kept[i] = TFoundText();
  for (std::size_t i = 1; i < kept.size(); i += 2) {
    EXPECT_EQ(std::u16string(kept[i].View()), texts[i]) << i;
    EXPECT_EQ(kept[i].Alone(), texts[i].size() > TFoundTextPool::kAloneUnits) << i;
  }
  EXPECT_TRUE(kept[0].empty());
}

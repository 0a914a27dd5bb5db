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

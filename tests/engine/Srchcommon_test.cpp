/*
 * Runs patterns through TSearchCommon and checks the verdict together with the start and length of
 * each highlighted stretch, counted in UTF-16 units. A table covers term, word, head, case and
 * regular-expression rules through one helper, and a separate test reads back the flags left after
 * construction. The last two tests make a library unavailable through process-wide settings, so
 * they change those settings again before asserting.
 */
#include "engine/Srchcommon.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "LogCapture.h"
#include "commonLib/dllloader.h"
#include "commonLib/prgcommon.h"
#include "engine/Bregonigctrl.h"
#include "engine/Migemodll.h"

namespace {

using V = std::vector<std::int32_t>;

struct Hl {
  bool matched;
  V positions;
  V lengths;
  bool operator==(const Hl&) const = default;
};

// Lets a failed comparison print the verdict and both lists in readable form.
std::ostream& operator<<(std::ostream& os, const Hl& h) {
  os << (h.matched ? "match" : "no match") << " [";
  for (auto p : h.positions) os << p << ' ';
  os << "] [";
  for (auto l : h.lengths) os << l << ' ';
  return os << ']';
}

// Match has to run first, since the positions and lengths read afterwards are those it found.
Hl Highlight(const char* pattern, SearchFlags flags, const char* line) {
  TSearchCommon sc(U16(pattern), flags);
  const bool m = sc.Match(U16(line));
  return {m, sc.Positions(), sc.Lengths()};
}

}  // namespace

TEST(Highlighter, Positions) {
  struct Case {
    const char* pattern;
    SearchFlags flags;
    const char* line;
    Hl want;
  };
  // Positions follow the order of the terms, not of the line: "foo bar" on "bar and foo" gives 8,
  // then 0. A failed match still keeps what was found before the verdict, as "foo -bar" on "foo
  // bar" shows with 0 and 4.
  const Case cases[] = {
      {"foo bar", sfSpecial, "bar and foo", {true, {8, 0}, {3, 3}}},
      {"foo BAR", sfSpecial | sfIgnoreCase, "foo bar", {true, {0, 4}, {3, 3}}},
      {"foo BAR", sfSpecial, "foo bar", {false, {0}, {3}}},
      {"foo|bar", sfSpecial, "a bar", {true, {2}, {3}}},
      {"foo -bar", sfSpecial, "foo", {true, {0}, {3}}},
      {"foo -bar", sfSpecial, "foo bar", {false, {0, 4}, {3, 3}}},
      {"  ", sfSpecial, "anything", {false, {}, {}}},
      {"port", sfWord, "export port", {true, {7}, {4}}},
      {"port", sfHead, "export ports", {true, {7}, {4}}},
      {"port", sfWord, "export ports", {false, {}, {}}},
      {"--", sfWord, "a--b", {true, {1}, {2}}},  // no word character: the rule is dropped
      {"Abc", sfIgnoreCase, "xxaBC", {true, {2}, {3}}},
      {"検索", 0, "全文検索", {true, {2}, {2}}},
      {"b+c", sfRegExp, "abbbc", {true, {1}, {4}}},
      {"B+C", sfRegExp | sfIgnoreCase, "abbbc", {true, {1}, {4}}},
      {"(b", sfRegExp, "a(b", {false, {}, {}}},  // does not compile: highlights nothing
      {"^abc$", sfRegExp, "abc", {true, {0}, {3}}},  // not reduced, but the same answer
  };
  for (const auto& c : cases) EXPECT_EQ(Highlight(c.pattern, c.flags, c.line), c.want) << c.pattern << " / " << c.line;
}

TEST(Highlighter, FlagsAsApplied) {
  EXPECT_EQ(TSearchCommon(u"--", sfWord | sfHead).Flags(), 0u);
  EXPECT_EQ(TSearchCommon(u"a-", sfWord).Flags(), sfWord);
  EXPECT_TRUE(TSearchCommon(u"a.c", sfRegExp).UsesRegExp());
}

TEST(Highlighter, RegExpWithoutEngineIsPlainText) {
  TLogCapture log;
  TBregonig::SetLibraryAvailable(false);
  TSearchCommon sc(u"a.c", sfRegExp);
  // Switched back on before any assertion, because a failing ASSERT leaves the test early and
  // would disable the engine for later tests.
  TBregonig::SetLibraryAvailable(true);
  EXPECT_EQ(log.Count("RegExp error"), 1);
  EXPECT_EQ(sc.Flags() & sfRegExp, 0u);
  EXPECT_FALSE(sc.Match(u"abc"));
  ASSERT_TRUE(sc.Match(u"xa.c"));
  EXPECT_EQ(sc.Positions(), V{1});
}

TEST(Highlighter, Romaji) {
  // The library is optional, so the first half runs only if it loads and its dictionary is
  // readable.
  const bool installed = [] {
    TDllLoader probe;
    return probe.Load(kMigemoLibrary) && ::access(MigemoDictPath().c_str(), R_OK) == 0;
  }();
  if (installed) {
    TSearchCommon sc(u"kensaku", sfRomaji);
    EXPECT_TRUE(sc.UsesRegExp());
    ASSERT_TRUE(sc.Match(U16("全文ケンサク")));
    EXPECT_EQ(sc.Positions(), V{2});
    // The length is that of the four katakana found, not of the seven letters typed.
    EXPECT_EQ(sc.Lengths(), V{4});
  }
  // Without the library the typed letters are highlighted as they are.
  SetMigemoLocation("libmigemo-not-there.so.9", "");
  TSearchCommon plain(u"kensaku", sfRomaji);
  SetMigemoLocation("", "");
  EXPECT_FALSE(plain.UsesRegExp());
  EXPECT_FALSE(plain.Match(U16("検索")));
  ASSERT_TRUE(plain.Match(u"a kensaku"));
  EXPECT_EQ(plain.Positions(), V{2});
}

#include "engine/Bregonigctrl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "commonLib/prgcommon.h"

namespace {

// (start, length) of the first match, or (-1, 0).
std::pair<int, int> First(TBregonig& rx, std::u16string_view line) {
  if (!rx.Match(line)) return {-1, 0};
  std::int32_t length = 0;
  std::int32_t start = 0;
  EXPECT_TRUE(rx.GetLastMatch(length, start));
  return {start, length};
}

}  // namespace

TEST(RegExp, MatchesUtf16Lines) {
  struct Case {
    const char* pattern;
    bool ignoreCase;
    const char* line;
    std::pair<int, int> want;
  };
  const Case cases[] = {
      {"b+c", false, "abbbcd", {1, 4}},
      {"B+C", false, "abbbcd", {-1, 0}},
      {"B+C", true, "abbbcd", {1, 4}},
      {"ＡＢＣ", true, "xｘａｂｃ", {2, 3}},      // full-width letters fold too
      {"検索|けんさく", false, "全文けんさく", {2, 4}},
      {"[ぁ-ん]+", false, "漢字かなカナ", {2, 2}},
      {"^abc$", false, "abc", {0, 3}},
      {"^abc$", false, "xabc", {-1, 0}},
      {"\\d+", false, "no ３４ here", {3, 2}},  // Unicode digits
      {"\\bport\\b", false, "export port", {7, 4}},
      {"𠀋", false, "a𠀋b", {1, 2}},            // a surrogate pair is one character
      {"a.b", false, "a𠀋b", {0, 4}},
      {"x*", false, "abc", {0, 0}},              // an empty match at the start
  };
  for (const auto& c : cases) {
    auto rx = CreateRegExp(U16(c.pattern), c.ignoreCase);
    ASSERT_NE(rx, nullptr);
    ASSERT_TRUE(rx->IsCompiled()) << c.pattern;
    EXPECT_EQ(First(*rx, U16(c.line)), c.want) << c.pattern << " on " << c.line;
  }
}

TEST(RegExp, BrokenUtf16IsSearchedNotRejected) {
  auto rx = CreateRegExp(u"b", false);
  const std::u16string line = u"a\xD800\xDC00\xDC00zb";  // a pair, then a lone trail unit
  EXPECT_EQ(First(*rx, line), std::make_pair(5, 1));
  auto lone = CreateRegExp(u"a.z", false);
  EXPECT_FALSE(lone->Match(std::u16string(u"a\xDC00z")));  // a lone unit is no character
}

TEST(RegExp, CompileErrorMatchesNothing) {
  TLogCapture log;
  for (const char* bad : {"(abc", "a[", "*a", "a{2,1}", "\\"}) {
    auto rx = CreateRegExp(U16(bad), false);
    ASSERT_NE(rx, nullptr) << bad;  // returned all the same
    EXPECT_FALSE(rx->IsCompiled());
    EXPECT_FALSE(rx->Match(u"(abc a[ *a \\"));
    FlexArray<TRexpMatchInfo> list;
    EXPECT_FALSE(rx->MatchAll(u"(abc", &list));
    EXPECT_TRUE(list.IsEmpty());
  }
  EXPECT_EQ(log.Count("Compile error"), 5);
  EXPECT_EQ(log.Count("Compile error: missing closing parenthesis at 4"), 1);
}

// What a front end shows before searching: the library's reason and where
// it gave up, only for patterns that reach the library.
TEST(RegExp, PatternErrorNamesTheReasonAndTheOffset) {
  struct Case {
    const char* pattern;
    SearchFlags flags;
    const char* error;
  };
  const Case cases[] = {
      {"(", sfRegExp, "regular expression error at offset 1: missing closing parenthesis"},
      {"ab[c", sfRegExp | sfIgnoreCase, "regular expression error at offset 4: missing terminating ] for character class"},
      {"*a", sfRegExp, "regular expression error at offset 0: quantifier does not follow a repeatable item"},
      {"(a|b)+c", sfRegExp, ""},
      {"^abc$", sfRegExp, ""},                 // plain text after all
      {"(", sfRegExp | sfSpecial, ""},         // the pattern language has no syntax errors
      {"(", sfRegExp | sfRomaji, ""},          // romaji falls back to the word
      {"(", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WideToUtf8(RegExpPatternError(U16(c.pattern), c.flags)), c.error) << c.pattern;
}

// Catastrophic backtracking ends at the match limit: the line counts as not
// matching and the first such line is logged once.
TEST(RegExp, BacktrackingIsBounded) {
  TLogCapture log;
  auto rx = CreateRegExp(u"(a+)+$", false);
  ASSERT_TRUE(rx->IsCompiled());
  const std::u16string evil = std::u16string(40, u'a') + u"!";
  EXPECT_FALSE(rx->Match(evil));
  EXPECT_FALSE(rx->Match(evil));
  EXPECT_EQ(rx->LimitHits(), 2u);
  EXPECT_EQ(log.Count("RegExp limit"), 1);
  EXPECT_TRUE(rx->Match(u"aaaa"));  // an ordinary line still matches
}

// The limit is at the engine's own scale: a pattern that backtracks a
// while before its other alternative matches is decided, not given up.
TEST(RegExp, TheMatchLimitLetsModerateBacktrackingFinish) {
  auto rx = CreateRegExp(u"(x+x+)+y|needle", false);
  ASSERT_TRUE(rx->IsCompiled());
  EXPECT_TRUE(rx->Match(std::u16string(20, u'x') + u" needle"));
  EXPECT_TRUE(rx->Match(std::u16string(20, u'x') + u"needle"));
  EXPECT_EQ(rx->LimitHits(), 0u);
}

TEST(RegExp, MatchAllListsEveryMatch) {
  auto rx = CreateRegExp(u"an", false);
  FlexArray<TRexpMatchInfo> list;
  EXPECT_TRUE(rx->MatchAll(u"banana", &list));
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list[0].start, 1);
  EXPECT_EQ(list[1].start, 3);
  EXPECT_EQ(list[1].length, 2);
  EXPECT_TRUE(rx->Matched());
  std::int32_t length = 0;
  std::int32_t start = 0;
  EXPECT_TRUE(rx->GetMatch(length, start));
  EXPECT_EQ(rx->MatchAll(u"xyz", nullptr), false);
  EXPECT_FALSE(rx->GetMatch(length, start));
  // Empty matches advance one unit at a time and end.
  auto empty = CreateRegExp(u"x*", false);
  FlexArray<TRexpMatchInfo> e;
  EXPECT_TRUE(empty->MatchAll(u"axb", &e));
  ASSERT_EQ(e.Count(), 4u);  // at 0, "x" at 1, at 2 (the end of "x" is 2), at 3
  EXPECT_EQ(e[1].start, 1);
  EXPECT_EQ(e[1].length, 1);
  // A look-behind sees the text before the point where the search goes on.
  auto behind = CreateRegExp(u"(?<=a)b", false);
  FlexArray<TRexpMatchInfo> b;
  EXPECT_TRUE(behind->MatchAll(u"abab", &b));
  ASSERT_EQ(b.Count(), 2u);
  EXPECT_EQ(b[1].start, 3);
}

TEST(RegExp, MatchGroups) {
  auto rx = CreateRegExp(u"(\\d+)-(\\d+)(x)?", false);
  TStringList groups;
  ASSERT_TRUE(rx->MatchGroups(nullptr, u"tel 12-345.", groups));
  ASSERT_EQ(groups.Count(), 3u);
  EXPECT_EQ(*groups[0], u"12");
  EXPECT_EQ(*groups[1], u"345");
  EXPECT_EQ(*groups[2], u"");
  TBregonig other;
  TStringList none;
  EXPECT_FALSE(other.MatchGroups(rx.get(), u"no digits", none));
  EXPECT_TRUE(none.IsEmpty());
}

// Clones share the compiled code and match on their own threads.
TEST(RegExp, ClonesMatchInParallel) {
  auto rx = CreateRegExp(u"検索\\w*", true);
  const int before = TBregonig::OpenCount();
  std::vector<std::unique_ptr<GenericRexp>> clones;
  for (int i = 0; i < 4; ++i) clones.push_back(rx->Clone());
  EXPECT_EQ(TBregonig::OpenCount(), before + 4);
  for (auto& c : clones) {
    EXPECT_EQ(c->Pattern(), rx->Pattern());
    EXPECT_EQ(c->Options(), rx->Options());
    EXPECT_EQ(c->EngineKind(), 9);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const std::u16string line = std::u16string(t, u'x') + U16("全文検索ABC_1 end");
      for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(clones[t]->Match(line));
        std::int32_t length = 0;
        std::int32_t start = 0;
        clones[t]->GetLastMatch(length, start);
        ASSERT_EQ(start, t + 2);
        ASSERT_EQ(length, 7);  // "検索ABC_1"
      }
    });
  for (auto& th : threads) th.join();
  clones.clear();
  EXPECT_EQ(TBregonig::OpenCount(), before);
}

// One compiled pattern searches a whole buffer from any offset; "^" and "$"
// work at every line end the readers know.
TEST(RegExp, SearchesWholeBuffers) {
  auto rx = CreateRegExp(u"^ba\\w$", false);
  const std::u16string buf = u"foo\nbar\r\nbaz\rqux bat\nbay";
  std::size_t start = 0;
  std::size_t end = 0;
  ASSERT_EQ(rx->Search(buf.data(), buf.size(), 0, start, end), TRexpResult::Match);
  EXPECT_EQ(start, 4u);
  EXPECT_EQ(end, 7u);
  ASSERT_EQ(rx->Search(buf.data(), buf.size(), end, start, end), TRexpResult::Match);
  EXPECT_EQ(start, 9u);
  ASSERT_EQ(rx->Search(buf.data(), buf.size(), end, start, end), TRexpResult::Match);
  EXPECT_EQ(start, 21u);  // "bat" is not at a line start
  EXPECT_EQ(rx->Search(buf.data(), buf.size(), end, start, end), TRexpResult::NoMatch);
  EXPECT_EQ(rx->Search(buf.data(), buf.size(), buf.size() + 1, start, end), TRexpResult::NoMatch);
  EXPECT_TRUE(rx->BufferSafe());

  TBregonig closed;
  EXPECT_EQ(closed.Search(buf.data(), buf.size(), 0, start, end), TRexpResult::Error);

  for (const char* unsafe : {"(?<=a)b", "(?<!a)b", "a(?=b)", "a(?!b)", "\\Aabc", "abc\\z", "(?s)a.b", "(*CR)a",
                             "(?-m)^a", "(?>a\\s*)$", "a\\s*+$", "a++", "a{2}+", "(?P>n)"})
    EXPECT_FALSE(CreateRegExp(U16(unsafe), false)->BufferSafe()) << unsafe;
  for (const char* safe : {"a(?:b|c)", "(?<name>x)\\k<name>", "(?P<n>x)", "\\\\A", "(a)\\1$", "[^x]*$", "a{2}"})
    EXPECT_TRUE(CreateRegExp(U16(safe), false)->BufferSafe()) << safe;
}

// For patterns that are buffer-safe, searching whole buffers and checking the
// candidate lines finds exactly the lines that match alone, whatever line
// ends and characters surround them.
TEST(RegExp, BufferSearchFindsTheSameLines) {
  const char* patterns[] = {"a[^x]*$", "^b", "a\\s*b", "ab|b$", "\\bab\\b", "(a|b)\\1", "[^a]+$",
                            "^$", "a\\D*x", "x?$", "\\w+ \\w+", "[ab]{2,}$"};
  const char16_t alphabet[] = {u'a', u'b', u'x', u' ', u'\r', u'\n'};
  std::mt19937 rng(5);
  for (const char* pattern : patterns) {
    auto rx = CreateRegExp(U16(pattern), false);
    ASSERT_TRUE(rx->IsCompiled() && rx->BufferSafe()) << pattern;
    for (int round = 0; round < 300; ++round) {
      std::u16string buf(rng() % 24, u' ');
      for (auto& c : buf) c = alphabet[rng() % 6];
      // The lines as the readers split them: at CR, LF and CR LF.
      std::vector<std::pair<std::size_t, std::size_t>> lines;
      for (std::size_t i = 0, start = 0; i <= buf.size(); ++i) {
        if (i == buf.size() || buf[i] == u'\r' || buf[i] == u'\n') {
          if (i < buf.size() || start < buf.size()) lines.emplace_back(start, i - start);
          if (i < buf.size() && buf[i] == u'\r' && i + 1 < buf.size() && buf[i + 1] == u'\n') ++i;
          start = i + 1;
        }
      }
      std::vector<std::size_t> alone;
      for (std::size_t k = 0; k < lines.size(); ++k)
        if (rx->Match(std::u16string_view(buf).substr(lines[k].first, lines[k].second))) alone.push_back(k);
      std::vector<std::size_t> found;
      std::size_t from = 0;
      std::size_t start = 0;
      std::size_t end = 0;
      while (from <= buf.size() && rx->Search(buf.data(), buf.size(), from, start, end) == TRexpResult::Match) {
        std::size_t k = 0;
        while (k + 1 < lines.size() && lines[k + 1].first <= start) ++k;
        if (lines.empty()) break;
        if (rx->Match(std::u16string_view(buf).substr(lines[k].first, lines[k].second))) found.push_back(k);
        if (k + 1 >= lines.size()) break;
        from = lines[k + 1].first;
      }
      ASSERT_EQ(found, alone) << pattern << " in \"" << WideToUtf8(buf) << '"';
    }
  }
}

TEST(RegExp, MissingEngineGivesNull) {
  TLogCapture log;
  TBregonig::SetLibraryAvailable(false);
  EXPECT_EQ(CreateRegExp(u"abc", false), nullptr);
  TBregonig::SetLibraryAvailable(true);
  EXPECT_EQ(log.Count("RegExp open error"), 1);
  TBregonig rx;
  EXPECT_EQ(rx.EngineKind(), 1);
  EXPECT_FALSE(rx.IsLoaded());
  EXPECT_FALSE(rx.SetPattern(u"abc"));  // not opened: nothing compiles
  EXPECT_TRUE(rx.Open());
  EXPECT_TRUE(rx.SetPattern(u"abc"));
  EXPECT_TRUE(rx.Match(u"xabc"));
  rx.Close();
  EXPECT_FALSE(rx.Match(u"xabc"));
}

TEST(ReduceRegExp, PlainPatternsAvoidTheEngine) {
  struct Case {
    const char* pattern;
    bool reduced;
    std::u16string text;
    SearchFlags anchors;
  };
  const Case cases[] = {
      {"^abc$", true, u"abc", sfLineStart | sfLineEnd},
      {"abc\\t", true, u"abc\t", 0},
      {"a\\x41", true, u"aA", 0},
      {"a\\xfFb", true, u"a\u00FFb", 0},
      {"^検索", true, u"検索", sfLineStart},
      {"end$", true, u"end", sfLineEnd},
      {"^", true, u"", sfLineStart},
      {"^$", true, u"", sfLineStart | sfLineEnd},
      {"a^b", false, u"", 0},
      {"\\d+", false, u"", 0},
      {"a$b", false, u"", 0},
      {"a.b", false, u"", 0},
      {"a|b", false, u"", 0},
      {"a-b", false, u"", 0},
      {"a\\.b", false, u"", 0},   // an escape other than \t and \xHH
      {"a\\x4", false, u"", 0},
      {"a\\x4g", false, u"", 0},
      {"a\\$", false, u"", 0},
      {"abc\\", false, u"", 0},  // a lone trailing backslash
      {"^^a", false, u"", 0},
      {"a{3}", false, u"", 0},  // a quantifier: "aaa", not the text
  };
  const SearchFlags in = sfRegExp | sfIgnoreCase | sfUseCache;
  for (const auto& c : cases) {
    const auto r = ReduceRegExp(U16(c.pattern), in);
    ASSERT_EQ(r.has_value(), c.reduced) << c.pattern;
    if (!r) continue;
    EXPECT_EQ(r->text, c.text) << c.pattern;
    EXPECT_EQ(r->flags, (in & ~sfRegExp) | c.anchors) << c.pattern;
  }
}

TEST(RequiredLiterals, EveryMatchHoldsOne) {
  struct Case {
    const char* pattern;
    bool ignoreCase;
    std::vector<const char*> literals;
  };
  const Case cases[] = {
      {"[0-9]+ファイル", false, {"ファイル"}},
      {"[0-9]+ファイル", true, {"ファイル"}},
      {"正規表現|検索", false, {"検索", "正規表現"}},
      {"(正規|検索)表現", false, {"表現"}},
      {"x(正規表現|検索処理)y", false, {"正規表現", "検索処理"}},
      {"(正規|検索)?表", false, {"表"}},
      {"a|b.*", false, {"a", "b"}},
      {"a|.*", false, {}},  // the second alternative needs nothing
      {"abc*d", false, {"ab"}},
      {"ab?cde", false, {"cde"}},
      {"ab{2}cd", false, {"cd"}},
      {"ab+c", false, {"ab"}},
      {"a\\.b\\dwxyz", false, {"wxyz"}},
      {"a\\.bc", false, {"a.bc"}},
      {"\\p{Han}+漢字", false, {"漢字"}},
      {"[ab]]cd", false, {"]cd"}},
      {"[[:digit:]]号", false, {"号"}},
      {"Socket3", true, {"3"}},  // letters have other cases
      {"ＡＢ全角", true, {"全角"}},
      {"(?i)abc", false, {}},
      {"\\Qa.b\\E", false, {}},
      {"a(b", false, {}},
      {"x.*y", false, {"x"}},
  };
  for (const auto& c : cases) {
    std::vector<std::u16string> want;
    for (const char* l : c.literals) want.push_back(U16(l));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(RequiredLiterals(U16(c.pattern), c.ignoreCase), want) << c.pattern << " " << c.ignoreCase;
  }
}

// Every line a pattern matches holds one of its literals: checked with the
// engine itself over lines built from the patterns' own pieces.
TEST(RequiredLiterals, NoMatchingLineLacksThem) {
  const char* patterns[] = {"[0-9]+ファイル", "(正規|検索)表現", "ab?c+d{1,2}e", "x.*yz", "a\\.b(c|d)*e",
                            "検索|置換|正規表現", "x(ab|cd+)y"};
  const std::u16string pieces[] = {u"a", u"b", u"c", u"d", u"e", u"x", u"y", u"z", u".", u"1", u"ファ", u"イル",
                                   u"正規", u"検索", u"表現", u"ファイル", u"abcde", u"acdde", u"a.be", u"a.bcde",
                                   u"xyz", u"置換", u"xaby", u"xcddy"};
  std::mt19937 rng(3);
  for (const char* pattern : patterns) {
    const std::vector<std::u16string> literals = RequiredLiterals(U16(pattern), false);
    ASSERT_FALSE(literals.empty()) << pattern;
    auto rx = CreateRegExp(U16(pattern), false);
    ASSERT_TRUE(rx);
    int matched = 0;
    for (int round = 0; round < 3000; ++round) {
      std::u16string line;
      for (int k = static_cast<int>(rng() % 8); k > 0; --k) line += pieces[rng() % std::size(pieces)];
      if (!rx->MatchFrom(line, 0)) continue;
      ++matched;
      const bool holds = std::any_of(literals.begin(), literals.end(),
                                     [&](const std::u16string& l) { return line.find(l) != std::u16string::npos; });
      EXPECT_TRUE(holds) << pattern << " matched " << WideToUtf8(line);
    }
    EXPECT_GT(matched, 0) << pattern;  // the lines must reach the engine's matches at all
  }
}

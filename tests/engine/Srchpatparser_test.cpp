#include "engine/Srchpatparser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "commonLib/prgcommon.h"

namespace {

using Terms = std::vector<std::pair<std::string, std::uint32_t>>;

Terms Chain(std::u16string_view pattern) {
  Terms out;
  auto first = ParsePattern(pattern);
  for (const TSubPattern* t = first.get(); t; t = t->next.get()) out.emplace_back(WideToUtf8(t->text), t->op);
  return out;
}

}  // namespace

TEST(PatternParser, Chains) {
  struct Case {
    const char* pattern;
    Terms want;
  };
  const Case cases[] = {
      {"foo bar", {{"foo", opAnd}, {"bar", opNone}}},
      {"  foo \t  bar  ", {{"foo", opAnd}, {"bar", opNone}}},
      {"foo -bar", {{"foo", opAndNot}, {"bar", opNone}}},
      {"-foo", {{"-foo", opNone}}},
      {"foo-bar", {{"foo-bar", opNone}}},
      {"foo or bar", {{"foo", opOr}, {"bar", opNone}}},
      {"foo OR bar", {{"foo", opOr}, {"bar", opNone}}},
      {"foo|bar", {{"foo", opOr}, {"bar", opNone}}},
      {"foo｜bar", {{"foo", opOr}, {"bar", opNone}}},
      {"foo || bar", {{"foo", opOr}, {"bar", opNone}}},
      {"foo ｏｒ　bar", {{"foo", opOr}, {"bar", opNone}}},    // full-width "or", ideographic space
      {"foo or or oR bar", {{"foo", opOr}, {"bar", opNone}}},  // repeated "or" words
      {"foo orange", {{"foo", opAnd}, {"orange", opNone}}},
      {"or foo", {{"or", opAnd}, {"foo", opNone}}},  // no space before it
      {"\"foo bar\" baz", {{"foo bar", opAnd}, {"baz", opNone}}},
      {"foo| \"bar baz\"", {{"foo", opOr}, {"bar baz", opNone}}},
      {"foo\"bar baz\"", {{"foobar baz", opNone}}},  // a phrase right after a word continues it
      {"”foo  bar” x", {{"foo bar", opAnd}, {"x", opNone}}},  // U+201D quotes; a whitespace run is one space
      {"\"open phrase", {{"open phrase", opNone}}},
      {"ｆｏｏ－ｂａｒ", {{"ｆｏｏ-ｂａｒ", opNone}}},
      {"foo －bar", {{"foo", opAndNot}, {"bar", opNone}}},
      {"a|b c", {{"a", opOr}, {"b", opAnd}, {"c", opNone}}},
      {"（x）＊", {{"(x)*", opNone}}},
      // Phrases are literal: no operator and no rewrite inside them.
      {"\"a|b -c or d *(e)\"", {{"a|b -c or d *(e)", opNone}}},
      // A chain never ends in an operator.
      {"foo or", {{"foo", opNone}}},
      {"foo -", {{"foo", opNone}}},
      {"foo |", {{"foo", opNone}}},
      {"", {}},
      {"   ", {}},
      {"\"\"", {}},
      {"| or -", {{"-", opNone}}},  // "-" right after "|" is an ordinary character
  };
  for (const auto& c : cases) EXPECT_EQ(Chain(U16(c.pattern)), c.want) << c.pattern;
}

TEST(PatternParser, StopsAtZeroAndFoldsTerms) {
  const std::u16string p(u"Foo\0bar", 7);
  auto first = ParsePattern(p);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text, u"Foo");
  EXPECT_EQ(first->lowered, u"foo");
  EXPECT_EQ(first->loweredLength, 3u);
  EXPECT_EQ(first->next, nullptr);
  // Each term carries finders for its own text.
  const std::u16string line = u"xxFOO";
  EXPECT_NE(first->finders.PickWide(true)->Find(line.data(), line.size()), nullptr);
  EXPECT_EQ(first->finders.PickWide(false)->Find(line.data(), line.size()), nullptr);
}

namespace {

// Evaluates pattern on a line by substring tests and records which terms
// were tested.
bool Eval(const char* pattern, const std::string& line, std::string* tested = nullptr) {
  auto first = ParsePattern(U16(pattern));
  auto test = [&](const TSubPattern& t) {
    const std::string word = WideToUtf8(t.text);
    if (tested) *tested += word;
    return line.find(word) != std::string::npos;
  };
  return EvaluateTerms(test(*first), first->op, first->next.get(), test);
}

}  // namespace

TEST(PatternParser, EvaluatesLeftToRight) {
  struct Case {
    const char* pattern;
    const char* line;
    bool want;
  };
  const Case cases[] = {
      {"a b", "ab", true},   {"a b", "a", false},     {"a -b", "a", true},    {"a -b", "ab", false},
      {"a|b", "b", true},    {"a|b", "x", false},
      {"a -b|c", "abc", false},  // the failing AND NOT ends it before "c"
      {"a -b|c", "ac", true},
      // 'a|b c': "a" or "b" suffices; "c" is never required.
      {"a|b c", "a", true},  {"a|b c", "b", true},   {"a|b c", "bc", true},  {"a|b c", "c", false},
      // 'a b|c': "a" and "b" are both needed; "c" is never tested.
      {"a b|c", "ab", true}, {"a b|c", "ac", false},  {"a b|c", "c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.pattern, c.line), c.want) << c.pattern << " on " << c.line;

  std::string tested;
  EXPECT_TRUE(Eval("a|b c", "a", &tested));
  EXPECT_EQ(tested, "a");  // an OR that succeeds ends the evaluation
  tested.clear();
  EXPECT_FALSE(Eval("a b|c", "c", &tested));
  EXPECT_EQ(tested, "a");  // an AND that fails ends it
  tested.clear();
  EXPECT_TRUE(Eval("a b|c", "ab", &tested));
  EXPECT_EQ(tested, "ab");
}

#include "engine/Literalscan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "commonLib/prgcommon.h"
#include "engine/Bregonigctrl.h"

namespace {

std::string U8(std::u16string_view s) { return WideToUtf8(s); }

std::vector<std::string> U8s(const std::vector<std::u16string>& v) {
  std::vector<std::string> out;
  for (const auto& s : v) out.push_back(U8(s));
  return out;
}

// A class of one character for a regular expression.
std::u16string Escaped(char16_t c) {
  std::u16string s;
  if (std::u16string_view(u"\\^$.|?*+()[]{}-").find(c) != std::u16string_view::npos) s.push_back(u'\\');
  s.push_back(c);
  return s;
}

}  // namespace

TEST(FiniteLanguage, ChoicesOfLiteralsAreSpelledOut) {
  struct Case {
    std::u16string regexp;
    std::size_t maxChars;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {u"(ケンサク|検索|憲[冊作]|kensaku)", 8, {"kensaku", "ケンサク", "憲作", "憲冊", "検索"}},
      {u"(?:a|b)(?:c|d)", 8, {"ac", "ad", "bc", "bd"}},
      {u"[a-c]x", 8, {"ax", "bx", "cx"}},
      {u"[]a]", 8, {"]", "a"}},
      {u"a\\(b\\|", 8, {"a(b|"}},
      {u"abcdef|xy", 3, {"abc", "xy"}},  // cut to a prefix
      {u"ab|", 8, {"", "ab"}},
  };
  for (const Case& c : cases) {
    const auto lang = FiniteLanguage(c.regexp, c.maxChars, 100);
    ASSERT_TRUE(lang) << U8(c.regexp);
    EXPECT_EQ(U8s(*lang), c.want) << U8(c.regexp);
  }
  // What is not a plain choice of literals, and too many strings.
  for (const std::u16string bad : {u"ab*", u"a+", u"a?", u"a{2}", u"a.b", u"^ab", u"ab$", u"\\d", u"\\x41",
                                   u"[^a]", u"[[:alpha:]]", u"(?i)ab", u"(?=a)", u"(ab", u"ab)", u"[ab", u"a\\"}) {
    EXPECT_FALSE(FiniteLanguage(bad, 8, 100)) << U8(bad);
  }
  EXPECT_FALSE(FiniteLanguage(u"[a-j][a-j][a-j]", 8, 100));
  EXPECT_TRUE(FiniteLanguage(u"[a-j][a-j][a-j]", 2, 100));
}

// The case partners claimed for each character are the regular-expression
// engine's own: no character outside the known ones matches a known one
// caselessly, and each letter matches exactly its partners.
TEST(CaselessClosure, AgreesWithTheRegularExpressionEngineOverTheBmp) {
  std::u16string known;  // a class of every character with a closure
  std::u16string letters;
  for (std::uint32_t c = 0; c < 0x10000; ++c) {
    const auto u = static_cast<char16_t>(c);
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    const auto closure = CaselessClosure(u);
    if (!closure) continue;
    if (u != 0) known += Escaped(u);
    if (closure->size() > 1) letters += Escaped(u);
  }
  auto knownRx = CreateRegExp(u"[" + known + u"]", true);
  auto lettersRx = CreateRegExp(u"[" + letters + u"]", true);
  ASSERT_TRUE(knownRx && knownRx->IsCompiled() && lettersRx && lettersRx->IsCompiled());
  std::u16string partnersOfLetters;
  for (std::uint32_t c = 1; c < 0x10000; ++c) {
    const auto u = static_cast<char16_t>(c);
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    const std::u16string one(1, u);
    ASSERT_EQ(knownRx->MatchFrom(one, 0), CaselessClosure(u).has_value()) << "U+" << std::hex << c;
    if (lettersRx->MatchFrom(one, 0)) partnersOfLetters.push_back(u);
  }
  for (const char16_t letter : letters) {
    auto rx = CreateRegExp(Escaped(letter), true);
    const std::u16string closure = *CaselessClosure(letter);
    for (const char16_t x : partnersOfLetters)
      EXPECT_EQ(rx->MatchFrom(std::u16string(1, x), 0), closure.find(x) != std::u16string::npos)
          << "U+" << std::hex << static_cast<int>(letter) << " against U+" << static_cast<int>(x);
  }
  EXPECT_EQ(*CaselessClosure(u'K'), (std::u16string{u'k', u'K', 0x212A}));
  EXPECT_FALSE(CaselessClosure(0x03A3));  // Greek: not known here
}

// Whatever line the expression matches, each scan finds a candidate in it:
// random lines of pieces of the literals in other cases and widths, as
// UTF-16 units, UTF-8 and Shift_JIS bytes.
TEST(LiteralScan, EveryLineTheExpressionMatchesHoldsACandidate) {
  const std::u16string regexps[] = {
      u"(ケンサク|研削|検索|献策|建策|羂索|憲[冊作]|けんさく|ｋｅｎｓａｋｕ|kensaku)",
      u"(?:ケ|け|ｹ)(?:ン|ん|ﾝ)(?:サ|さ|ｻ)|s[ao]ck",
      u"a|b",
  };
  const std::u16string pieces[] = {u"ken", u"KEN", u"\u212Aen", u"sa", u"\u017Fa", u"ku", u"KU", u"ｋｅｎ", u"ＫＥＮ",
                                   u"ｓａｋｕ", u"ＳＡＫＵ", u"ケン", u"サク", u"けん", u"さく", u"検", u"索", u"憲",
                                   u"作", u"ｹﾝｻ", u"sock", u"SACK", u" ", u"x", u"a", u"B"};
  std::mt19937 rng(22);
  for (const std::u16string& regexp : regexps) {
    const auto scan = TLiteralScan::ForRegExp(regexp, true);
    ASSERT_NE(scan, nullptr) << U8(regexp);
    ASSERT_NE(scan->Wide(), nullptr);
    ASSERT_NE(scan->Bytes(ccUTF8), nullptr);
    ASSERT_NE(scan->Bytes(ccShiftJIS), nullptr);
    auto rx = CreateRegExp(regexp, true);
    ASSERT_TRUE(rx && rx->IsCompiled());
    int matched = 0;
    for (int n = 0; n < 3000; ++n) {
      std::u16string line;
      for (int k = 1 + static_cast<int>(rng() % 6); k > 0; --k) line += pieces[rng() % std::size(pieces)];
      const bool hit = rx->MatchFrom(line, 0);
      matched += hit;
      const bool wide = scan->Wide()->Find(line.data(), line.size()) != nullptr;
      const std::string utf8 = WideToUtf8(line);
      const bool bytes8 = scan->Bytes(ccUTF8)->Find(utf8.data(), utf8.size()) != nullptr;
      ASSERT_TRUE(!hit || wide) << U8(line);
      ASSERT_TRUE(!hit || bytes8) << U8(line);
      TConvResult r{};
      const std::string sjis = WideToAnsi(line, &r);
      if (r == TConvResult::Complete) {
        const bool ansi = scan->Bytes(ccShiftJIS)->Find(sjis.data(), sjis.size()) != nullptr;
        ASSERT_TRUE(!hit || ansi) << U8(line);
      }
    }
    EXPECT_GT(matched, 30) << U8(regexp);  // the fixture does reach the matches
    EXPECT_EQ(scan->Wide()->Find(u"xyz 12 ケ", 8), nullptr) << U8(regexp);
  }
  // Not a choice of literals, or a character whose case partners are
  // unknown: no scan, every line goes to the expression.
  EXPECT_EQ(TLiteralScan::ForRegExp(u"ken+saku", true), nullptr);
  EXPECT_EQ(TLiteralScan::ForRegExp(u"Σ", true), nullptr);
  EXPECT_NE(TLiteralScan::ForRegExp(u"Σ", false), nullptr);
}

#include "engine/Findstr.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "commonLib/TextSamples.h"
#include "commonLib/prgcommon.h"

namespace {

// The obvious search, to hold the fast ones against.
template <class U, class Eq>
long NaiveFind(const std::basic_string<U>& text, const std::basic_string<U>& pat, std::size_t from, Eq eq) {
  if (pat.empty() || text.size() < pat.size()) return -1;
  for (std::size_t q = from; q + pat.size() <= text.size(); ++q) {
    std::size_t i = 0;
    while (i < pat.size() && eq(text[q + i], pat[i])) ++i;
    if (i == pat.size()) return static_cast<long>(q);
  }
  return -1;
}

long Pos(const char16_t* hit, const std::u16string& text) { return hit ? hit - text.data() : -1; }
long Pos(const char* hit, const std::string& text) { return hit ? hit - text.data() : -1; }

}  // namespace

TEST(FindStr, SpecimenCases) {
  FindStr exact(u"ab", false);
  FindStr folded(u"AB", true);
  const std::u16string t = u"xxab";
  EXPECT_EQ(Pos(exact.Find(t.data(), t.size()), t), 2);
  EXPECT_EQ(Pos(folded.Find(t.data(), t.size()), t), 2);
  EXPECT_EQ(Pos(exact.Find(t.data(), t.size(), 3), t), -1);
  FindStr empty(u"", false);
  EXPECT_EQ(empty.Find(t.data(), t.size()), nullptr);
  FindStr kanji(U16("表現"), true);
  const __uxstrW jt = U16("正規表現と表示");
  EXPECT_EQ(Pos(kanji.Find(jt.data(), jt.size()), jt), 2);
  // Folding follows the one-unit lowercase mapping beyond ASCII.
  FindStr greek(U16("ΑΒΓ"), true);
  const __uxstrW gt = U16("xαβγ");
  EXPECT_EQ(Pos(greek.Find(gt.data(), gt.size()), gt), 1);
  FindStr kelvin(u"k", true);  // U+212A lowers to 'k'
  const std::u16string kt = u"x\u212Ay";
  EXPECT_EQ(Pos(kelvin.Find(kt.data(), kt.size()), kt), 1);
}

// Random texts over a small alphabet give many near-misses; every length,
// offset and block boundary of the vector scan gets exercised.
TEST(FindStr, AgreesWithNaiveSearch) {
  std::mt19937 rng(7);
  const std::u16string alphabet = u"abAB\u3042\u30A2\u4E00_ \u212A";
  const char16_t* lower = LowerTableW();
  for (int round = 0; round < 3000; ++round) {
    std::u16string text(rng() % 90, u' ');
    for (auto& c : text) c = alphabet[rng() % alphabet.size()];
    std::u16string pat(1 + rng() % 6, u' ');
    for (auto& c : pat) c = alphabet[rng() % alphabet.size()];
    if (rng() % 3 == 0 && text.size() > pat.size()) text.replace(rng() % (text.size() - pat.size()), pat.size(), pat);
    const std::size_t from = text.empty() ? 0 : rng() % (text.size() + 1);
    for (bool fold : {false, true}) {
      FindStr f(pat, fold);
      const long want = NaiveFind(text, pat, from, [&](char16_t a, char16_t b) {
        return fold ? lower[a] == lower[b] : a == b;
      });
      ASSERT_EQ(Pos(f.Find(text.data(), text.size(), from), text), want) << "round " << round << " fold " << fold;
    }
  }
}

TEST(FindStr, LongStringIsSearchedWhole) {
  // Longer than any one-byte shift could skip correctly.
  std::u16string pat(600, u'a');
  pat[299] = u'b';
  std::u16string text(2000, u'a');
  text.replace(1000, pat.size(), pat);
  FindStr f(pat, false);
  EXPECT_EQ(Pos(f.Find(text.data(), text.size()), text), 1000);
  text[1000 + 599] = u'c';
  EXPECT_EQ(Pos(f.Find(text.data(), text.size()), text), -1);
}

TEST(AnsiFindStr, LongStringIsSearchedWhole) {
  // 900 bytes, far past a one-byte shift; differs from the text only in the
  // last character, then only in the first.
  std::string pat;
  while (pat.size() < 900) pat += "\xE6\xAD\xA3\xE8\xA6\x8F";  // 正規
  for (const bool fold : {false, true}) {
    std::string text = "x" + pat + "y";
    _ansiFindStr f(pat, fold, TByteFlavour::Utf8);
    EXPECT_EQ(f.Length(), pat.size());
    EXPECT_EQ(Pos(f.Find(text.data(), text.size()), text), 1);
    text[pat.size()] = 'A';
    EXPECT_EQ(Pos(f.Find(text.data(), text.size()), text), -1) << fold;
    text = "x" + pat + "y";
    text[1] = 'A';
    EXPECT_EQ(Pos(f.Find(text.data(), text.size()), text), -1) << fold;
  }
}

TEST(AnsiFindStr, AgreesWithNaiveSearchOnAsciiAndUtf8) {
  std::mt19937 rng(11);
  const std::vector<std::string> pieces = {"a", "b", "A", "B", "\xE3\x81\x82", "\xE4\xB8\x80", "_", " "};
  for (int round = 0; round < 3000; ++round) {
    std::string text, pat;
    for (int i = rng() % 60; i > 0; --i) text += pieces[rng() % pieces.size()];
    for (int i = 1 + rng() % 4; i > 0; --i) pat += pieces[rng() % pieces.size()];
    if (rng() % 3 == 0 && text.size() > pat.size()) text.replace(rng() % (text.size() - pat.size()), pat.size(), pat);
    for (bool fold : {false, true}) {
      _ansiFindStr f(pat, fold, TByteFlavour::Utf8);
      const long want = NaiveFind(text, pat, 0, [&](char a, char b) {
        return fold ? AsciiLower(static_cast<std::uint8_t>(a)) == AsciiLower(static_cast<std::uint8_t>(b)) : a == b;
      });
      ASSERT_EQ(Pos(f.Find(text.data(), text.size()), text), want) << "round " << round << " fold " << fold;
    }
  }
}

TEST(AnsiFindStr, MatchesOnlyAtShiftJisCharacterStarts) {
  // 表 is 0x95 0x5C, ソ is 0x83 0x5C: their trail byte is a backslash. 0x82 0x61 is ａ.
  struct Case {
    std::string text;
    std::string pattern;
    bool fold;
    long want;
  };
  const Case cases[] = {
      {"\x95\x5c", "\\", false, -1},                    // one byte inside a kanji
      {"\x95\x5c\\", "\\", false, 2},                   // the real backslash after it
      {"\x95\x5cn", "\\n", false, -1},                  // two bytes starting at a trail byte
      {"\x95\x5cna", "\\na", false, -1},                // three bytes: the sound rule for every length
      {"x\x83\x5c\x82\x61z", "\\\x82\x61", false, -1},  // trail + next character spell the pattern
      {"\x82\x61\x82\x61", "\x82\x61", false, 0},
      {"\x82\x82\x61", "\x82\x61", false, -1},  // 0x82 0x82 is one character; 0x61 is plain 'a'
      {"\x82\x61", "\x82\x41", true, -1},       // a trail byte never folds
      {"AB\x95\x5c", "ab\x95\x5c", true, 0},
      {"\x81\x81\x81\x81X", "x", true, 4},
      {"\x81\x81\x81X", "X", false, -1},  // 0x81 0x81, then 0x81 X: X is a trail byte
  };
  for (const auto& c : cases) {
    _ansiFindStr f(c.pattern, c.fold, TByteFlavour::Ansi);
    EXPECT_EQ(Pos(f.Find(c.text.data(), c.text.size()), c.text), c.want) << c.pattern << " in " << c.text;
  }
  // Many candidates that all start on trail bytes, in a long line: found only the real one.
  std::string line;
  for (int i = 0; i < 5000; ++i) line += "\x95\x5c";
  line += "\\";
  _ansiFindStr bs("\\", false, TByteFlavour::Ansi);
  EXPECT_EQ(Pos(bs.Find(line.data(), line.size()), line), 10000);
}

// The folding finders are built at their first use, which several workers
// may reach at once: all of them get the one finder, and it folds.
TEST(FindStrSet, FoldingFindersBuiltOnceAcrossThreads) {
  for (int round = 0; round < 20; ++round) {
    const TFindStrSet set(u"Kelvin\u3042");
    const FindStr* exact = set.PickWide(false);
    const FindStr* wide[4] = {};
    const _ansiFindStr* utf8[4] = {};
    const _ansiFindStr* ansi[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        wide[t] = set.PickWide(true);
        utf8[t] = set.PickBytes(ccUTF8, true);
        ansi[t] = set.PickBytes(ccShiftJIS, true);
      });
    for (std::thread& t : threads) t.join();
    for (int t = 1; t < 4; ++t) {
      EXPECT_EQ(wide[t], wide[0]);
      EXPECT_EQ(utf8[t], utf8[0]);
      EXPECT_EQ(ansi[t], ansi[0]);
    }
    ASSERT_NE(wide[0], exact);
    ASSERT_TRUE(wide[0]->Fold());
    const std::u16string text = u"x \u212AELVIN\u3042";
    EXPECT_EQ(Pos(wide[0]->Find(text.data(), text.size()), text), 2);
    EXPECT_EQ(Pos(exact->Find(text.data(), text.size()), text), -1);
    const std::string bytes = "x KELVIN\xE3\x81\x82";
    EXPECT_EQ(Pos(utf8[0]->Find(bytes.data(), bytes.size()), bytes), 2);
    EXPECT_EQ(Pos(set.PickBytes(ccUTF8, false)->Find(bytes.data(), bytes.size()), bytes), -1);
    EXPECT_TRUE(ansi[0]->Fold());
  }
}

TEST(MatchLine, HeadWordAnchorsAndColumns) {
  struct Case {
    std::string pattern;
    std::string line;
    SearchFlags flags;
    int column;  // -1: no match
  };
  const Case cases[] = {
      {"port", "port x", sfHead, 0},
      {"port", "x port", sfHead, 2},
      {"port", "export", sfHead, -1},
      {"port", "export port", sfHead, 7},
      {"port", "ports", sfHead, 0},
      {"port", "ports", sfWord, -1},
      {"port", "ports port", sfWord, 6},
      {"-port-", "x-port-y", sfWord, 1},
      {"---", "a---b", sfWord, 1},  // no word character: rules off
      {"PORT", "the port", sfWord | sfIgnoreCase, 4},
      {"abc", "abc", sfLineStart | sfLineEnd, 0},
      {"abc", "abcabc", sfLineStart | sfLineEnd, -1},
      {"abc", "abcx", sfLineStart, 0},
      {"abc", "xabc", sfLineStart, -1},
      {"abc", "xabc", sfLineEnd, 1},
      {"ABC", "xabc", sfLineEnd | sfIgnoreCase, 1},
      {"abc", "ab", sfLineEnd, -1},
      {"表示", "正規表現と表示", 0, 5},
      {"word", "表示word", sfHead, 2},
  };
  for (const auto& c : cases) {
    const __uxstrW pat = U16(c.pattern);
    TFindStrSet set(pat);
    const auto words = set.Words();
    const TWordOffsets* w = words ? &*words : nullptr;
    const __uxstrW wide = U16(c.line);
    const __uxstrA sjis = WideToAnsi(wide);
    auto m16 = MatchLine(wide.data(), wide.size(), set, c.flags, w);
    auto m8 = MatchLine(c.line.data(), c.line.size(), ccUTF8, set, c.flags, w);
    auto ma = MatchLine(sjis.data(), sjis.size(), ccShiftJIS, set, c.flags, w);
    for (const auto& [name, m] : {std::pair{"utf16", m16}, std::pair{"utf8", m8}, std::pair{"sjis", ma}}) {
      if (c.column < 0) {
        EXPECT_FALSE(m.has_value()) << name << ": " << c.pattern << " in " << c.line;
      } else {
        ASSERT_TRUE(m.has_value()) << name << ": " << c.pattern << " in " << c.line;
        EXPECT_EQ(m->column, c.column) << name << ": " << c.pattern << " in " << c.line;
      }
    }
  }
}

TEST(MatchLine, ShiftJisColumnCountsCharacters) {
  TFindStrSet set(u"ab");
  const std::string line = "\x82\xa0\x82\xa2" "ab";  // あい ab
  auto m = MatchLine(line.data(), line.size(), ccDefault, set, 0, nullptr);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->position, 4u);
  EXPECT_EQ(m->column, 2);
}

// CountChars counts whole blocks at once: it must agree with the walk one
// character step at a time for every input, broken and cut off ones too.
TEST(CountChars, AgreesWithTheCharacterWalk) {
  const auto walk = [](const std::string& b, TByteFlavour flavour) {
    std::int32_t n = 0;
    const char* end = b.data() + b.size();
    for (const char* p = b.data(); p < end; ++n) {
      const char* next = flavour == TByteFlavour::Ansi ? CharNextA(p, end) : CharNextUtf8(p, end);
      p = next == p ? p + 1 : next;
    }
    return n;
  };
  std::vector<std::string> samples = text_samples::Utf8Samples();
  // Shift_JIS text: kanji pairs and ASCII, with a lead byte cut off by the end.
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string b;
    const std::size_t len = rng() % 70;
    while (b.size() < len) b += rng() % 3 ? "\x93\xfa" : rng() % 2 ? "ab" : "\x82\xa0";
    if (!b.empty() && rng() % 4 == 0) b.pop_back();
    samples.push_back(b);
  }
  for (const std::string& b : samples)
    for (const TByteFlavour flavour : {TByteFlavour::Utf8, TByteFlavour::Ansi}) {
      // Bytes past count are never looked at: the copy ends where count
      // does, for the address sanitizer to see.
      const std::vector<char> exact(b.begin(), b.end());
      ASSERT_EQ(CountChars(exact.data(), exact.size(), flavour), walk(b, flavour))
          << (flavour == TByteFlavour::Ansi ? "ansi " : "utf8 ") << ::testing::PrintToString(b);
    }
}

TEST(WordOffsets, StartAndRun) {
  EXPECT_FALSE(WordOffsets(u"").has_value());
  EXPECT_FALSE(WordOffsets(u"-+").has_value());
  const auto w = WordOffsets(U16("表-ab_1 c"));
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->start, 2u);
  EXPECT_EQ(w->run, 4u);
  EXPECT_EQ(w->startAnsi, 3u);
  EXPECT_EQ(w->startUtf8, 4u);
}

TEST(MatchName, LastComponentAndSimpleWordRule) {
  struct Case {
    std::u16string path;
    std::u16string pattern;
    SearchFlags flags;
    bool match;
  };
  const Case cases[] = {
      {u"/src/port/readme.txt", u"port", 0, false},
      {u"/src/x/report.txt", u"port", 0, true},
      {u"/src/x/report.txt", u"port", sfHead, false},
      {u"/src/x/port.txt", u"port", sfWord, true},
      {u"/src/x/ports.txt", u"port", sfWord, false},
      {u"/src/x/PORT.txt", u"port", sfIgnoreCase, true},
      {u"C:file.port", u"port", sfHead, true},
      // only the first match counts: a rejected name is not searched again
      {u"/a/export_port", u"port", sfHead, false},
      // "/" alone separates: ":" and "\\" belong to the name (0x5C is the
      // second byte of many Shift_JIS names, here after an undecodable byte)
      {u"/d/a:b.txt", u"a:b", 0, true},
      {u"/d/x\\port.txt", u"x\\port", sfHead, true},
      {u"/d/\xDC95\\.txt", u"\xDC95", 0, true},
      {u"/d:x/file.txt", u"d:x", 0, false},
      // the anchors of a reduced regular expression hold at the name's ends
      {u"/z/zebra", u"z", sfLineStart, true},
      {u"/z/a:z.c", u"z", sfLineStart, false},
      {u"/d/JAZZ", u"z", sfLineEnd | sfIgnoreCase, true},
      {u"/z/zap", u"z", sfLineEnd, false},
      {u"/d/zap", u"zap", sfLineStart | sfLineEnd, true},
      {u"/d/zapp", u"zap", sfLineStart | sfLineEnd, false},
  };
  for (const auto& c : cases) {
    TFindStrSet set(c.pattern);
    EXPECT_EQ(MatchName(c.path, set, c.flags).has_value(), c.match);
  }
}

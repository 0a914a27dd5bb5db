#include "engine/Multifind.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kNotFound = SIZE_MAX;

// The first position at or after from (a unit start when unit is 2) where a
// literal lies wholly in text and every byte is in its position's set.
std::size_t BruteFirst(const std::vector<TByteClassString>& literals, const std::string& text, std::size_t from,
                       unsigned unit) {
  for (std::size_t p = from; p < text.size(); ++p) {
    if (unit == 2 && (p & 1)) continue;
    for (const TByteClassString& l : literals) {
      if (p + l.size() > text.size()) continue;
      bool all = true;
      for (std::size_t k = 0; k < l.size() && all; ++k) all = l[k].Has(static_cast<std::uint8_t>(text[p + k]));
      if (all) return p;
    }
  }
  return kNotFound;
}

std::size_t Found(const TMultiFind& f, const std::string& text, std::size_t from) {
  const char* p = f.Find(text.data(), text.size(), from);
  return p ? static_cast<std::size_t>(p - text.data()) : kNotFound;
}

// Bytes whose nibbles collide (0x41 and 0x61 share the low one, 0xE3 and
// 0xE1 the high one) and a line end, so that fingerprints alias and
// candidates fail verification often.
const std::uint8_t kAlphabet[] = {0x41, 0x61, 0x4B, 0xE3, 0xE1, 0x82, 0x0A, 0x00};

std::vector<TByteClassString> RandomLiterals(std::mt19937& rng, std::size_t n, std::size_t maxLength) {
  std::vector<TByteClassString> out;
  for (std::size_t i = 0; i < n; ++i) {
    TByteClassString l(1 + rng() % maxLength);
    for (TByteSet& s : l) {
      s.Add(kAlphabet[rng() % std::size(kAlphabet)]);
      if (rng() % 3 == 0) s.Add(kAlphabet[rng() % std::size(kAlphabet)]);
    }
    out.push_back(std::move(l));
  }
  return out;
}

std::string RandomText(std::mt19937& rng, std::size_t n) {
  std::string t(n, '\0');
  for (char& c : t) c = static_cast<char>(kAlphabet[rng() % std::size(kAlphabet)]);
  return t;
}

}  // namespace

// Every form of the scan (the widest the processor has, the 16-byte table
// scan, the pair index for many literals) against trying every literal at
// every position: few and many literals, short and long ones, texts across
// the vector widths, every start, bytes and UTF-16 units.
TEST(MultiFind, EveryFormFindsTheFirstLiteralLikeTryingEachOne) {
  std::mt19937 rng(7);
  const std::size_t counts[] = {1, 2, 8, 9, 24, 25, 64, 300};
  const TMultiFind::TForm forms[] = {TMultiFind::TForm::Best, TMultiFind::TForm::Teddy16, TMultiFind::TForm::Hashed};
  for (const std::size_t n : counts) {
    for (int round = 0; round < 12; ++round) {
      const std::size_t maxLength = round % 3 == 0 ? 2 : round % 3 == 1 ? 5 : 12;
      const std::vector<TByteClassString> literals = RandomLiterals(rng, n, maxLength);
      // Long texts make the rarer long literals turn up; short ones end
      // inside the first vector.
      const std::string text = RandomText(rng, round % 2 ? 300 + rng() % 200 : rng() % 40);
      for (const unsigned unit : {1u, 2u}) {
        for (const TMultiFind::TForm form : forms) {
          const TMultiFind f(literals, unit, form);
          for (std::size_t from = 0; from <= text.size(); from += 1 + rng() % 7)
            ASSERT_EQ(Found(f, text, from), BruteFirst(literals, text, from, unit))
                << n << " literals, round " << round << ", unit " << unit << ", form " << static_cast<int>(form)
                << ", from " << from;
        }
      }
    }
  }
}

// UTF-8 literals whose first characters share their lead byte (the print
// then takes the characters' later bytes), in text of the characters that
// alias them byte by byte, with the literals planted anywhere, up to the
// last bytes of the buffer: every form answers as trying each literal.
TEST(MultiFind, Utf8LiteralsSharingLeadBytesAreFoundLikeTryingEachOne) {
  const char* words[] = {"ケンサク", "研削", "検索", "献策", "建策", "羂索", "憲冊", "憲作", "けんさく", "ｋｅｎｓａｋｕ", "kensaku"};
  const char* pieces[] = {"け", "ケ", "ぱ", "ゑ", "ん", "ン", "さ", "サ", "く", "ク", "検", "憲", "索", "作",
                          "ｋ", "＋", "ｫ", "k", "e", "n", "\n", "けん", "ケンサ", "検策", "憲索"};
  std::vector<TByteClassString> literals;
  for (const char* w : words) literals.push_back(ByteClasses(w, true));
  std::mt19937 rng(3);
  const TMultiFind::TForm forms[] = {TMultiFind::TForm::Best, TMultiFind::TForm::Teddy16, TMultiFind::TForm::Hashed};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int k = static_cast<int>(rng() % 120); k > 0; --k) text += pieces[rng() % std::size(pieces)];
    if (rng() % 2) text.insert(rng() % (text.size() + 1), words[rng() % std::size(words)]);
    for (const TMultiFind::TForm form : forms) {
      const TMultiFind f(literals, 1, form);
      for (std::size_t from = 0; from <= text.size(); from += 1 + rng() % 5)
        ASSERT_EQ(Found(f, text, from), BruteFirst(literals, text, from, 1))
            << "round " << round << ", form " << static_cast<int>(form) << ", from " << from;
    }
  }
}

TEST(MultiFind, FindsInUtf16UnitsOnlyAtUnitStarts) {
  // "AB" as units 0x4241 is also the bytes 41 42 at an odd offset of
  // u"\x4100\x0042": that is no candidate.
  std::vector<TByteClassString> lits{ByteClasses(std::string("\x41\x42", 2))};
  const TMultiFind f(lits, 2);
  const std::u16string misaligned{u'\x4100', u'\x0042'};
  EXPECT_EQ(f.Find(misaligned.data(), misaligned.size()), nullptr);
  const std::u16string aligned{u'x', u'\x4241', u'y'};
  EXPECT_EQ(f.Find(aligned.data(), aligned.size()), aligned.data() + 1);
  EXPECT_EQ(f.Find(aligned.data(), aligned.size(), 2), nullptr);
}

TEST(MultiFind, CaselessAsciiLiteralsAndEdgeCases) {
  const std::string text = "xx KenSaku yy";
  std::vector<TByteClassString> caseless{ByteClasses("kensaku", true)};
  EXPECT_EQ(Found(TMultiFind(caseless), text, 0), 3u);
  std::vector<TByteClassString> exact{ByteClasses("kensaku")};
  EXPECT_EQ(Found(TMultiFind(exact), text, 0), kNotFound);
  // Only letters get a second case: "[" is not "{".
  std::vector<TByteClassString> bracket{ByteClasses("a[", true)};
  EXPECT_EQ(Found(TMultiFind(bracket), "A{ a[", 0), 3u);

  // An empty literal is found at every position; no literal nowhere.
  std::vector<TByteClassString> empty{TByteClassString{}};
  const TMultiFind always(empty);
  EXPECT_FALSE(always.IsEmpty());
  EXPECT_EQ(Found(always, "abc", 2), 2u);
  EXPECT_EQ(Found(always, "abc", 3), kNotFound);
  const TMultiFind none({});
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(Found(none, "abc", 0), kNotFound);

  // A literal longer than the compared positions is found by its prefix:
  // a candidate, never a miss.
  const std::string longer(TMultiFind::kMaxPositions + 10, 'q');
  std::vector<TByteClassString> longLit{ByteClasses(longer)};
  EXPECT_EQ(Found(TMultiFind(longLit), std::string(TMultiFind::kMaxPositions, 'q'), 0), 0u);
  // Duplicates collapse.
  std::vector<TByteClassString> twice{ByteClasses("ab"), ByteClasses("ab")};
  EXPECT_EQ(TMultiFind(twice).Size(), 1u);
}

#include "engine/Bufsearch.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/Findstr.h"

namespace {

struct RefHit {
  std::uint64_t line;
  std::int32_t column;
  std::size_t start, end;
  std::uint32_t beforeCount;
  std::uint64_t beforeOffset, afterOffset;
  bool operator==(const RefHit&) const = default;
};

// Line by line, as the buffered line reader splits a file: CR, LF or NUL end
// a line, CR LF and NUL LF together; a last line that is only 0x1A is dropped.
template <class U, class Test>
std::vector<RefHit> LineByLine(const std::basic_string<U>& buf, std::uint64_t base, Test test) {
  std::vector<RefHit> hits;
  std::vector<std::uint64_t> starts;  // Tell before each line
  std::size_t p = 0;
  for (std::uint64_t line = 0; p < buf.size(); ++line) {
    starts.push_back(base + p * sizeof(U));
    std::size_t e = p;
    while (e < buf.size() && buf[e] != U(13) && buf[e] != U(10) && buf[e] != U(0)) ++e;
    std::size_t next = e;
    if (e < buf.size()) {
      next = e + 1;
      if (buf[e] != U(10) && next < buf.size() && buf[next] == U(10)) ++next;
    }
    const bool eofMark = e == buf.size() && e - p == 1 && buf[p] == U(26);
    if (!eofMark) {
      if (auto col = test(buf.data() + p, e - p)) {
        const std::uint32_t bc = static_cast<std::uint32_t>(std::min<std::uint64_t>(line, 10));
        hits.push_back({line, *col, p, e, bc, starts[line - bc], base + next * sizeof(U)});
      }
    }
    p = next;
  }
  return hits;
}

template <class U>
std::vector<RefHit> Buffered(const std::basic_string<U>& buf, std::uint64_t base, const TBufSearchFns<U>& fns) {
  std::vector<RefHit> hits;
  TBufContext ctx;
  ctx.baseOffset = base;
  SearchBuffer<U>(buf.data(), buf.size(), ctx, fns, [&](const TBufHit& h) {
    hits.push_back({h.lineIndex, h.column, h.lineStart, h.lineEnd, h.beforeCount, h.beforeOffset, h.afterOffset});
    return TSinkAnswer::Continue;
  });
  return hits;
}

}  // namespace

// Random buffers full of line ends of every kind: the whole-buffer search must
// report exactly what the line-by-line loop reports.
TEST(SearchBuffer, AgreesWithLineByLineOnBytes) {
  std::mt19937 rng(3);
  const std::string alphabet = std::string("ab \r\n\x1a", 6) + std::string(1, '\0') + "A";
  for (int round = 0; round < 2000; ++round) {
    // Every other buffer has long lines, so line starts are found across
    // the 16-unit blocks of the vector scans.
    const bool longLines = round % 4 >= 2;
    std::string buf(rng() % (longLines ? 600 : 300), ' ');
    for (auto& c : buf) c = longLines && rng() % 40 ? "ab "[rng() % 3] : alphabet[rng() % alphabet.size()];
    const std::string pat = round % 2 ? "ab" : "a";
    const SearchFlags flags = round % 3 == 0 ? sfIgnoreCase : 0;
    TFindStrSet set(round % 2 ? u"ab" : u"a");
    const _ansiFindStr* finder = set.PickBytes(ccUTF8, flags & sfIgnoreCase);
    auto test = [&](const char* line, std::size_t n) -> std::optional<std::int32_t> {
      auto m = MatchLine(line, n, ccUTF8, set, flags, nullptr);
      if (!m) return std::nullopt;
      return m->column;
    };
    TBufSearchFns<char> withFind{[&](const char* b, std::size_t n, std::size_t from) { return finder->Find(b, n, from); },
                                 test};
    TBufSearchFns<char> everyLine{nullptr, test};
    const auto want = LineByLine(buf, 3, test);
    ASSERT_EQ(Buffered(buf, 3, withFind), want) << "round " << round;
    ASSERT_EQ(Buffered(buf, 3, everyLine), want) << "round " << round;
  }
}

TEST(SearchBuffer, AgreesWithLineByLineOnUtf16) {
  std::mt19937 rng(5);
  const std::u16string alphabet = std::u16string(u"\u3042\u4E0A \r\n\x1a", 6) + std::u16string(1, u'\0') + u"x";
  TFindStrSet set(u"\u3042\u4E0A");
  for (int round = 0; round < 2000; ++round) {
    const bool longLines = round % 2 == 1;
    std::u16string buf(rng() % (longLines ? 600 : 300), u' ');
    for (auto& c : buf) c = longLines && rng() % 40 ? u"\u3042x "[rng() % 3] : alphabet[rng() % alphabet.size()];
    auto test = [&](const char16_t* line, std::size_t n) -> std::optional<std::int32_t> {
      auto m = MatchLine(line, n, set, 0, nullptr);
      if (!m) return std::nullopt;
      return m->column;
    };
    const FindStr* finder = set.PickWide(false);
    TBufSearchFns<char16_t> withFind{
        [&](const char16_t* b, std::size_t n, std::size_t from) { return finder->Find(b, n, from); }, test};
    TBufSearchFns<char16_t> everyLine{nullptr, test};
    const auto want = LineByLine(buf, 2, test);
    ASSERT_EQ(Buffered(buf, 2, withFind), want) << "round " << round;
    ASSERT_EQ(Buffered(buf, 2, everyLine), want) << "round " << round;
  }
}

TEST(SearchBuffer, PreviewOffsetsReachIntoEarlierBuffers) {
  // The second chunk of a file starts at line 20, file offset 100; the line
  // starts before it are known to the caller.
  const std::string buf = "x\nhit\n";
  TBufContext ctx;
  ctx.baseOffset = 100;
  ctx.firstLine = 20;
  ctx.prevCount = 10;
  for (std::uint32_t i = 0; i < 10; ++i) ctx.prevStarts[i] = 50 + i;
  TFindStrSet set(u"hit");
  const _ansiFindStr* finder = set.PickBytes(ccUTF8, false);
  std::vector<TBufHit> hits;
  SearchBuffer<char>(
      buf.data(), buf.size(), ctx,
      {[&](const char* b, std::size_t n, std::size_t from) { return finder->Find(b, n, from); },
       [&](const char* l, std::size_t n) -> std::optional<std::int32_t> {
         auto m = MatchLine(l, n, ccUTF8, set, 0, nullptr);
         return m ? std::optional<std::int32_t>(m->column) : std::nullopt;
       }},
      [&](const TBufHit& h) {
        hits.push_back(h);
        return TSinkAnswer::Stop;
      });
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].lineIndex, 21u);
  EXPECT_EQ(hits[0].beforeCount, 10u);
  EXPECT_EQ(hits[0].beforeOffset, 51u);  // nine known starts back, plus line 20 in this buffer
  EXPECT_EQ(hits[0].afterOffset, 106u);
}

TEST(LineEnds, CountsPairsOnce) {
  struct Case {
    std::string text;
    std::uint64_t ends;
  };
  const Case cases[] = {
      {"", 0},
      {"a", 0},
      {"a\n", 1},
      {"a\r\nb\rc\nd", 3},
      {std::string("a\0\nb\0c", 6), 2},
      {"\n\r", 2},
      {"\r\r\n\n", 3},
      {std::string(40, '\r') + "\n" + std::string(40, '\n'), 80},  // the first LF pairs with the last CR
  };
  for (const auto& c : cases)
    EXPECT_EQ(TLineEnds<char>::Count(c.text.data(), 0, c.text.size()), c.ends) << c.text.size();
  // Long enough for the vector counters to be summed several times.
  std::string longText;
  for (int i = 0; i < 3000; ++i) longText += "ab\r\ncd\n\r";
  EXPECT_EQ(TLineEnds<char>::Count(longText.data(), 0, longText.size()), 9000u);
  std::u16string longWide;
  for (int i = 0; i < 3000; ++i) longWide += u"\u0A0D\r\n\u3042\n";
  EXPECT_EQ(TLineEnds<char16_t>::Count(longWide.data(), 0, longWide.size()), 6000u);
  const std::u16string wide = u"\u0A0D\r\n\u0D0Ax\r";  // units whose bytes look like line ends
  EXPECT_EQ(TLineEnds<char16_t>::Count(wide.data(), 0, wide.size()), 2u);
}

namespace {

// LinesBack against the step-by-step walk it replaces, from every position of
// random buffers dense with line ends of every kind, for every count asked.
template <class U>
void LinesBackAgreesWithSteps(const std::basic_string<U>& alphabet, std::uint32_t seed) {
  std::mt19937 rng(seed);
  for (int round = 0; round < 300; ++round) {
    // Runs of text long enough that the blocks hold no start at all, or many.
    const std::size_t run = round % 3 == 0 ? 1 : round % 3 == 1 ? 8 : 70;
    std::basic_string<U> buf(rng() % 400, U(' '));
    for (auto& c : buf) c = rng() % run ? U('a') : alphabet[rng() % alphabet.size()];
    for (std::size_t pos = 0; pos <= buf.size(); ++pos) {
      for (std::uint32_t asked = 0; asked <= 10; ++asked) {
        std::size_t want = pos;
        std::uint32_t wantLeft = asked;
        for (; wantLeft > 0 && want > 0; --wantLeft) want = TLineEnds<U>::PrevLineStart(buf.data(), want);
        std::uint32_t left = asked;
        ASSERT_EQ(TLineEnds<U>::LinesBack(buf.data(), pos, left), want) << "round " << round << " pos " << pos;
        ASSERT_EQ(left, wantLeft) << "round " << round << " pos " << pos;
      }
    }
  }
}

}  // namespace

TEST(LineEnds, LinesBackTakesTheStepsPrevLineStartTakes) {
  LinesBackAgreesWithSteps<char>(std::string("\r\n\0\n\r\nb", 7), 11);
  LinesBackAgreesWithSteps<char16_t>(std::u16string(u"\r\n\0\n\r\n\u0A0D\u0D0A", 8), 12);
}

// Count against a unit-by-unit count, over buffers whose few CR, NUL and LF
// units fall at every place of the vector blocks, pairs split across blocks
// among them.
TEST(LineEnds, CountAgreesWithUnitByUnit) {
  std::mt19937 rng(21);
  auto reference = [](const auto& buf, std::size_t from, std::size_t to) {
    std::uint64_t n = 0;
    for (std::size_t p = from; p < to; ++p) {
      const auto u = buf[p];
      const bool paired = p > from && u == 10 && (buf[p - 1] == 13 || buf[p - 1] == 0);
      if ((u == 13 || u == 10 || u == 0) && !paired) ++n;
    }
    return n;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string bytes(rng() % 700, 'x');
    const std::size_t specials = rng() % 6;
    for (std::size_t i = 0; i < specials && !bytes.empty(); ++i) {
      const std::size_t at = rng() % bytes.size();
      bytes[at] = "\r\n\0"[rng() % 3];
      if (rng() % 2 && at + 1 < bytes.size()) bytes[at + 1] = '\n';
    }
    std::u16string units(bytes.begin(), bytes.end());
    const std::size_t from = bytes.empty() ? 0 : rng() % bytes.size();
    // A count must not end between the two units of a pair.
    std::size_t to = bytes.size();
    if (to > from && rng() % 2) to = from + rng() % (to - from);
    if (to > 0 && to < bytes.size() && bytes[to] == '\n' && (bytes[to - 1] == '\r' || bytes[to - 1] == '\0')) ++to;
    ASSERT_EQ(TLineEnds<char>::Count(bytes.data(), from, to), reference(bytes, from, to)) << "round " << round;
    ASSERT_EQ(TLineEnds<char16_t>::Count(units.data(), from, to), reference(units, from, to)) << "round " << round;
  }
}

#include "engine/Findstrtask.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "LogCapture.h"
#include "commonLib/dllloader.h"
#include "commonLib/prgcommon.h"
#include "engine/Bregonigctrl.h"
#include "engine/Bufsearch.h"
#include "engine/Migemodll.h"
#include "engine/Srchcommon.h"
#include "text/Nkfdll.h"
#include "../text/TextTestUtil.h"

namespace {

struct Hit {
  std::int32_t line;
  std::int32_t column;
  std::u16string text;
  bool operator==(const Hit&) const = default;
};

void PrintTo(const Hit& h, std::ostream* os) {
  *os << "line " << h.line << " column " << h.column << " " << WideToUtf8(h.text);
}

// One worker, no found queue: what it reports for one file.
std::vector<Hit> SearchWithWorker(const std::string& path, const std::u16string& pattern, SearchFlags flags) {
  struct Sink {
    std::mutex lock;
    std::vector<Hit> hits;
  } sink;
  TFoundCallback cb = [](std::unique_ptr<TFoundInfo>& info, void* user) {
    auto* s = static_cast<Sink*>(user);
    std::lock_guard<std::mutex> g(s->lock);
    if (info->kind == fkHit) s->hits.push_back({info->line, info->column, info->text});
    return 0;
  };
  TFindStrTask task(1, nullptr);
  task.SetPattern(pattern, flags, cb, &sink, nullptr);
  EXPECT_TRUE(task.Start());
  task.PostJob(TFindJob{PathFromNative(path), 0, std::filesystem::file_size(path), 0});
  task.PostEnd();
  task.Wait();
  return sink.hits;
}

// The truth: every line as the line reader splits it, decoded on its own
// by decode(bytes) and given to match(line), which answers the column of a
// hit or none.
template <class Decode, class Match>
std::vector<Hit> EveryLine(const std::string& bytes, Decode decode, Match match) {
  std::vector<Hit> hits;
  const char* b = bytes.data();
  std::size_t p = 0;
  for (std::int32_t index = 0; p < bytes.size(); ++index) {
    const std::size_t e = TLineEnds<char>::LineEnd(b, p, bytes.size());
    const std::u16string line = decode(std::string_view(bytes).substr(p, e - p));
    if (const std::optional<std::int32_t> column = match(line)) hits.push_back({index, *column, line});
    p = TLineEnds<char>::SkipTerm(b, e, bytes.size());
  }
  return hits;
}

std::u16string Nkf(TNkfInput in, std::string_view bytes) {
  std::u16string w;
  NkfConvert(in, bytes.data(), bytes.size(), w, false);
  return w;
}

// EUC-JP and JIS files are converted only around the bytes of one cell of
// the pattern when there is such a cell. Random files built from that cell
// in every disguise (aligned, split across characters, without high bits,
// inside escapes, MIME words, half-width kana, broken pairs) must give
// exactly the hits of converting every line.
TEST(FindStrTask, EucJpAndJisHitsEqualConvertingEveryLine) {
  TTempDir dir;
  const std::u16string patterns[] = {U16("表現"), U16("正規表現"), U16("x表"), U16("ひょう")};
  ASSERT_NE(NkfSoleCell(u'表'), 0);  // otherwise the scan this test is about is never used
  // 表 = JIS 0x493D, 現 = 0x383D, 正 = 0x4035, 規 = 0x352C, ひ = 0x2452, ょ = 0x2467, う = 0x2426.
  const std::vector<std::string> eucPieces = {
      "\xC9\xBD", "\xB8\xBD", "\xC0\xB5", "\xB5\xAC", "\xA4\xD2\xA4\xE7\xA4\xA6", "x", "ab ", "=", "=?",
      "\xC9", "\xBD", "I=", "8=", "\x8E\xB1", "\x8E\xB6\x8E\xDE", "\x8F\xB0\xA1", "\xB0\x21", "\xC9\x3D",
      "\x49\xBD", "\x1B$BI=\x1B(B", "=?ISO-2022-JP?B?GyRCSSQ4PRsoQg==?=", "=?iso-2022-jp?b?GyRCSSQ4PRsoQg==?=",
      "=?E", "\r", "\n", "\r\n", std::string("\0", 1)};
  const std::vector<std::string> jisPieces = {
      "\x1B$B", "\x1B$@", "\x1B(B", "\x1B(J", "\x1B(I", "\x0E", "\x0F", "I=", "8=", "@5", "5,", "$R$g$&", "x",
      "ab ", "=", "=?", "I", "=", "\xC9\xBD", "\x1B$(D", "\x1B$BI", "=\x1B(B",
      "=?ISO-2022-JP?B?GyRCSSQ4PRsoQg==?=", "\r", "\n", "\r\n", std::string("\0", 1)};
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const bool euc = round % 2 == 0;
    const auto& pieces = euc ? eucPieces : jisPieces;
    std::string bytes;
    for (int k = static_cast<int>(rng() % 200); k > 0; --k) bytes += pieces[rng() % pieces.size()];
    const std::string path = dir.Write("f" + std::to_string(round), bytes);
    const std::u16string& pattern = patterns[rng() % std::size(patterns)];
    const SearchFlags flags = (euc ? sfCodeEUCJP : sfCodeJIS);
    const TNkfInput in = euc ? TNkfInput::EUCJP : TNkfInput::JIS;
    const auto truth = EveryLine(
        bytes, [&](std::string_view b) { return Nkf(in, b); },
        [&](const std::u16string& line) -> std::optional<std::int32_t> {
          const std::size_t at = line.find(pattern);
          if (at == std::u16string::npos) return std::nullopt;
          return static_cast<std::int32_t>(at);
        });
    ASSERT_EQ(SearchWithWorker(path, pattern, flags), truth) << "round " << round << (euc ? " EUC-JP" : " JIS");
  }
}

// Regular expressions test only lines holding their required literal. The
// lines a decoder can make the literal of without its bytes (invalid or
// overlong UTF-8, CP932 characters that have two codes) must still be found:
// random files against matching every decoded line.
TEST(FindStrTask, RegularExpressionHitsEqualMatchingEveryLine) {
  TTempDir dir;
  struct Code {
    SearchFlags flags;
    std::vector<std::string> pieces;
    std::u16string (*decode)(std::string_view);
  };
  const Code codes[] = {
      {sfCodeUTF8,
       {"\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB", "12", "x", " ", "\xE3\x81\x82",
        "\xE3\x41\x42", "\xF0\x83\x82\xA2", "\xE9\xAB\x99", "\xC3\xA9", "\x80", "\n", "\r\n"},
       [](std::string_view b) -> std::u16string { return DecodeUtf8Line(b); }},
      {sfCodeAnsi,
       {"\x83\x74\x83\x40\x83\x43\x83\x8B", "12", "x", " ", "\x82\xA0", "\xEE\xE0", "\xFB\xFC", "\x90\xB3",
        "\x83", "\n", "\r\n"},
       [](std::string_view b) -> std::u16string { return AnsiToWide(b); }},
      {sfCodeEUCJP,
       {"\xA5\xD5\xA5\xA1\xA5\xA4\xA5\xEB", "12", "x", " ", "\xA4\xA2", "\xC0\xB5", "\x8E\xB1", "=?",
        "=?ISO-2022-JP?B?GyRCJCIbKEI=?=", "\n", "\r\n"},
       [](std::string_view b) { return Nkf(TNkfInput::EUCJP, b); }},
  };
  const char* patterns[] = {"[0-9]+ファイル", "[0-9]あ", "髙[0-9 ]", "x正+", "ア.?x", "髙|ファイル|x1", "(あ|正)2"};
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    const Code& code = codes[round % std::size(codes)];
    std::string bytes;
    for (int k = static_cast<int>(rng() % 120); k > 0; --k) bytes += code.pieces[rng() % code.pieces.size()];
    const std::string path = dir.Write("r" + std::to_string(round), bytes);
    const std::u16string pattern = U16(patterns[rng() % std::size(patterns)]);
    ASSERT_FALSE(RequiredLiterals(pattern, false).empty());  // the prefilter is what this test is about

    auto rx = CreateRegExp(pattern, false);
    ASSERT_TRUE(rx);
    const auto truth = EveryLine(bytes, code.decode, [&](const std::u16string& line) -> std::optional<std::int32_t> {
      if (!rx->MatchFrom(line, 0)) return std::nullopt;
      std::int32_t length = 0, column = 0;
      rx->GetLastMatch(length, column);
      return column;
    });
    ASSERT_EQ(SearchWithWorker(path, pattern, code.flags | sfRegExp), truth) << "round " << round;
  }
}

// A romaji word whose expansion does not compile (the library copies "("
// into it unescaped) is searched as the word itself by the workers, and
// highlighted as such: both take the same fallback.
TEST(FindStrTask, RomajiThatDoesNotCompileIsSearchedAsTyped) {
  TDllLoader probe;
  if (!probe.Load(kMigemoLibrary) || ::access(MigemoDictPath().c_str(), R_OK) != 0)
    GTEST_SKIP() << "libmigemo.so.1 or its dictionary is not installed";
  const std::u16string word = u"a+b(c";
  auto rx = CreateRegExp(ExpandRomaji(word), true);
  ASSERT_NE(rx, nullptr);
  ASSERT_FALSE(rx->IsCompiled());  // otherwise this test shows nothing
  TTempDir dir;
  const std::string path = dir.Write("f.txt", "no\nx A+B(C y\n");
  const std::vector<Hit> want = {{1, 2, u"x A+B(C y"}};
  EXPECT_EQ(SearchWithWorker(path, word, sfRomaji | sfIgnoreCase), want);
  TSearchCommon highlighter(word, sfRomaji | sfIgnoreCase);
  ASSERT_TRUE(highlighter.Match(u"x A+B(C y"));
  EXPECT_EQ(highlighter.Positions(), std::vector<std::int32_t>{2});
  EXPECT_EQ(highlighter.Lengths(), std::vector<std::int32_t>{5});
}

// In debug mode every file read in another code than the one asked for is
// logged: detected codes in automatic mode, a byte-order mark over a forced
// code.
TEST(FindStrTask, CodeChangesAreLoggedInDebugMode) {
  TTempDir dir;
  const std::string sjis = dir.Write("sjis.txt", "\x95\x5c\x8e\xa6 needle\n");
  const std::string utf8 = dir.Write("utf8.txt", "\xE8\xA1\xA8\xE7\xA4\xBA needle\n");
  const std::string bom = dir.Write("bom.txt", std::string("\xFF\xFEn\0e\0e\0d\0l\0e\0\n\0", 16));
  struct Case {
    std::string path;
    SearchFlags flags;
    std::string logged;  // empty: nothing
  };
  const Case cases[] = {
      {sjis, sfAutoCode | sfDebug, "changed: 0 -> 932"},
      {utf8, sfAutoCode | sfDebug, "changed: 0 -> 65001"},
      {bom, sfAutoCode | sfDebug, "changed: 0 -> 1200"},
      {bom, sfCodeUTF8 | sfDebug, "changed: 65001 -> 1200"},
      {utf8, sfCodeUTF8 | sfDebug, ""},
      {sjis, sfAutoCode, ""},
  };
  for (const auto& c : cases) {
    TLogCapture log;
    EXPECT_EQ(SearchWithWorker(c.path, u"needle", c.flags).size(), 1u) << c.path;
    const int changes = log.Count(" changed: ");
    if (c.logged.empty()) {
      EXPECT_EQ(changes, 0) << c.path;
    } else {
      EXPECT_EQ(changes, 1) << c.path;
      EXPECT_EQ(log.Count(c.path + " " + c.logged), 1) << c.path << " " << c.logged;
    }
  }
}

TEST(NkfSoleCell, OnlyIdeographsAndHiraganaFromOneCell) {
  struct Case {
    char16_t c;
    std::uint16_t cell;
  };
  const Case cases[] = {
      {u'表', 0x493D}, {u'ひ', 0x2452}, {u'ア', 0},  // katakana also comes from half-width kana
      {u'A', 0},       {u'。', 0},       {u'髙', 0},  // 髙 comes from an NEC and an IBM cell
  };
  for (const auto& c : cases) EXPECT_EQ(NkfSoleCell(c.c), c.cell) << static_cast<int>(c.c);
}

}  // namespace

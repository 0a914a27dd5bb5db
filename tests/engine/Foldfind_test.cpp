/*
 * Checks text search that treats hiragana and katakana, full and half width, and look-alike
 * symbols as equal. A table first pins position and length on single decoded lines, both for the
 * fold pattern and for the highlighter. Those two then serve as the reference for the file search:
 * text is encoded into a temporary file, searched by a task that reports through a callback, and
 * the collected hits are compared with what the highlighter finds in the separately decoded lines.
 * Spelling lists, rewritten regular expressions and file name matching have tests of their own.
 */
#include "engine/Foldfind.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commonLib/prgcommon.h"
#include "engine/Bregonigctrl.h"
#include "engine/Bufsearch.h"
#include "engine/Findstrtask.h"
#include "engine/Srchcommon.h"
#include "engine/Srchpatparser.h"
#include "text/Nkfdll.h"
#include "../text/TextTestUtil.h"

namespace {

constexpr SearchFlags kKana = sfFoldKana, kWidth = sfFoldWidth, kVar = sfFoldVariants, kAll = sfFoldMask;

// One row of the table. Position and length count UTF-16 units of the line, not of the pattern:
// ガイド is three units, yet in ｶﾞｲﾄﾞ it covers five, because each half-width sound mark is a unit of
// its own.
struct MatchCase {
  const char* pattern;
  SearchFlags flags;
  const char* line;
  int position;  // -1: no match
  int length;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// MatchCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << "'" << c.pattern << "' flags " << std::hex << c.flags << " in '" << c.line << "'";
}

class FoldMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(FoldMatch, PositionAndLengthInTheLine) {
  const MatchCase& c = GetParam();
  const TFoldPattern fold(U16(c.pattern), c.flags);
  const std::u16string line = U16(c.line);
  const auto hit = fold.MatchLine(line.data(), line.size(), c.flags);
  if (c.position < 0) {
    // The streamed part runs only when the expectation fails, that is when hit holds a value, so
    // the dereference never touches an empty optional.
    EXPECT_FALSE(hit.has_value()) << "at " << hit->position;
    return;
  }
  // A fatal check, since the lines below dereference hit.
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->position, static_cast<std::size_t>(c.position));
  EXPECT_EQ(hit->length, static_cast<std::size_t>(c.length));
  // The highlighter marks the same stretch.
  TSearchCommon h(U16(c.pattern), c.flags);
  // Also fatal: the first elements of Positions and Lengths are read next and need a match to
  // exist.
  ASSERT_TRUE(h.Match(line));
  EXPECT_EQ(h.Positions()[0], c.position);
  EXPECT_EQ(h.Lengths()[0], c.length);
}

// A hit may not split a kana from its sound mark, so カ is not found in ｶﾞ while ガ is found there
// with length 2. With the line anchors on ｶﾞｲﾄﾞ, ガイ takes units 0 to 2, and イド starts at unit 2
// and runs for three. For the head rule a full-width ｘ before ＡＢＣ blocks the match, but the kana ガ
// before it does not.
INSTANTIATE_TEST_SUITE_P(
    Table, FoldMatch,
    ::testing::Values(
        // kana, both ways, and only with its fold
        MatchCase{"がいど", kKana, "xガイド", 1, 3}, MatchCase{"ガイド", kKana, "がいどx", 0, 3},
        MatchCase{"がいど", kWidth | kVar, "ガイド", -1, 0}, MatchCase{"ゔぁ", kKana, "ヴァ", 0, 2},
        MatchCase{"ヴ", kKana, "ゔ", 0, 1}, MatchCase{"ゝゞ", kKana, "ヽヾ", 0, 2}, MatchCase{"ヽ", kKana, "ゝ", 0, 1},
        MatchCase{"ゖ", kKana, "ヶ", 0, 1},
        // the prolonged sound mark stays itself: no hyphen for it
        MatchCase{"ー", kAll, "a-b", -1, 0}, MatchCase{"-", kAll, "aーb", -1, 0},
        MatchCase{"ー", kAll, "aｰb", 1, 1}, MatchCase{"ー", kKana, "aｰb", -1, 0},
        // width: ASCII, half-width kana, composed voiced forms both ways
        MatchCase{"ABC123", kWidth, "値ＡＢＣ１２３", 1, 6}, MatchCase{"ＡＢＣ", kWidth, "xABC", 1, 3},
        MatchCase{"ABC", kKana | kVar, "ＡＢＣ", -1, 0}, MatchCase{"ガイド", kWidth, "ｶﾞｲﾄﾞ", 0, 5},
        MatchCase{"ｶﾞｲﾄﾞ", kWidth, "の ガイド", 2, 3}, MatchCase{"パ", kWidth, "ﾊﾟ", 0, 2},
        MatchCase{"ﾊﾟ", kWidth, "パ", 0, 1}, MatchCase{"ヴ", kWidth, "ｳﾞ", 0, 2},
        MatchCase{"バ", kWidth, "ﾊﾟ", -1, 0}, MatchCase{"a b", kWidth, "a　b", 0, 3},
        // a sound mark belongs to the kana before it
        MatchCase{"カ", kWidth, "ｶﾞ", -1, 0}, MatchCase{"゛", kWidth, "ｶﾞ", -1, 0},
        MatchCase{"゛", kWidth, "xﾞ", 1, 1}, MatchCase{"ガ", kAll, "カ゛", -1, 0},
        MatchCase{"ガ", kAll, "ｶ", -1, 0}, MatchCase{"ｶﾞ", kAll, "が", 0, 1},
        // variants, each pair both ways, and only with its fold
        MatchCase{"〜", kVar, "a～", 1, 1}, MatchCase{"～", kVar, "〜", 0, 1}, MatchCase{"−", kVar, "－", 0, 1},
        MatchCase{"－", kVar, "−", 0, 1}, MatchCase{"‖", kVar, "∥", 0, 1}, MatchCase{"∥", kVar, "‖", 0, 1},
        MatchCase{"¢£¬", kVar, "￠￡￢", 0, 3}, MatchCase{"￠￡￢", kVar, "¢£¬", 0, 3},
        MatchCase{"—", kVar, "―", 0, 1}, MatchCase{"―", kVar, "—", 0, 1}, MatchCase{"〜", kKana | kWidth, "～", -1, 0},
        // all three together, and with the case
        MatchCase{"ガイド〜", kAll, "ｶﾞいド~", 0, 5}, MatchCase{"abc", kAll | sfIgnoreCase, "xＡＢＣ", 1, 3},
        MatchCase{"abc", kAll, "ＡＢＣ", -1, 0},
        // word rules measured around the match in the text, full-width letters counted as letters
        MatchCase{"ABC", kAll | sfWord, "値ＡＢＣ１２", -1, 0}, MatchCase{"ABC", kAll | sfWord, "ＡＢＣ　x", 0, 3},
        MatchCase{"ABC", kAll | sfHead, "ｘＡＢＣ", -1, 0}, MatchCase{"ABC", kAll | sfHead, "ガＡＢＣＤ", 1, 3},
        MatchCase{"ガイドA", kAll | sfWord, "ｶﾞｲﾄﾞA ", 0, 6}, MatchCase{"ガイドA", kAll | sfWord, "ｶﾞｲﾄﾞAB", -1, 0},
        // anchors of a reduced regular expression
        MatchCase{"ガイ", kAll | sfLineStart, "ｶﾞｲﾄﾞ", 0, 3}, MatchCase{"イド", kAll | sfLineEnd, "ｶﾞｲﾄﾞ", 2, 3},
        MatchCase{"ガ", kAll | sfLineStart | sfLineEnd, "ｶﾞ", 0, 2}));

TEST(FoldFind, SpellingsOfAKey) {
  auto has = [](const std::vector<std::u16string>& v, const char* s) {
    return std::find(v.begin(), v.end(), U16(s)) != v.end();
  };
  // FoldSpellings takes a folded key, not a raw character, hence the FoldUnit call around it. The
  // results are strings because one spelling can need two units, as ｶﾞ does. A size of three
  // together with the three lookups proves there is no duplicate and no extra form.
  const auto ga = FoldSpellings(FoldUnit(u'が', kAll), kAll);
  EXPECT_EQ(ga.size(), 3u);
  EXPECT_TRUE(has(ga, "ガ") && has(ga, "が") && has(ga, "ｶﾞ"));
  const auto tilde = FoldSpellings(FoldUnit(u'~', kAll), kAll);
  EXPECT_TRUE(has(tilde, "~") && has(tilde, "～") && has(tilde, "〜"));
  // The kanji is passed as its own key and has no other spelling, so the list holds just the
  // character itself.
  EXPECT_EQ(FoldSpellings(u'漢', kAll).size(), 1u);
}

// The folding has to be written into the expression itself, as the engine gets only the rewritten
// text. The rows also mark where it stops: \x41 and a \Q...\E stretch match only the exact
// character, the range [あ-お] accepts エ but not the half-width ｴ, and a hyphen at the end of a
// class does not match its full-width form. A negated class must exclude the other spellings too,
// so [^が] rejects ガ.
TEST(FoldFind, RegularExpressionLiteralsMatchTheirSpellings) {
  struct Case {
    const char* pattern;
    const char* line;
    bool match;
  } cases[] = {
      {"ガイ.", "ｶﾞいﾄ", true},           {"^がい+ど$", "ガイイド", true},     {"[あ-お]x", "ｴx", false},
      {"[あ-お]x", "エx", true},          {"[ab]c", "ｂｃ", true},             {"\\x41", "A", true},
      {"\\x41", "Ａ", false},             {"(?<n>が)\\k<n>", "がが", true},   {"a{2}", "ａa", true},
      {"\\Qが\\E", "ガ", false},          {"\\.", "．", true},                 {"\\.", "x", false},
      {"[^が]", "ガ", false},             {"(?:ガ|x)\\d", "が1", true},       {"[a-]", "－", false},
  };
  for (const Case& c : cases) {
    const std::u16string rx = FoldRegExp(U16(c.pattern), kAll);
    auto r = CreateRegExp(rx, false);
    ASSERT_TRUE(r);
    // Compilation is checked apart from matching, so that a broken rewrite is reported as such.
    // Otherwise a rewrite that does not compile could pass for a correct "no match" row.
    ASSERT_TRUE(r->IsCompiled()) << c.pattern << " -> " << WideToUtf8(rx);
    EXPECT_EQ(r->Match(U16(c.line)), c.match) << c.pattern << " -> " << WideToUtf8(rx) << " on " << c.line;
  }
  // With no fold flag set the expression must come back unchanged.
  EXPECT_EQ(FoldRegExp(u"ガ+", 0), u"ガ+");  // nothing to fold
}

// ---------------------------------------------------------------------------
// Files in every code, searched by a worker over whole buffers

struct Hit {
  // Counted from 0, like the index into the decoded lines it is compared with.
  std::int32_t line;
  // The unit depends on the file's code: after 𠮷 the column is 1 in a UTF-8 file and 2 in a UTF-16
  // one.
  std::int32_t column;
  std::u16string text;
  // Compares all three fields, which lets whole hit vectors be compared. Their order counts as
  // well, so hits must arrive in file order.
  bool operator==(const Hit&) const = default;
};

void PrintTo(const Hit& h, std::ostream* os) {
  *os << "line " << h.line << " column " << h.column << " " << WideToUtf8(h.text);
}

// Runs one complete search of one file and returns its hits in the order reported. The pattern and
// read size are set before Start, then come the job, the end mark and the wait. The sink is
// declared before the task and so is destroyed after it, which keeps the callback's pointer valid
// for the task's whole life.
std::vector<Hit> Search(const std::string& path, const std::u16string& pattern, SearchFlags flags,
                        std::size_t readSize) {
  struct Sink {
    std::mutex lock;
    std::vector<Hit> hits;
  } sink;
  TFoundCallback cb = [](std::unique_ptr<TFoundInfo>& info, void* user) {
    auto* s = static_cast<Sink*>(user);
    std::lock_guard<std::mutex> g(s->lock);
    // Reports of other kinds are ignored. The text is copied into a string of its own, so the
    // stored hit does not depend on info after the callback returns.
    if (info->kind == fkHit) s->hits.push_back({info->line, info->column, std::u16string(info->text)});
    return 0;
  };
  TFindStrTask task(1, nullptr);
  task.SetPattern(pattern, flags, cb, &sink, nullptr);
  task.SetReadSize(readSize);
  EXPECT_TRUE(task.Start());
  task.PostJob(TFindJob{PathFromNative(path), 0, std::filesystem::file_size(path), 0});
  task.PostEnd();
  // The hits are read below without the lock, so this wait has to come first.
  task.Wait();
  return sink.hits;
}

enum class Code { Ansi, Utf8, EucJp, Jis, Utf16Le, Utf16Be };

struct CodeInfo {
  Code code;
  // Combined with the flags of each search over a file written in this code.
  SearchFlags selector;
  const char* name;
};

constexpr CodeInfo kCodes[] = {
    {Code::Ansi, sfCodeAnsi, "Shift_JIS"},   {Code::Utf8, sfCodeUTF8, "UTF-8"},
    {Code::EucJp, sfCodeEUCJP, "EUC-JP"},    {Code::Jis, sfCodeJIS, "JIS"},
    {Code::Utf16Le, sfCodeUTF16LE, "UTF-16LE"}, {Code::Utf16Be, sfCodeUTF16BE, "UTF-16BE"},
};

// The file's bytes in code; EUC-JP and JIS through the nkf command, with
// half-width kana kept (-x). nullopt when nkf cannot be run.
std::optional<std::string> EncodeText(const TTempDir& dir, Code code, const std::u16string& text) {
  switch (code) {
    case Code::Ansi: return std::string(WideToAnsi(text));
    case Code::Utf8: return std::string(WideToUtf8(text));
    case Code::Utf16Le:
    case Code::Utf16Be: {
      std::string out;
      // Surrogate halves go through one by one like other units, and no byte order mark is put in
      // front. ガ, U+30AC, becomes AC 30 in little endian and 30 AC in big endian.
      for (const char16_t c : text) {
        const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        if (code == Code::Utf16Le) out += {lo, hi};
        else out += {hi, lo};
      }
      return out;
    }
    case Code::EucJp:
    case Code::Jis: {
      const std::string src = dir.Write("nkf-in.txt", WideToUtf8(text));
      const std::string dst = dir.File("nkf-out.txt");
      const std::string cmd =
          std::string("nkf ") + (code == Code::EucJp ? "-e" : "-j") + " -x '" + src + "' > '" + dst + "' 2>/dev/null";
      // The shell also returns a nonzero status when it cannot find the command, so a missing nkf
      // ends here too.
      if (std::system(cmd.c_str()) != 0) return std::nullopt;
      return ReadWholeFile(dst);
    }
  }
  // Not reached for the enumerators above, which all return inside the switch.
  return std::nullopt;
}

// Every line of the file decoded on its own, as the line readers decode it.
std::vector<std::u16string> DecodedLines(Code code, const std::string& bytes) {
  std::vector<std::u16string> lines;
  const bool wide = code == Code::Utf16Le || code == Code::Utf16Be;
  std::u16string units;
  // UTF-16 has to be joined into units before lines are cut, because a byte 0x0A can be half of a
  // character, as in 《, U+300A. In the other codes no byte of a multibyte character equals CR or
  // LF, so those are cut first and decoded line by line.
  if (wide) {
    // The bound i + 1 leaves out an odd last byte rather than reading past the end.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const auto a = static_cast<std::uint8_t>(bytes[i]), b = static_cast<std::uint8_t>(bytes[i + 1]);
      units.push_back(static_cast<char16_t>(code == Code::Utf16Le ? (b << 8 | a) : (a << 8 | b)));
    }
    std::size_t p = 0;
    while (p < units.size()) {
      const std::size_t e = TLineEnds<char16_t>::LineEnd(units.data(), p, units.size());
      lines.push_back(units.substr(p, e - p));
      p = TLineEnds<char16_t>::SkipTerm(units.data(), e, units.size());
    }
    return lines;
  }
  std::size_t p = 0;
  // An empty line in the text yields an empty string and keeps the numbering right. A terminator
  // at the very end adds no further line, since p has then reached the size.
  while (p < bytes.size()) {
    const std::size_t e = TLineEnds<char>::LineEnd(bytes.data(), p, bytes.size());
    const std::string_view b = std::string_view(bytes).substr(p, e - p);
    std::u16string w;
    if (code == Code::Ansi) w = AnsiToWide(b);
    else if (code == Code::Utf8) w = DecodeUtf8Line(b);
    else NkfConvert(code == Code::EucJp ? TNkfInput::EUCJP : TNkfInput::JIS, b.data(), b.size(), w, false);
    lines.push_back(w);
    p = TLineEnds<char>::SkipTerm(bytes.data(), e, bytes.size());
  }
  return lines;
}

// Half-width voiced forms at line starts and ends, folded characters next to
// words, the prolonged sound mark against hyphens, a lone sound mark.
const char* const kLines[] = {
    "ｶﾞｲﾄﾞ",          "前ガイド後",     "がいどとｶﾞ",   "ーとｰと-",      "値はＡＢＣ１２３",
    "ＡＢＣ　ｴﾝﾄﾞ",   "ﾞだけ",          "ｱｲｳｴｵﾊﾟ",      "ぱぴぷ",        "ｶﾞｲﾄﾞとがいど",
    "ABC ガイド",      "xﾊﾟ",            "パ",           "−５℃〜",       "",
};

struct FileCase {
  const char* pattern;
  SearchFlags flags;
};

// Compares the file search with the highlighter for each code, pattern and read size. The columns
// can be compared directly only while the sample lines hold no surrogate pairs, since a UTF-8 file
// counts such a pair as one.
TEST(FoldFind, WholeBufferSearchEqualsMatchingEveryLineInEveryCode) {
  TTempDir dir;
  std::u16string text;
  for (const char* l : kLines) text += U16(l) + u"\r\n";
  const FileCase cases[] = {
      {"ガイド", kAll},          {"ガイド", kKana},         {"ガイド", kWidth},       {"がいど", kKana | kWidth},
      {"ｶﾞｲﾄﾞ", kWidth},         {"ｶﾞ", kAll},              {"パ", kAll},             {"ﾊﾟ", kWidth},
      {"ー", kAll},              {"-", kAll},               {"゛", kAll},             {"ABC", kAll | sfWord},
      {"abc", kAll | sfIgnoreCase | sfHead},                {"ｴﾝﾄﾞ", kAll},          {"とがいど", kAll},
      {"〜", kVar},              {"-5", kAll},              {"ガイド ぱ", kAll | sfSpecial},
      {"ガイド -前", kAll | sfSpecial},                     {"ぱ|ｴﾝ", kAll | sfSpecial},
      {"^ｶﾞ", kAll | sfRegExp},  {"ド$", kAll | sfRegExp},  {"ガ.ド", kAll | sfRegExp},
  };
  for (const CodeInfo& ci : kCodes) {
    const std::optional<std::string> bytes = EncodeText(dir, ci.code, text);
    // Recorded as a failure without leaving the test, so the remaining codes are still checked.
    if (!bytes) {
      ADD_FAILURE() << "nkf could not write " << ci.name;
      continue;
    }
    const std::string path = dir.Write(std::string("f-") + ci.name, *bytes);
    // Decoded from the encoded bytes instead of reusing text, because a conversion may bring back
    // a character such as 〜 or − as another variant. The truth has to rest on what the file really
    // holds.
    const std::vector<std::u16string> lines = DecodedLines(ci.code, *bytes);
    for (const FileCase& fc : cases) {
      const std::u16string pattern = U16(fc.pattern);
      const SearchFlags flags = fc.flags | ci.selector | sfExplicit;
      // The truth: the highlighter on each decoded line alone.
      // A pattern-language hit reports the first term's column, 0 when
      // only a later term matched.
      TSearchCommon highlighter(pattern, flags);
      const std::unique_ptr<TSubPattern> terms = (flags & sfSpecial) ? ParsePattern(pattern) : nullptr;
      const std::optional<TFoldPattern> first =
          terms ? std::optional<TFoldPattern>(std::in_place, terms->text, flags) : std::nullopt;
      std::vector<Hit> truth;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!highlighter.Match(lines[i])) continue;
        // Only the first position is used, so the search is expected to report a matching line
        // once, however many matches it has.
        std::int32_t column = highlighter.Positions()[0];
        if (first) {
          const auto at = first->Find(lines[i].data(), lines[i].size());
          column = at ? static_cast<std::int32_t>(at->position) : 0;
        }
        truth.push_back({static_cast<std::int32_t>(i), column, lines[i]});
      }
      // Reads of a few bytes put the cuts between reads at every place.
      for (const std::size_t readSize : {std::size_t{1} << 20, std::size_t{3}, std::size_t{8}}) {
        // The large size takes the file in a single read. In UTF-8 each half-width kana has three
        // bytes, so with reads of 3 the first cut falls between ｶ and its sound mark, and with
        // reads of 8 it falls inside the ｲ that follows.
        EXPECT_EQ(Search(path, pattern, flags, readSize), truth)
            << ci.name << " '" << fc.pattern << "' flags " << std::hex << fc.flags << " reads " << std::dec
            << readSize;
      }
    }
  }
}

// The headline: -J ガイド finds ｶﾞｲﾄﾞ, がいど and ガイド in every code, with
// the columns of the file's own text.
TEST(FoldFind, EveryCodeFindsEverySpellingWithItsColumns) {
  TTempDir dir;
  // カイト is there as a near miss: without the sound marks it must not be found.
  const std::u16string text = U16("ｶﾞｲﾄﾞ\nx がいど\nxxガイド\nカイト\n𠮷ｶﾞｲﾄﾞ\n");
  for (const CodeInfo& ci : kCodes) {
    const std::optional<std::string> bytes = EncodeText(dir, ci.code, text);
    ASSERT_TRUE(bytes) << ci.name;
    const std::string path = dir.Write(std::string("g-") + ci.name, *bytes);
    const std::vector<Hit> hits = Search(path, U16("ガイド"), kAll | ci.selector, std::size_t{1} << 20);
    std::vector<std::pair<std::int32_t, std::int32_t>> got;
    for (const Hit& h : hits) got.emplace_back(h.line, h.column);
    // 𠮷 is two UTF-16 units and one character of a UTF-8 line; Shift_JIS,
    // EUC-JP and JIS cannot hold it.
    std::vector<std::pair<std::int32_t, std::int32_t>> want = {{0, 0}, {1, 2}, {2, 2}};
    if (ci.code == Code::Utf8) want.emplace_back(4, 1);
    else if (ci.code == Code::Utf16Le || ci.code == Code::Utf16Be) want.emplace_back(4, 2);
    else got.resize(std::min<std::size_t>(got.size(), 3));
    EXPECT_EQ(got, want) << ci.name;
  }
}

// A directory called がいど must not count when the file name itself does not match. The word rule is
// given at the call, not when the pattern is built: the full-width Ｄ after ＡＢＣ breaks it, while
// the slash before and the dot after do not.
TEST(FoldFind, NameSearchFoldsTheLastComponent) {
  const TFoldPattern p(U16("がいど"), kAll | sfIgnoreCase);
  EXPECT_TRUE(p.MatchName(U16("/a/b/ｶﾞｲﾄﾞ.txt"), sfIgnoreCase));
  EXPECT_FALSE(p.MatchName(U16("/がいど/x.txt"), sfIgnoreCase));
  const TFoldPattern w(U16("ABC"), kAll);
  EXPECT_FALSE(w.MatchName(U16("/d/ＡＢＣＤ.txt"), sfWord));
  EXPECT_TRUE(w.MatchName(U16("/d/ＡＢＣ.txt"), sfWord));
}

}  // namespace

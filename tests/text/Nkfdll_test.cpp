// The converter against Debian's nkf over whole code ranges, escape
// switching, broken input and random input. Expected outputs come from
// running nkf now; the tests skip when it is not installed.
#include "text/Nkfdll.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "NkfOracle.h"
#include "text/Charcode.h"

namespace {

#define REQUIRE_NKF() \
  if (!HaveNkf()) GTEST_SKIP() << "nkf is not installed"

struct Code {
  TNkfInput in;
  const char* option;
};
constexpr Code kSjis{TNkfInput::ShiftJIS, "-S"};
constexpr Code kJis{TNkfInput::JIS, "-J"};
constexpr Code kEuc{TNkfInput::EUCJP, "-E"};
constexpr Code kUtf8{TNkfInput::UTF8, "-W8"};
constexpr Code kAllCodes[] = {kSjis, kJis, kEuc, kUtf8};

std::u16string Ours(TNkfInput in, const std::string& s, unsigned* repairs = nullptr) {
  std::u16string out(s.size() * 2 + 16, u'\0');
  TNkfResult r = NkfConvert(in, s.data(), s.size(), out.data(), out.size(), /*stopAtNul=*/false);
  if (r.units > out.size()) {
    out.resize(r.units);
    r = NkfConvert(in, s.data(), s.size(), out.data(), out.size(), false);
  }
  out.resize(r.units);
  if (repairs) *repairs = r.repairs;
  return out;
}

std::string Hex(const std::u16string& s, std::size_t from, std::size_t n) {
  std::string h;
  char buf[8];
  for (std::size_t i = from; i < s.size() && i < from + n; ++i) {
    std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(s[i]));
    h += buf;
  }
  return h;
}

std::string HexBytes(const std::string& s) {
  std::string h;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    h += buf;
  }
  return h;
}

// Compares the whole output and reports the first unit that differs.
void ExpectLikeNkf(const Code& code, const std::string& input, const std::string& label) {
  const auto expected = RunNkf(code.option, input);
  ASSERT_TRUE(expected.has_value()) << "nkf failed for " << label;
  unsigned repairs = 0;
  const std::u16string got = Ours(code.in, input, &repairs);
  EXPECT_EQ(repairs, 0u) << label;
  if (got == *expected) return;
  std::size_t i = 0;
  while (i < got.size() && i < expected->size() && got[i] == (*expected)[i]) ++i;
  const std::size_t from = i < 4 ? 0 : i - 4;
  ADD_FAILURE() << label << " " << code.option << ": first difference at unit " << i << "\n  nkf:  "
                << Hex(*expected, from, 12) << "\n  ours: " << Hex(got, from, 12)
                << (input.size() < 200 ? "\n  input: " + HexBytes(input) : std::string());
}

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

std::string Utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (c >> 18)));
    s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return s;
}

// Every cell of a 94 x 94 set, each as the two bytes f(row, cell) returns.
template <class F>
std::string AllCells(F f, const std::string& sep = "") {
  std::string s;
  for (int r = 0x21; r <= 0x7E; ++r)
    for (int c = 0x21; c <= 0x7E; ++c) s += f(r, c) + sep;
  return s;
}

TEST(NkfRanges, Jis0208InEveryInputCode) {
  REQUIRE_NKF();
  const auto euc = [](int r, int c) { return Bytes({r | 0x80, c | 0x80}); };
  const auto jis = [](int r, int c) { return Bytes({r, c}); };
  // EUC-JP, with and without separators (a pair must not run into the next).
  ExpectLikeNkf(kEuc, AllCells(euc, "\n"), "EUC-JP rows 1-94");
  ExpectLikeNkf(kEuc, AllCells(euc), "EUC-JP rows 1-94, packed");
  // JIS under both kanji designations, back to ASCII and to JIS Roman.
  ExpectLikeNkf(kJis, "\x1b$B" + AllCells(jis) + "\x1b(B", "ESC $ B");
  ExpectLikeNkf(kJis, "\x1b$@" + AllCells(jis) + "\x1b(J", "ESC $ @");
  ExpectLikeNkf(kJis, "\x1b$(B" + AllCells(jis) + "\x1b(B", "ESC $ ( B");
  // Eight-bit bytes inside a JIS kanji run.
  ExpectLikeNkf(kJis, "\x1b$B" + AllCells(euc) + "\x1b(B", "JIS with eight-bit pairs");
}

TEST(NkfRanges, ShiftJisEveryPair) {
  REQUIRE_NKF();
  // Every lead (the kana bytes are single characters) with every trail from
  // 0x40: JIS X 0208, NEC row 13 (0x87), the NEC-selected IBM rows
  // (0xED, 0xEE), the IBM extension (0xFA-0xFC), the user-defined area
  // (0xF0-0xF9) and the unassigned codes around them.
  std::string sep, packed;
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    if (lead >= 0xA0 && lead <= 0xDF) continue;
    for (int trail = 0x40; trail <= 0xFF; ++trail) {
      sep += Bytes({lead, trail, '\n'});
      packed += Bytes({lead, trail});
    }
  }
  ExpectLikeNkf(kSjis, sep, "all Shift_JIS pairs");
  ExpectLikeNkf(kSjis, packed, "all Shift_JIS pairs, packed");
}

TEST(NkfRanges, Jis0212AndJis0213Planes) {
  REQUIRE_NKF();
  const auto euc3 = [](int r, int c) { return Bytes({0x8F, r | 0x80, c | 0x80}); };
  const auto jis = [](int r, int c) { return Bytes({r, c}); };
  ExpectLikeNkf(kEuc, AllCells(euc3, "\n"), "EUC-JP 0x8F");
  ExpectLikeNkf(kJis, "\x1b$(D" + AllCells(jis) + "\x1b(B", "ESC $ ( D");
  ExpectLikeNkf(kJis, "\x1b$(O" + AllCells(jis) + "\x1b$(Q" + AllCells(jis) + "\x1b$(P" + AllCells(jis) + "\x1b(B",
                "ESC $ ( O, Q, P");
}

TEST(NkfRanges, HalfWidthKanaAndVoicedMarks) {
  REQUIRE_NKF();
  // Each kana followed by the voiced mark, the semi-voiced mark and a plain
  // kana, so that every combination and every flush is seen.
  std::string sjis, euc, jis, utf8;
  for (int k = 0xA0; k <= 0xDF; ++k) {
    for (int next : {0xDE, 0xDF, 0xB1, int{'x'}}) {
      sjis += Bytes({k, next});
      euc += Bytes({0x8E, k}) + (next == 'x' ? std::string("x") : Bytes({0x8E, next}));
      jis += Bytes({k & 0x7F, next & 0x7F});
      utf8 += Utf8(0xFF60 + (k - 0xA0)) + (next == 'x' ? std::string("x") : Utf8(0xFF60 + (next - 0xA0)));
    }
  }
  ExpectLikeNkf(kSjis, sjis + "\xb6", "Shift_JIS kana");
  ExpectLikeNkf(kEuc, euc + "\x8e\xb6", "EUC-JP SS2 kana");
  ExpectLikeNkf(kJis, "\x1b(I" + jis + "\x1b(B", "JIS ESC ( I kana");
  ExpectLikeNkf(kJis, "a\x0e" + jis + "\x0f" "b", "JIS SO/SI kana");
  ExpectLikeNkf(kUtf8, utf8 + Utf8(0xFF76), "UTF-8 half-width kana");
}

TEST(NkfRanges, Utf8EveryBmpCodePointAndPlanesAbove) {
  REQUIRE_NKF();
  std::string bmp, above;
  for (char32_t c = 0x80; c <= 0xFFFF; ++c)
    if (c < 0xD800 || c > 0xDFFF) bmp += Utf8(c);
  for (char32_t c = 0x10000; c <= 0x10FFFF; c += 97) above += Utf8(c);
  ExpectLikeNkf(kUtf8, bmp, "UTF-8 BMP");
  ExpectLikeNkf(kUtf8, "\xEF\xBB\xBF" + above + "\xF4\x8F\xBF\xBF", "UTF-8 above the BMP, after a mark");
}

TEST(NkfCases, EscapeSwitching) {
  REQUIRE_NKF();
  const char* cases[] = {
      "a\x1b$B$\"$$\x1b(Bb",          // kanji in and out
      "a\x1b$@$\"\x1b(Jb",            // old kanji set, JIS Roman back
      "\x1b$B$\"\n$$\x1b(B",          // a line end inside kanji mode
      "\x1b$B$\" $$\x1b(B",           // a space inside kanji mode
      "\x1b(I12\x1b(B12",             // kana set
      "\x1b(I12\x1b$B$\"\x1b(B",      // kana straight to kanji
      "\x1b$(D\"C\x22\x43\x1b(B",     // JIS X 0212 incl. the broken bar cell
      "\x1b$(Q$\"\x1b$(P!!\x1b(B",    // JIS X 0213 planes
      "\x1b$(Z$\"",                   // unknown four-byte designation
      "\x1b$Z$\"",                    // unknown three-byte designation
      "\x1b(Zab",                     // unknown one-byte designation
      "\x1b(Hab",                     // JUNET roman
      "\x1b&@\x1b$B$\"\x1b(B",        // announcer
      "\x1b.A\x1bNa\x1bNb",           // ISO-8859-1 through G2
      "a\x1bNbc",                     // single shift without G2
      "a\x1bZb",                      // unknown escape
      "\x1b$B$\"\x7f\x21\x90\x21\x1b(B",  // bytes 0x7F-0x91 in kanji mode
      "\x1b$(D\xa2\xc3\x1b(B",        // eight-bit pair in JIS X 0212 mode
  };
  for (const char* c : cases) ExpectLikeNkf(kJis, c, HexBytes(c));
  // Escapes outside JIS: the phone emoji pages of Shift_JIS, and plain bytes
  // for the other codes.
  const char* sjis[] = {"\x1b$G!\"#\x0f" "a", "\x1b$E!\x1b$Qz{", "\x1b$B$\"", "\x1b$", "a\x1b", "\x1b(B"};
  for (const char* c : sjis) {
    ExpectLikeNkf(kSjis, c, HexBytes(c));
    ExpectLikeNkf(kEuc, c, HexBytes(c));
    ExpectLikeNkf(kUtf8, c, HexBytes(c));
  }
}

TEST(NkfCases, BrokenInput) {
  REQUIRE_NKF();
  struct Case {
    Code code;
    std::string input;
  };
  const Case cases[] = {
      // A double-byte character cut at the end.
      {kSjis, "ab\x82"}, {kSjis, "\x82\xa0\x82"}, {kEuc, "ab\xa4"}, {kEuc, "\x8e"}, {kEuc, "\x8f\xa2"},
      {kJis, "\x1b$B$"}, {kJis, "\x1b$B$\"$"}, {kUtf8, "a\xe3\x81"}, {kUtf8, "\xf0\x9f\x98"}, {kUtf8, "\xc3"},
      // A stray or cut escape.
      {kJis, "\x1b"}, {kJis, "a\x1b$"}, {kJis, "a\x1b$("}, {kJis, "a\x1b("}, {kJis, "\x1b\x1b$B$\""},
      {kSjis, "\x1b"}, {kEuc, "\x1b$B"},
      // Lone trail bytes and bad leads.
      {kSjis, "\x40\xfd\xfe\xff\x80\xa0"}, {kSjis, "\x81\x20\x82\x7f\xa0"}, {kEuc, "\xa1\x41\xa1"},
      {kEuc, "\x8e\xa0\x8e\x41"}, {kEuc, "\x8f\xf5\xa1\x8f\xfe\xfe"}, {kUtf8, "\x80\x41\xbf\xc0\xaf"},
      {kUtf8, "\xed\xa0\x80\xef\xbf\xbe"}, {kUtf8, "\xf5\x80\x80\x80\xc2\x41"}, {kUtf8, "\xe0\x80\x80"},
      {kUtf8, std::string("\xf0\x90\x00\x80", 4)}, {kUtf8, std::string("\xe3\x81\x00x", 4)},
      // NUL and other controls pass through when not stopping at NUL.
      {kSjis, std::string("a\0\x82\0b", 5)}, {kJis, std::string("\x1b$B\0$\"\x1b(B", 9)},
      // MIME encoded words: whole, folded, broken, misaligned.
      {kSjis, "=?ISO-2022-JP?B?GyRCJEgbKEI=?= x"},
      {kSjis, "x =?ISO-2022-JP?B?GyRCJEgbKEI=?=\r\n =?ISO-2022-JP?B?GyRCJEgbKEI=?= y"},
      {kSjis, "=?iso-2022-jp?b?GyRC abc"}, {kSjis, "=?ISO-2022-JP?B?ab?=xyz"}, {kSjis, "=?ISO-2022-JP?B?abc"},
      {kSjis, "=?ISO-2022-JP?Q?=1B$B$H=1B(B?= x"}, {kEuc, "=?EUC-JP?B?pKI=?=\r\tz"}, {kUtf8, "=?UTF-8?Q?=E3=81=82_a?="},
      {kJis, "=?ISO-2022-JP?B?GyRCJEgbKEI=?=\rab"}, {kSjis, "=?SHIFT_JIS?B?gqA=?=  =x"}, {kSjis, "=?X?B?a?="},
      {kEuc, "a=b=?=?UTF-8?"},
  };
  for (const auto& c : cases) ExpectLikeNkf(c.code, c.input, HexBytes(c.input));
}

// Random text built from pieces that matter to the converter: designations,
// MIME words, kana, lead and trail bytes, controls.
std::string RandomText(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {
      "a", "Z", " ", "\t", "\r", "\n", "\r\n", std::string(1, '\0'), "\x7f", "\x1b", "\x0e", "\x0f", "=", "?", "_",
      "=?", "?=", "=?ISO-2022-JP?B?", "=?iso-2022-jp?Q?", "=?EUC-JP?B?", "=?SHIFT_JIS?B?", "=?UTF-8?B?",
      "=?US-ASCII?Q?", "GyRCJEgbKEI=", "GyRC", "=1B$B$H", "=41", "=\r\n", "\r\n ", "\x1b$B", "\x1b$@", "\x1b(B",
      "\x1b(J", "\x1b(I", "\x1b$(D", "\x1b$(Q", "\x1b$(X", "\x1b.A", "\x1bN", "\x1b$G", "$\"", "0!", "\x8e\xb6",
      "\x8e\xde", "\x8f\xa2\xc3", "\xb6\xde", "\x82\xa0", "\xe3\x81\x82", "\xef\xbd\xb6", "\xef\xbe\x9e",
      "\xf0\x9f\x98\x80", "\xed\x40", "\xfa\x55", "\x87\x40",
  };
  std::string s;
  const int n = std::uniform_int_distribution<int>(1, 30)(rng);
  for (int i = 0; i < n; ++i) {
    const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
    if (kind < 5) {
      s += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
    } else if (kind < 8) {
      s.push_back(static_cast<char>(std::uniform_int_distribution<int>(0x80, 0xFF)(rng)));
    } else {
      s.push_back(static_cast<char>(std::uniform_int_distribution<int>(0, 0xFF)(rng)));
    }
  }
  return s;
}

TEST(NkfCases, RandomInput) {
  REQUIRE_NKF();
  std::mt19937 rng(20240611);
  for (const Code& code : kAllCodes) {
    int compared = 0;
    for (int i = 0; i < 150; ++i) {
      const std::string input = RandomText(rng);
      unsigned repairs = 0;
      Ours(code.in, input, &repairs);
      if (repairs) continue;  // nkf reads outside its tables there
      ExpectLikeNkf(code, input, "random #" + std::to_string(i) + ": " + HexBytes(input));
      ++compared;
    }
    EXPECT_GT(compared, 120) << code.option;
  }
}

// Where nkf reads outside its kana tables, writes half a unit or gives up,
// the converter gives a fixed answer and counts the place.
TEST(NkfRepairs, KanaCellsPastTheTableGiveNul) {
  unsigned repairs = 0;
  // In kana mode a byte pair 0xB1 0xE4 reaches the kana table with 0xE4.
  EXPECT_EQ(Ours(TNkfInput::JIS, "\x1b(I\xb1\xe4\x1b(B", &repairs), std::u16string(1, u'\0'));
  EXPECT_EQ(repairs, 1u);
  EXPECT_EQ(Ours(TNkfInput::EUCJP, "\x8e\xe4x", &repairs), std::u16string(u"\0x", 2));
  EXPECT_EQ(repairs, 1u);
  // Control bytes in kana mode read the zeros before the table, like nkf.
  EXPECT_EQ(Ours(TNkfInput::JIS, "\x1b(I1\t2\x1b(B", &repairs), std::u16string(u"\u30a2\0\u30a4", 3));
  EXPECT_EQ(repairs, 0u);
}

TEST(NkfRepairs, SingleShiftAtTheEndWritesNoHalfUnit) {
  unsigned repairs = 0;
  EXPECT_EQ(Ours(TNkfInput::JIS, "a\x1bN", &repairs), u"a\x1b");
  EXPECT_EQ(repairs, 1u);
}

TEST(NkfRepairs, LongWhiteSpaceAfterAnEncodedWordIsKept) {
  // nkf exits past 256 pushed-back bytes; here every blank stays.
  unsigned repairs = 0;
  const std::string input = "=?ISO-2022-JP?B?GyRCJEgbKEI=?=" + std::string(300, ' ') + "x";
  EXPECT_EQ(Ours(TNkfInput::ShiftJIS, input, &repairs), u"\u3068" + std::u16string(300, u' ') + u"x");
  EXPECT_EQ(repairs, 1u);
}

TEST(NkfApi, CapacityStopAtNulAndSession) {
  const std::string text = "\x82\xa0\x82\xa2\x82\xa4";  // three hiragana
  char16_t small[2] = {};
  TNkfResult r = NkfConvert(TNkfInput::ShiftJIS, text.data(), text.size(), small, 2);
  EXPECT_EQ(r.units, 3u);  // the full size, although only two fit
  EXPECT_EQ(small[0], u'\u3042');
  EXPECT_EQ(small[1], u'\u3044');
  EXPECT_EQ(NkfConvert(TNkfInput::ShiftJIS, text.data(), text.size(), nullptr, 0).units, 3u);

  const std::string withNul("ab\0cd", 5);
  std::u16string out;
  EXPECT_EQ(NkfConvert(TNkfInput::EUCJP, withNul.data(), withNul.size(), out), 2u);
  EXPECT_EQ(out, u"ab");
  EXPECT_EQ(NkfConvert(TNkfInput::EUCJP, withNul.data(), withNul.size(), out, false), 5u);

  TNkf session;
  char16_t buf[16] = {};
  EXPECT_EQ(session.ConvertW("ab", 2, buf, 16), 0);  // no input code yet
  EXPECT_FALSE(session.SetOption("-S -x"));
  EXPECT_TRUE(session.SetOption("-E -w16L0"));
  EXPECT_EQ(session.ConvertW("\xa4\xa2z", 3, buf, 16), 2);
  EXPECT_EQ(buf[0], u'\u3042');
  EXPECT_EQ(buf[1], u'z');
  EXPECT_TRUE(session.SetOption("-J -w16L0"));
  EXPECT_EQ(session.ConvertW("\x1b$B$\"\x1b(B", 8, buf, 16), 1);
  EXPECT_EQ(buf[0], u'\u3042');
}

TEST(NkfApi, WholeBufferLineByLineEqualsEachLine) {
  // The kanji shift of the first line must not reach the second.
  const std::string buf = std::string("\x1b$B$\"\r\n$$\x1b(B\rx\0\n\x1b(I1", 20) + "\n";
  std::vector<std::size_t> starts;
  std::u16string out(64, u'\0');
  const std::size_t n = NkfConvertLines(TNkfInput::JIS, buf.data(), buf.size(), out.data(), out.size(), &starts);
  out.resize(n);
  EXPECT_EQ(out, std::u16string(u"\u3042\r\n$$\rx\0\n\u30a2\n", 11));
  EXPECT_EQ(starts, (std::vector<std::size_t>{0, 3, 6, 9}));
  // Capacity too small: nothing beyond it is written, the size still comes back.
  char16_t two[2] = {u'#', u'#'};
  EXPECT_EQ(NkfConvertLines(TNkfInput::JIS, buf.data(), buf.size(), two, 1), 11u);
  EXPECT_EQ(two[1], u'#');
}

TEST(NkfApi, ConcurrentConversionsMatchOneAfterTheOther) {
  std::mt19937 rng(7);
  std::vector<std::string> inputs;
  for (int i = 0; i < 200; ++i) inputs.push_back(RandomText(rng));
  std::vector<std::u16string> serial;
  for (const auto& s : inputs) serial.push_back(Ours(TNkfInput::EUCJP, s));
  std::vector<std::vector<std::u16string>> parallel(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (const auto& s : inputs) parallel[t].push_back(Ours(TNkfInput::EUCJP, s));
    });
  for (auto& th : threads) th.join();
  for (const auto& p : parallel) EXPECT_EQ(p, serial);
}

}  // namespace

namespace {

// Random and truncated input through the detector and the converter with
// exactly sized outputs: under the sanitizer build any read or write out of
// bounds fails here.
TEST(NkfRobustness, RandomAndTruncatedInput) {
  std::mt19937 rng(99);
  std::vector<std::string> inputs;
  for (int i = 0; i < 400; ++i) inputs.push_back(RandomText(rng));
  for (int i = 0; i < 100; ++i) {
    std::string s(std::uniform_int_distribution<int>(0, 64)(rng), '\0');
    for (char& c : s) c = static_cast<char>(rng());
    inputs.push_back(s);
  }
  // Every prefix of text in each code, cut anywhere.
  const std::string whole = "=?ISO-2022-JP?B?GyRCJEgbKEI=?= \x1b$B$\"4A\x1b(I1\x1b(B \x8e\xb6\x8e\xde\x8f\xa2\xc3"
                            "\xa4\xa2\x82\xa0\xe3\x81\x82\xf0\x9f\x98\x80\xef\xbd\xb6\xef\xbe\x9e\x1b$G!\x0f";
  for (std::size_t n = 0; n <= whole.size(); ++n) inputs.push_back(whole.substr(0, n));
  for (const std::string& s : inputs) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
    (void)DetectCharCode(b, s.size(), false);
    (void)DetectCharCode(b, s.size(), true);
    for (const Code& code : kAllCodes) {
      const TNkfResult sized = NkfConvert(code.in, b, s.size(), nullptr, 0, false);
      std::vector<char16_t> exact(sized.units);
      const TNkfResult again = NkfConvert(code.in, b, s.size(), exact.data(), exact.size(), false);
      EXPECT_EQ(again.units, sized.units);
      const std::size_t n = NkfConvertLines(code.in, b, s.size(), nullptr, 0);
      std::vector<char16_t> lines(n);
      EXPECT_EQ(NkfConvertLines(code.in, b, s.size(), lines.data(), lines.size()), n);
    }
  }
}

}  // namespace

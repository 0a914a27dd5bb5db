#include "commonLib/prgcommon.h"

#include <gtest/gtest.h>

#include "TextSamples.h"

#include <string>
#include <vector>

TEST(AnsiCodePage, LeadBytesAndNextCharacter) {
  EXPECT_FALSE(IsDBCSLeadByte(0x80));
  EXPECT_TRUE(IsDBCSLeadByte(0x81));
  EXPECT_TRUE(IsDBCSLeadByte(0x9F));
  EXPECT_FALSE(IsDBCSLeadByte(0xA0));
  EXPECT_FALSE(IsDBCSLeadByte(0xDF));
  EXPECT_TRUE(IsDBCSLeadByte(0xE0));
  EXPECT_TRUE(IsDBCSLeadByte(0xFC));
  EXPECT_FALSE(IsDBCSLeadByte(0xFD));

  const char text[] = "\x82\xa0" "a\xb1\x83";  // あ a ｱ and a lead byte cut off at the end
  const char* end = text + sizeof text - 1;
  const char* p = CharNextA(text, end);
  EXPECT_EQ(p - text, 2);
  p = CharNextA(p, end);
  EXPECT_EQ(p - text, 3);
  p = CharNextA(p, end);
  EXPECT_EQ(p - text, 4);
  p = CharNextA(p, end);
  EXPECT_EQ(p, end);
  EXPECT_EQ(CharNextA(end, end), end);
}

TEST(AnsiCodePage, CharacterStartCountsLeadBytesBack) {
  // 0x95 0x5C is the kanji 表; its trail byte is a backslash.
  const char text[] = "a\x95\x5c\x81\x81x";
  EXPECT_TRUE(IsAnsiCharStart(text + 1, text));
  EXPECT_FALSE(IsAnsiCharStart(text + 2, text));
  EXPECT_TRUE(IsAnsiCharStart(text + 3, text));
  EXPECT_FALSE(IsAnsiCharStart(text + 4, text));
  EXPECT_TRUE(IsAnsiCharStart(text + 5, text));
}

TEST(AnsiCodePage, ConversionsRoundTripAndReportLoss) {
  TConvResult r{};
  const __uxstrW jp = U16("表示テスト①髙");
  const __uxstrA sjis = WideToAnsi(jp, &r);
  EXPECT_EQ(r, TConvResult::Complete);
  EXPECT_EQ(sjis.substr(0, 2), "\x95\x5c");
  EXPECT_EQ(AnsiToWide(sjis, &r), jp);
  EXPECT_EQ(r, TConvResult::Complete);

  WideToAnsi(U16("한국어"), &r);
  EXPECT_EQ(r, TConvResult::Lossy);
  AnsiToWide("\x85\x40", &r);  // unassigned row
  EXPECT_EQ(r, TConvResult::Lossy);

  EXPECT_EQ(WideToUtf8(jp, &r), "表示テスト①髙");
  EXPECT_EQ(Utf8ToWide("\xE3\x81\x82", &r), u"\u3042");
  EXPECT_EQ(r, TConvResult::Complete);
  Utf8ToWide("\xE3\x81", &r);
  EXPECT_EQ(r, TConvResult::Lossy);
}

TEST(CaseMapping, SingleUnits) {
  EXPECT_EQ(CharLowerW(u'A'), u'a');
  EXPECT_EQ(CharLowerW(u'\uFF21'), u'\uFF41');  // full-width A
  EXPECT_EQ(CharLowerW(u'\u0391'), u'\u03B1');  // Greek alpha
  EXPECT_EQ(CharLowerW(u'\u3042'), u'\u3042');
  EXPECT_EQ(CharLowerW(u'\xD83D'), u'\xD83D');  // surrogates untouched
  EXPECT_EQ(CharUpperW(u'z'), u'Z');
  EXPECT_EQ(AsciiLower('Q'), 'q');
  EXPECT_EQ(AsciiLower(0xC4), 0xC4);
}

TEST(NativePaths, RoundTripEveryByteString) {
  const std::string cases[] = {
      "/tmp/plain.txt", "/tmp/\xE6\x97\xA5\xE6\x9C\xAC.txt", "/tmp/\x95\x5c.txt" /* Shift_JIS name */,
      "/tmp/\xC0\xAF" /* overlong */, "/tmp/\xED\xA0\x80" /* encoded surrogate */, "/x/\xF0\x9F\x98\x80",
      "/x/\xE6\x97" /* cut off */, std::string("\xff\xfe\x80", 3)};
  for (const auto& c : cases) EXPECT_EQ(PathToNative(PathFromNative(c)), c);
  EXPECT_EQ(PathFromNative("\xE6\x97\xA5"), u"\u65E5");
  EXPECT_EQ(PathFromNative("\x95\x5c"), u"\xDC95\\");
}

TEST(DecodeUtf8Line, LenientLikeTheLineReader) {
  EXPECT_EQ(DecodeUtf8Line("a\xE3\x81\x82"), u"a\u3042");
  EXPECT_EQ(DecodeUtf8Line("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(DecodeUtf8Line(std::string("ab\0cd", 5)), u"ab");  // a 0 byte ends the line
  EXPECT_EQ(DecodeUtf8Line("x\xE3\x81"), u"x\uFFFD");         // cut off by the line end
  EXPECT_EQ(DecodeUtf8Line("\xC3\x28"), u"\u00E8");           // continuation bytes are not checked
  // Both decoders, into a string and into a buffer, agree byte for byte.
  std::vector<std::string> odd = {"", "\xED\xA0\x80", "\xC0\x80z", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80", "\x80\x80",
                                  "\xE3\x81\x82\xF0\x9F", std::string("\xE3\0\x82", 3), "\x7F\x1B[m\t",
                                  "abcdefgh\xE3\x81\x82ijklmnopq\xE3\x81", "0123456789abcdef\xE6\x97\xA5"};
  // Runs of ASCII, read eight bytes at a time, broken at every place by a
  // NUL, a lead byte or a stray continuation byte.
  for (const char breaker : {'\0', '\xE3', '\x80', '\xF0', '\x7F'})
    for (std::size_t at = 0; at < 20; ++at) {
      std::string b(20, 'a');
      b[at] = breaker;
      odd.push_back(b);
    }
  for (const std::string& b : odd) {
    const __uxstrW slow = DecodeUtf8Line(b, [] { return false; });
    EXPECT_EQ(DecodeUtf8Line(b), slow) << b;
    std::u16string buffer(b.size() + 1, u'#');
    const std::size_t n = DecodeUtf8Units(b, buffer.data());
    ASSERT_LE(n, b.size()) << b;
    EXPECT_EQ(buffer.substr(0, n), slow) << b;
    EXPECT_EQ(buffer[b.size()], u'#') << b;  // nothing written past the room asked for
  }
}

// The block steps of DecodeUtf8Units against the rule spelled out one byte
// at a time: the lead byte alone gives the length, NUL ends the line, a cut
// off sequence gives U+FFFD and ends it.
TEST(DecodeUtf8Units, AgreesWithTheLeadDecidesRule) {
  const auto reference = [](const std::string& b) {
    std::u16string out;
    for (std::size_t i = 0; i < b.size() && b[i] != 0;) {
      const auto c = static_cast<std::uint8_t>(b[i]);
      const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (b.size() - i < n) {
        out += u'\uFFFD';
        break;
      }
      char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
      for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<std::uint8_t>(b[i + k]) & 0x3F);
      i += n;
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        out += cp > 0xFFFF ? u'\uFFFD' : static_cast<char16_t>(cp);
      }
    }
    return out;
  };
  std::vector<std::string> samples = text_samples::Utf8Samples();
  // Long lines: the wide steps run many times in a row before the tail.
  std::string japanese;
  for (int i = 0; i < 40; ++i) japanese += i % 4 ? "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB" : "(open file) ";
  samples.push_back(japanese);
  samples.push_back(std::string(300, 'q'));
  for (const std::string& b : samples) {
    // Exactly the room promised, for the address sanitizer to see.
    const std::vector<char> in(b.begin(), b.end());
    std::vector<char16_t> out(b.size());
    const std::size_t n = DecodeUtf8Units(std::string_view(in.data(), in.size()), out.data());
    ASSERT_EQ(std::u16string(out.data(), n), reference(b)) << ::testing::PrintToString(b);
  }
}

// AppendPrintable's runs of sixteen units against the unit-by-unit rule:
// printable ASCII and the tab as they are, other controls as \xNN, a
// surrogate pair as four bytes, an unpaired surrogate as U+FFFD.
TEST(AppendPrintable, AgreesWithTheUnitByUnitRule) {
  const auto reference = [](std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
      char32_t c = text[i++];
      if (c < 0x20 && c != u'\t') {
        static const char kHex[] = "0123456789ABCDEF";
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
        continue;
      }
      if (c == 0x7F) {
        out += "\\x7F";
        continue;
      }
      if (c >= 0xD800 && c <= 0xDFFF) {
        const bool paired = c <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF;
        c = paired ? 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00) : 0xFFFD;
      }
      AppendUtf8(out, c);
    }
    return out;
  };
  std::vector<std::u16string> samples = text_samples::Utf16Samples();
  std::u16string japanese;
  for (int i = 0; i < 40; ++i) japanese += i % 4 ? u"\u30D5\u30A1\u30A4\u30EB\u65E5" : u"(open file) ";
  samples.push_back(japanese);
  samples.push_back(std::u16string(300, u'q'));
  samples.push_back(std::u16string(300, u'\u30D5'));
  for (const std::u16string& text : samples) {
    // Appended behind what is there, which stays.
    std::string out = "before:";
    const std::vector<char16_t> exact(text.begin(), text.end());
    AppendPrintable(out, std::u16string_view(exact.data(), exact.size()));
    ASSERT_EQ(out, "before:" + reference(text)) << ::testing::PrintToString(text);
  }
}

// A character cut by a piece boundary comes out whole; a stop cuts the text
// short at a piece boundary.
TEST(AnsiToWide, ALongLineConvertsInPiecesAndStops) {
  std::string line = "a";
  while (line.size() < (3u << 20)) line += "\x82\xA0";  // あ, the first one odd-aligned
  const __uxstrW whole = AnsiToWide(line);
  ASSERT_EQ(whole.size(), 1 + (line.size() - 1) / 2);
  int asked = 0;
  EXPECT_EQ(AnsiToWide(line, [&] { return ++asked < 0; }), whole);
  EXPECT_EQ(asked, 3);  // between the four pieces of 3 MB and a byte
  const __uxstrW cut = AnsiToWide(line, [] { return true; });
  EXPECT_EQ(cut.size(), static_cast<std::size_t>(1 + ((1 << 20) - 1) / 2));
  EXPECT_EQ(cut, whole.substr(0, cut.size()));
}

TEST(DecodeUtf8Line, ALongLineStopsBetweenMegabytes) {
  std::string line;
  for (int i = 0; i < 3 << 20; i += 3) line += "\xE3\x81\x82";
  int asked = 0;
  const __uxstrW whole = DecodeUtf8Line(line, [&] { return ++asked < 0; });
  EXPECT_EQ(whole, DecodeUtf8Line(line));
  EXPECT_EQ(whole.size(), static_cast<std::size_t>(1 << 20));
  EXPECT_EQ(asked, 2);
  // Stopped at the first look: one megabyte decoded, whole characters only.
  const __uxstrW cut = DecodeUtf8Line(line, [] { return true; });
  EXPECT_EQ(cut.size(), static_cast<std::size_t>((1 << 20) / 3 + 1));
  EXPECT_EQ(cut, whole.substr(0, cut.size()));
  // A short line never asks.
  EXPECT_EQ(DecodeUtf8Line("abc", [&] { return ++asked < 0; }), u"abc");
  EXPECT_EQ(asked, 2);
}

// The code point walk and UTF-8 writer agree with the converter's UTF-8,
// surrogates whole, alone or out of order included.
TEST(AppendUtf8, AgreesWithTheConverter) {
  const std::u16string cases[] = {
      u"abc", u"\u00E9\u6B63\uFF21", u"\U0001F600x", std::u16string(1, 0xD83D) + u"x",
      std::u16string(1, 0xDE00) + u"y", std::u16string{0xDE00, 0xD83D}, std::u16string(1, 0xD83D)};
  for (const auto& text : cases) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) AppendUtf8(out, NextCodePoint(text, i));
    EXPECT_EQ(out, WideToUtf8(text)) << text.size();
  }
}

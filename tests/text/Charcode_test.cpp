#include "text/Charcode.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

TEST(CharCodeName, DisplayNames) {
  const std::pair<TCharCodeId, const char16_t*> cases[] = {
      {ccBinary, u"Binary"}, {ccDefault, u"SJIS"},     {ccShiftJIS, u"SJIS"}, {ccASCII, u"SJIS"},
      {ccUTF16LE, u"UTF16LE"}, {ccUTF16BE, u"UTF16BE"}, {ccJIS, u"JIS"},      {ccEUCJP, u"EUC-JP"},
      {ccUTF8, u"UTF8"},     {1252, u"Unknown"},        {-1, u"Unknown"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(CharCodeName(id), name) << id;
}

TEST(CheckBOM, Marks) {
  struct Case {
    std::string bytes;
    TCharCodeId code;  // 0: no mark
    std::size_t skip;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"\xFF", 0, 0},
      {"\xEF\xBB", 0, 0},
      {"\xEF\xBB\xBF", ccUTF8, 3},
      {"\xEF\xBB\xBF" "a", ccUTF8, 3},
      {"\xFF\xFE", ccUTF16LE, 2},
      {std::string("\xFF\xFE\x00\x00", 4), ccUTF16LE, 2},
      {"\xFE\xFF", ccUTF16BE, 2},
      {"ab", 0, 0},
  };
  for (const auto& c : cases) {
    auto bom = CheckBOM(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    if (c.code == 0) {
      EXPECT_FALSE(bom.has_value()) << c.bytes.size();
    } else {
      ASSERT_TRUE(bom.has_value());
      EXPECT_EQ(bom->code, c.code);
      EXPECT_EQ(bom->skip, c.skip);
    }
  }
}

// ---------------------------------------------------------------------------

#include <fcntl.h>
#include <unistd.h>

#include "TextTestUtil.h"

namespace {

std::string Bin(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TCharCodeId Detect(const std::string& s, bool more = false) {
  return DetectCharCode(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), more);
}

TEST(DetectCharCode, Classification) {
  struct Case {
    std::string sample;
    TCharCodeId expected;
    const char* why;
  };
  const Case cases[] = {
      {"", ccBinary, "empty sample"},
      {"plain text\r\n", ccASCII, "7-bit"},
      {"a\x1b$B$\"\x1b(Bb", ccJIS, "one kanji designation"},
      {"a\x1b$(Qb", ccJIS, "four-byte designation"},
      {"a\x1b&@b", ccJIS, "announcer"},
      {"a\x1b(Ib", ccJIS, "kana designation"},
      {"a\x1b$Zb", ccASCII, "other escapes are ordinary bytes"},
      {"ab\x1b$", ccASCII, "a designation cut by the sample's end"},
      {Bin({0, 'A', 0, 'B', 0, '\r', 0, '\n'}), ccUTF16BE, "UTF-16BE of printable ASCII"},
      {Bin({0, 'A', 0, 0xE9}), ccBinary, "UTF-16BE with a non-ASCII unit"},
      {Bin({0, 'A', 0, 5}), ccBinary, "UTF-16BE with control 5"},
      {Bin({'A', 0, 'B', 0}), ccUTF16LE, "UTF-16LE of printable ASCII"},
      {Bin({'A', 0, 0xE9, 0}), ccBinary, "UTF-16LE with a non-ASCII unit"},
      {Bin({0, 'A', 'B'}), ccShiftJIS, "odd length is never UTF-16"},
      {"a\x01" "bcdefgh", ccBinary, "byte 1 at the first non-7-bit position"},
      {std::string("\x82\xa0\x82\xa2\0xxxxx", 10), ccBinary, "0 inside valid Shift_JIS"},
      {"\x82\xa0\x7f\x82\xa2xxxx", ccBinary, "0x7F after the first non-7-bit byte"},
      {"\x82\xa0\x82\xa2\xffxxxxx", ccBinary, "0xFF"},
      {std::string("\xc3\xa9x?\0xxx", 8), ccShiftJIS, "a 0 among the last four bytes is not seen"},
      {"a\x01" "b", ccShiftJIS, "four bytes or fewer skip the UTF-8 pass"},
      {"\x82\xa0\x82\xa2\x82\xa4", ccShiftJIS, "Shift_JIS hiragana"},
      {"\xa4\xa2\xa4\xa4\xa4\xa6", ccShiftJIS, "EUC hiragana read as kana scores more as Shift_JIS"},
      {"\xe3\xe3\xe6\xc3x", ccEUCJP, "EUC-JP wins outright"},
      {"\xe3\x81\x82\xe3\x81\x84\xe3\x81\x86xxxx", ccUTF8, "UTF-8 hiragana"},
      {"\xc3\xa9xxxx", ccShiftJIS, "equal Shift_JIS and UTF-8 scores go to Shift_JIS"},
      {"\xe3\xa4\x8e\xa2\xa2\xe3", ccUTF8, "equal UTF-8 and EUC-JP above Shift_JIS go to UTF-8"},
      {"\x82\xa0\x82", ccUTF8, "a Shift_JIS lead as the file's last byte rules Shift_JIS out"},
      {"\x80\x41xxxx", ccBinary, "every code ruled out"},
      {"\x80\x41", ccUTF8, "ruled out as Shift_JIS and EUC-JP, UTF-8 not examined"},
  };
  for (const auto& c : cases) EXPECT_EQ(Detect(c.sample), c.expected) << c.why;
}

TEST(DetectCharCode, CharacterCutByTheSampleRulesNothingOut) {
  struct Case {
    std::string sample;
    TCharCodeId fileEnds, fileGoesOn;
  };
  const Case cases[] = {
      {"\x82\xa0\x82", ccUTF8, ccShiftJIS},
      {"\x82\xb1\xa4\xe6\xa0\xe6", ccBinary, ccShiftJIS},
      {"\xe3\xa4\xe3\xa5\x8f", ccBinary, ccEUCJP},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Detect(c.sample, false), c.fileEnds);
    EXPECT_EQ(Detect(c.sample, true), c.fileGoesOn);
  }
}

class TFd {
 public:
  explicit TFd(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~TFd() {
    if (m_fd >= 0) close(m_fd);
  }
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

TEST(TCharCode, SampleSizeRule) {
  EXPECT_EQ(TCharCode(0).SampleSize(), 1000);
  EXPECT_EQ(TCharCode(-5).SampleSize(), 1000);
  EXPECT_EQ(TCharCode(1).SampleSize(), 1);
  EXPECT_EQ(TCharCode(kDefaultNumCharsDetection).SampleSize(), 1000000);
  EXPECT_EQ(DetectionSampleSize(0), 1000);
}

TEST(TCharCode, DetectReadsTheSampleAndSeeksBack) {
  TTempDir dir;
  const std::string path = dir.Write("e.txt", "xy\xa4\xa2\xa4\xa4\xb4\xc1\xbb\xfa");
  TFd fd(path);
  ASSERT_GE(fd.Get(), 0);
  TCharCodeStreamFD stream(fd.Get());
  ASSERT_EQ(stream.Seek(2, SEEK_SET), 2);
  TCharCode detector(1000);
  detector.SetCode(0);
  EXPECT_EQ(detector.Detect(u"e.txt", stream), ccEUCJP);
  EXPECT_EQ(detector.GetCode(), ccEUCJP);
  EXPECT_EQ(stream.Tell(), 2);

  const std::string empty = dir.Write("empty.txt", "");
  TFd efd(empty);
  TCharCodeStreamFD estream(efd.Get());
  EXPECT_EQ(detector.Detect(nullptr, estream), ccBinary);
  TCharCodeStreamFD bad(-1);
  EXPECT_EQ(detector.Detect(nullptr, bad), ccBinary);
}

TEST(TCharCode, ShiftJisFileLongerThanTheSampleWithALeadAtItsEnd) {
  // One ASCII byte, then two-byte hiragana: byte 999,999 is a lead byte.
  std::string text = "a";
  while (text.size() < 2000000) text += "\x82\xa0";
  ASSERT_EQ(static_cast<unsigned char>(text[999999]), 0x82);
  TTempDir dir;
  TFd fd(dir.Write("long.txt", text));
  TCharCodeStreamFD stream(fd.Get());
  TCharCode detector(kDefaultNumCharsDetection);
  detector.SetCode(0);
  EXPECT_EQ(detector.Detect(nullptr, stream), ccShiftJIS);

  // The same bytes as a whole file that really ends on the lead byte.
  TFd cut(dir.Write("cut.txt", text.substr(0, 1000000)));
  TCharCodeStreamFD cutStream(cut.Get());
  EXPECT_NE(detector.Detect(nullptr, cutStream), ccShiftJIS);
}

TEST(TCharCode, ConvertGoesThroughTheConverterForFourCodes) {
  TCharCode detector(1000);
  char16_t out[8] = {};
  int len = 2;
  EXPECT_EQ(detector.Convert(ccShiftJIS, ccUTF16LE, "\x82\xa0", len, out, 8), 1);
  EXPECT_EQ(out[0], u'\u3042');
  len = 8;
  EXPECT_EQ(detector.Convert(ccJIS, ccUTF16LE, "\x1b$B$\"\x1b(B", len, out, 8), 1);
  EXPECT_EQ(out[0], u'\u3042');
  len = 2;
  EXPECT_EQ(detector.Convert(ccEUCJP, 0, "\xa4\xa2", len, out, 8), 1);
  len = 2;  // only the stated length is converted, not what follows it
  EXPECT_EQ(detector.Convert(ccEUCJP, 0, "\xa4\xa2\xa4\xa4", len, out, 8), 1);
  EXPECT_EQ(out[0], u'\u3042');
  len = 3;
  EXPECT_EQ(detector.Convert(ccUTF8, 0, "\xe3\x81\x82", len, out, 8), 1);
  EXPECT_EQ(out[0], u'\u3042');
  len = 2;
  EXPECT_EQ(detector.Convert(ccUTF16LE, 0, "a\0", len, out, 8), -1);
  EXPECT_EQ(detector.Convert(ccDefault, 0, "ab", len, out, 8), -1);
  len = 4;
  EXPECT_EQ(detector.Convert(ccEUCJP, 0, "abcd", len, out, 2), -1) << "does not fit";
  TCharCodeBase base;
  EXPECT_FALSE(base.IsAvailable());
  EXPECT_EQ(base.GetCode(), ccBinary);
  EXPECT_EQ(base.Convert(ccEUCJP, 0, "ab", len, out, 8), 0);
}

// A detector that answers a fixed code and counts its calls.
class TFixedDetector : public TCharCodeBase {
 public:
  TFixedDetector(TCharCodeId current, TCharCodeId detected) : m_current(current), m_detected(detected) {}
  TCharCodeId GetCode() override { return m_current; }
  TCharCodeId Detect(const char16_t*, TCharCodeStreamBase& s) override {
    ++detects;
    position = s.Tell();
    return m_detected;
  }
  int detects = 0;
  std::int64_t position = -1;

 private:
  TCharCodeId m_current, m_detected;
};

TEST(ResolveCharCode, MarksForcedCodesAndDetection) {
  struct Case {
    std::string bytes;
    TCharCodeId forced;
    bool attach;
    TCharCodeId current, detected;  // the attached detector's answers
    TCharCodeId code;
    bool wide;
    std::uint16_t bom;
    std::int64_t position;
    int detects;
  };
  const Case cases[] = {
      {"\xef\xbb\xbfxyz", 0, false, 0, 0, ccUTF8, false, kBomUTF8, 3, 0},
      {"\xef\xbb\xbfxyz", ccEUCJP, true, ccEUCJP, 0, ccUTF8, false, kBomUTF8, 3, 0},  // the mark wins
      {"\xff\xfe\0\0", 0, true, 0, ccEUCJP, 0, true, kBomUTF16LE, 2, 0},
      {"\xfe\xff\0a", 0, false, 0, 0, ccUTF16BE, true, kBomUTF16BE, 2, 0},
      {"a\0b\0", ccUTF16LE, false, 0, 0, 0, true, kBomUTF16LE, 0, 0},  // forced, read from byte 0
      {"\0a\0b", ccUTF16BE, false, 0, 0, ccUTF16BE, true, kBomUTF16BE, 0, 0},
      {"abc", ccUTF8, false, 0, 0, ccUTF8, false, kBomUTF8, 0, 0},
      {"abc", ccASCII, false, 0, 0, ccASCII, false, kBomASCII, 0, 0},
      {"abc", 0, false, 0, 0, ccDefault, false, kBomNone, 0, 0},
      {"abc", ccJIS, false, 0, 0, ccJIS, false, kBomNone, 0, 0},
      {"abc", 0, true, 0, ccEUCJP, ccEUCJP, false, kBomNone, 0, 1},
      {"abc", 0, true, 0, ccBinary, ccBinary, false, kBomNone, 0, 1},
      {"abc", 0, true, 0, ccUTF16LE, 0, true, kBomNone, 0, 1},
      {"abc", 0, true, 0, ccUTF16BE, ccUTF16BE, true, kBomNone, 0, 1},
      {"abc", ccEUCJP, true, ccEUCJP, ccUTF8, ccEUCJP, false, kBomNone, 0, 0},  // forced: no detection
      {"a", 0, false, 0, 0, ccDefault, false, kBomNone, 0, 0},                 // too short for a mark
      {"", 0, true, 0, ccBinary, ccBinary, false, kBomNone, 0, 1},
  };
  TTempDir dir;
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(i);
    TFd fd(dir.Write("f" + std::to_string(i++), c.bytes));
    TCharCodeStreamFD stream(fd.Get());
    TFixedDetector det(c.current, c.detected);
    const TCodeResolution r = ResolveCharCode(stream, c.forced, c.attach ? &det : nullptr);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.wide, c.wide);
    EXPECT_EQ(r.bom, c.bom);
    EXPECT_EQ(stream.Tell(), c.position);
    EXPECT_EQ(det.detects, c.detects);
    if (c.detects) {
      EXPECT_EQ(det.position, 0);
    }
  }
}

TEST(ResolveCharCode, GeneralReaderNeverReadsBinaryAndConvertsDetectedCodes) {
  TTempDir dir;
  struct Case {
    TCharCodeId detected;
    TCharCodeId code;
    bool convert;
  };
  const Case cases[] = {
      {ccBinary, ccDefault, false}, {ccASCII, ccASCII, false}, {ccShiftJIS, ccShiftJIS, true},
      {ccEUCJP, ccEUCJP, true},     {ccJIS, ccJIS, true},      {ccUTF8, ccUTF8, true},
      {ccUTF16LE, 0, false},
  };
  for (const auto& c : cases) {
    TFd fd(dir.Write("g", "abc"));
    TCharCodeStreamFD stream(fd.Get());
    TFixedDetector det(0, c.detected);
    const TCodeResolution r = ResolveCharCode(stream, 0, &det, TResolveFor::GeneralReader);
    EXPECT_EQ(r.code, c.code) << c.detected;
    EXPECT_EQ(r.convert, c.convert) << c.detected;
  }
}

}  // namespace

// A lead byte just before a block boundary of the vector passes, with a
// trail that is good only as a trail (0x80) or bad even as one (space),
// at every offset: the pair must be judged as the walk judges it.
TEST(DetectCharCode, PairsAcrossVectorBlocksAgreeWithTheExactWalk) {
  for (const char* pair : {"\x88\x80", "\x88\x20", "\xE0\xA0", "\x9F\xFD", "\x88\x88"}) {
    for (std::size_t k = 0; k < 200; ++k) {
      std::string sample = k % 2 ? "\xB1" : "";  // one kana shifts the pairs to odd offsets
      while (sample.size() < k) sample += "\x83\x74";
      sample += pair;
      while (sample.size() < 300) sample += "\x90\xB3";
      const auto* b = reinterpret_cast<const std::uint8_t*>(sample.data());
      for (bool more : {false, true})
        ASSERT_EQ(DetectCharCode(b, sample.size(), more), DetectCharCodeExact(b, sample.size(), more))
            << "offset " << k << " more " << more;
    }
  }
}

// The same for UTF-8: a lead byte cut from its trail at every offset.
TEST(DetectCharCode, Utf8LeadsAcrossVectorBlocksAgreeWithTheExactWalk) {
  for (const char* piece : {"\xC3", "\xE3\x81", "\xE3", "\xC3\xA9"}) {
    for (std::size_t k = 0; k < 200; ++k) {
      // The ideographic space rules Shift_JIS out, so UTF-8 decides alone.
      std::string sample = std::string(k % 3, 'a') + "\xE3\x80\x80";
      while (sample.size() < k) sample += "\xE6\xAD\xA3";
      sample += piece;
      // Short endings put the piece where the vector passes give over to
      // the byte walk.
      for (const char* end : {"", "b", "bb", "\xE6\xAD\xA3", "\xE6\xAD\xA3\xE6\xAD\xA3" "bbb", "\xE6\xAD\xA3" "bbbbbbbbbbbbbb"}) {
        const std::string full = sample + end;
        const auto* b = reinterpret_cast<const std::uint8_t*>(full.data());
        ASSERT_EQ(DetectCharCode(b, full.size(), false), DetectCharCodeExact(b, full.size(), false))
            << "offset " << k << " piece " << testing::PrintToString(std::string(piece)) << " end " << end;
      }
    }
  }
}

// EUC-JP text long enough for the 64-byte blocks: whole characters (two-byte,
// single-shift kana, three-byte), with one odd piece anywhere, often where a
// block ends, and the sample's end cutting a character or not.
TEST(DetectCharCode, EucJpBlocksAgreeWithTheExactWalk) {
  std::mt19937 rng(29);
  const std::vector<std::string> eucOnly = {"plain ascii text ", "\xC0\xB5\xB5\xAC", "\xA4\xA2\xA4\xA4",
                                            "\xB8\xBD", "\x8E\xB1", "\x8F\xA2\xAF", "\xA1\xA1", "\r\n"};
  const std::vector<std::string> odd = {"\xA4", "\x80", "\xA0", "\x8E", "\x8F\xA2", "\xE3\x80\x80", "a",
                                        "\x83\x74", "\xFF", std::string("\0", 1)};
  int euc = 0;
  for (int round = 0; round < 20000; ++round) {
    // Row 94 rules Shift_JIS and UTF-8 out, so the EUC-JP pass decides alone.
    std::string sample = round % 5 ? "\xFE\xFE" : "";
    const bool pairsOnly = round % 3 == 0;  // no single-shift: every block is a fast one
    for (int k = static_cast<int>(rng() % 200); k > 0; --k) {
      const std::string& p = eucOnly[rng() % (pairsOnly ? 4 : eucOnly.size())];
      sample += p;
    }
    if (!sample.empty() && rng() % 2) {
      const std::size_t at = rng() % 2 ? rng() % sample.size() : std::min(sample.size(), std::size_t{64} * (rng() % 8) + rng() % 3);
      sample.insert(at, odd[rng() % odd.size()]);
    }
    if (rng() % 4 == 0 && !sample.empty()) sample.pop_back();
    const auto* b = reinterpret_cast<const std::uint8_t*>(sample.data());
    for (bool more : {false, true}) {
      const TCharCodeId code = DetectCharCodeExact(b, sample.size(), more);
      ASSERT_EQ(DetectCharCode(b, sample.size(), more), code) << "round " << round << " more " << more;
      euc += code == ccEUCJP;
    }
  }
  EXPECT_GT(euc, 5000);  // the samples must mostly be EUC-JP for the blocks to be put to the test
}

// Seven-bit text with escapes: designations, escapes that designate nothing
// (also cut by the end), and now and then a byte that is not 7-bit text.
TEST(DetectCharCode, EscapedTextAgreesWithTheExactWalk) {
  std::mt19937 rng(41);
  const std::vector<std::string> pieces = {"\x1B$B", "\x1B(B", "\x1B(J", "\x1B$(D", "\x1B&@", "\x1B", "\x1Bx",
                                           "\x1B$",  "$B@5",   "0!",     "text ",   "\r\n",   "\x1B(I"};
  const std::vector<std::string> odd = {std::string("\0", 1), "\x01", "\x02", "\x7F", "\x80", "\xA4\xA2", "\xFF"};
  int jis = 0, ascii = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string sample = round % 7 ? "\x1B" : "ab\x1B";
    for (int k = static_cast<int>(rng() % 60); k > 0; --k) sample += pieces[rng() % pieces.size()];
    if (rng() % 4 == 0) sample.insert(rng() % sample.size(), odd[rng() % odd.size()]);
    const auto* b = reinterpret_cast<const std::uint8_t*>(sample.data());
    for (bool more : {false, true}) {
      const TCharCodeId code = DetectCharCodeExact(b, sample.size(), more);
      ASSERT_EQ(DetectCharCode(b, sample.size(), more), code) << "round " << round << " more " << more;
      jis += code == ccJIS;
      ascii += code == ccASCII;
    }
  }
  EXPECT_GT(jis, 5000);
  EXPECT_GT(ascii, 50);
}

// The one-pass answer for files that can only be UTF-8 or binary: a binary
// byte or a broken character at every offset, across the vector blocks and
// into the last four bytes (where only the broken character may count).
TEST(DetectUtf8OrBinary, OddByteAtEveryOffsetAgreesWithTheExactWalk) {
  const std::vector<std::string> pieces = {std::string("\0", 1), "\x01", "\x02", "\x7F", "\xFF",
                                           "\x80", "\xC3", "\xE3\x81", "\x03",
                                           // leads that never stand, and the edges of those that do
                                           "\xC0\x80", "\xC1\xBF", "\xC2\x80", "\xF5\x80\x80\x80",
                                           "\xFE", "\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80", "\xE0\x80\x80",
                                           "\xED\xA0\x80", "\xBF", "\xDF\xBF", "\x7E"};
  int utf8 = 0, binary = 0;
  for (const std::string& piece : pieces) {
    for (std::size_t k = 0; k < 150; ++k) {
      std::string sample = std::string(k % 5, 'a') + "\xE3\x80\x80";  // rules Shift_JIS and EUC-JP out
      while (sample.size() < k) sample += k % 2 ? "\xE6\xAD\xA3" : "ab";
      sample += piece;
      for (const char* end : {"", "b", "bbb", "bbbb", "\xE6\xAD\xA3" "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}) {
        const std::string full = sample + end;
        const auto* b = reinterpret_cast<const std::uint8_t*>(full.data());
        if (!DetectsOnlyUtf8OrBinary(b, full.size())) continue;
        const TCharCodeId code = DetectCharCodeExact(b, full.size(), false);
        ASSERT_EQ(DetectUtf8OrBinary(b, full.size()), code)
            << "offset " << k << " piece " << testing::PrintToString(piece) << " end " << end;
        ++(code == ccUTF8 ? utf8 : binary);
      }
    }
  }
  // Both answers must have been put to the test.
  EXPECT_GT(utf8, 500);
  EXPECT_GT(binary, 2000);
  std::string clean = "\xE3\x80\x80";
  while (clean.size() < 5000) clean += "\xE6\xAD\xA3 text ";
  const auto* b = reinterpret_cast<const std::uint8_t*>(clean.data());
  ASSERT_TRUE(DetectsOnlyUtf8OrBinary(b, clean.size()));
  EXPECT_EQ(DetectUtf8OrBinary(b, clean.size()), ccUTF8);
}

// The quick "UTF-8 or binary" answer looks only at a prefix: text that keeps
// Shift_JIS or EUC-JP alive past it goes to the detection proper.
TEST(DetectsOnlyUtf8OrBinary, DecidesFromAPrefixOnlyWhenItCan) {
  std::string alive;  // 正 over and over is also valid Shift_JIS and EUC-JP
  while (alive.size() < 9000) alive += "\xE6\xAD\xA3";
  const std::string ruledOut = "\xE3\x80\x80" + alive;  // the ideographic space kills both at once
  const std::string lateOut = alive + "\xE3\x80\x80";
  struct Case {
    const std::string* text;
    bool quick;
  };
  for (const Case& c : {Case{&alive, false}, Case{&ruledOut, true}, Case{&lateOut, false}}) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(c.text->data());
    EXPECT_EQ(DetectsOnlyUtf8OrBinary(b, c.text->size()), c.quick) << c.text->size();
    if (c.quick) {
      EXPECT_EQ(DetectCharCodeExact(b, c.text->size(), false), ccUTF8);
    }
  }
}

// The fast classification takes shortcuts only where the byte-by-byte walk
// must come to the same answer: random samples built from pieces of every
// code, plus the bytes that rule codes out, must agree everywhere.
TEST(DetectCharCode, FastPathAgreesWithTheExactWalk) {
  std::mt19937 rng(17);
  const std::vector<std::string> pieces = {
      "plain ascii text ", "\xE6\xAD\xA3\xE8\xA6\x8F", "\xE3\x83\x95\xE3\x82\xA1", "\xC3\xA9", "\xF0\x9F\x98\x80",
      "\x90\xB3\x8B\x4B", "\x83\x74\x83\x40", "\xB1\xB2", "\xC0\xB5\xB5\xAC", "\x8E\xB1", "\x8F\xA2\xAF",
      "\x1B$B", "\x1B(B", std::string("\0", 1), "\x01", "\x7F", "\xFF", "\x80", "\xA0", "\xFD", "\r\n", "\xE3\x81"};
  // Long runs of one code's whole characters reach the 32-byte scans, where
  // a single odd byte far in decides.
  const std::vector<std::string> utf8Only = {"plain ascii text ", "\xE6\xAD\xA3\xE8\xA6\x8F",
                                             "\xE3\x83\x95\xE3\x82\xA1", "\xC3\xA9", "\xF0\x9F\x98\x80"};
  // Shift_JIS with leads whose trails are themselves in the lead range.
  const std::vector<std::string> sjisOnly = {"plain ascii text ", "\x90\xB3\x8B\x4B", "\x83\x74\x83\x40",
                                             "\xB1\xB2", "\x88\x9F\x88\x9F", "\xE0\xE0\x81\x81",
                                             "\xEA\xA0", "\x81\x5C"};
  int narrowed = 0;  // samples the quick answer applied to
  for (int round = 0; round < 40000; ++round) {
    std::string sample;
    const bool whole = round % 4 == 0;
    for (int k = static_cast<int>(rng() % (whole ? 120 : 40)); k > 0; --k) {
      const auto& set = round % 8 == 0 ? utf8Only : sjisOnly;
      const std::string& p = whole ? set[rng() % set.size()] : pieces[rng() % pieces.size()];
      sample += rng() % 3 || whole ? p : p.substr(0, rng() % (p.size() + 1));
    }
    if (whole && !sample.empty() && rng() % 2) {
      const std::string& odd = pieces[rng() % pieces.size()];  // one stray piece somewhere
      sample.insert(rng() % sample.size(), odd.substr(0, rng() % (odd.size() + 1)));
    }
    if (sample.size() > 40 && rng() % 2) sample.insert(0, std::string(40, 'x'));  // long 7-bit prefix
    const auto* b = reinterpret_cast<const std::uint8_t*>(sample.data());
    for (bool more : {false, true})
      ASSERT_EQ(DetectCharCode(b, sample.size(), more), DetectCharCodeExact(b, sample.size(), more))
          << "round " << round << " more " << more;
    if (DetectsOnlyUtf8OrBinary(b, sample.size())) {
      const TCharCodeId code = DetectCharCodeExact(b, sample.size(), false);
      ASSERT_TRUE(code == ccUTF8 || code == ccBinary) << "round " << round << " code " << code;
      ASSERT_EQ(DetectUtf8OrBinary(b, sample.size()), code) << "round " << round;
      ++narrowed;
    }
  }
  EXPECT_GT(narrowed, 1000);  // the quick answer must have been put to the test
}

// The plain UTF-8 test (and its classifying form, which also tells whether
// a byte 0-2 or 127 stands anywhere) against a byte-by-byte reading of its
// rule, over whole characters with one odd piece put anywhere (incomplete
// endings, overlong forms, four-byte characters, stray trails) and now and
// then a binary byte.
namespace {

// The plain rule read byte by byte: whole one- to three-byte characters, no
// overlong form, nothing from F0 up.
bool PlainReference(const std::string& s) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
  for (std::size_t j = 0; j < s.size();) {
    const std::uint8_t c = b[j];
    std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : 0;
    if (len == 0 || j + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((b[j + k] & 0xC0) != 0x80) return false;
    if (c == 0xE0 && b[j + 1] < 0xA0) return false;
    j += len;
  }
  return true;
}

// Both checks on s against the reference; the message names what failed.
testing::AssertionResult PlainAgrees(const std::string& s) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
  const bool plain = PlainReference(s);
  const bool hasBinary = std::any_of(s.begin(), s.end(), [](char c) { return c == 0 || c == 1 || c == 2 || c == 127; });
  const TPlainUtf8 want = !plain ? TPlainUtf8::No : hasBinary ? TPlainUtf8::WithBinaryBytes : TPlainUtf8::Yes;
  if (IsPlainUtf8(b, s.size()) != plain)
    return testing::AssertionFailure() << "IsPlainUtf8 != " << plain << " on " << testing::PrintToString(s);
  if (ClassifyPlainUtf8(b, s.size()) != want)
    return testing::AssertionFailure() << "ClassifyPlainUtf8 != " << static_cast<int>(want) << " on "
                                       << testing::PrintToString(s);
  return testing::AssertionSuccess();
}

}  // namespace

TEST(IsPlainUtf8, AgreesWithAByteByByteReading) {
  const std::vector<std::string> whole = {"abc ", "\xE6\xAD\xA3", "\xE3\x83\x95", "\xC3\xA9", "\xE0\xA0\x80", "\r\n"};
  const std::vector<std::string> odd = {"\xF0\x9F\x98\x80", "\xE0\x81\x81", "\xC1\x81", "\x80", "\xE3\x81", "\xC3",
                                        "\xFF", "\xED\xA0\x80"};
  const std::string binary[] = {std::string(1, '\0'), "\x01", "\x02", "\x7F"};
  std::mt19937 rng(5);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    for (int k = static_cast<int>(rng() % 60); k > 0; --k) s += whole[rng() % whole.size()];
    if (rng() % 2) {
      const std::string& o = odd[rng() % odd.size()];
      s.insert(s.empty() ? 0 : rng() % (s.size() + 1), o);
    }
    if (rng() % 4 == 0) {  // between characters, so that plain text stays plain
      std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
      while (at > 0 && at < s.size() && (static_cast<std::uint8_t>(s[at]) & 0xC0) == 0x80) --at;
      s.insert(at, binary[rng() % std::size(binary)]);
    }
    ASSERT_TRUE(PlainAgrees(s)) << "round " << round;
  }
}

// Every three bytes drawn from the values at the edges of the rule's
// classes, put at every place around the seams of the 32- and 64-byte
// blocks of plain text with one- and three-byte characters around them, and
// a buffer cut at every length through such a piece: each block and the
// walk after it must agree with the reference on every fault and note.
TEST(IsPlainUtf8, AgreesOnEveryEdgeTripleAtEverySeam) {
  const std::uint8_t edges[] = {0x00, 0x01, 0x02, 0x03, 0x0A, 0x41, 0x7E, 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                                0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xE3, 0xED, 0xEF, 0xF0,
                                0xF4, 0xF5, 0xFF};
  const std::string fillers[] = {std::string(150, 'a'), [] {
                                   std::string t;
                                   while (t.size() < 150) t += "\xE3\x81\x82";
                                   return t;
                                 }(),
                                 [] {  // 64-byte blocks, then a 32-byte one
                                   std::string t;
                                   while (t.size() < 120) t += "a\xE3\x81\x82";
                                   return t;
                                 }()};
  std::size_t plainSeen = 0, notPlainSeen = 0;
  for (const std::string& filler : fillers) {
    for (const std::uint8_t x : edges)
      for (const std::uint8_t y : edges)
        for (const std::uint8_t z : edges) {
          const std::string piece{static_cast<char>(x), static_cast<char>(y), static_cast<char>(z)};
          for (std::size_t at : {0, 1, 2, 3, 29, 30, 31, 32, 33, 34, 35, 36, 61, 62, 63, 64, 65, 66, 67, 96, 99}) {
            std::string s = filler;
            while (at > 0 && (static_cast<std::uint8_t>(s[at]) & 0xC0) == 0x80) --at;  // between characters
            s.insert(at, piece);
            ASSERT_TRUE(PlainAgrees(s)) << "piece at " << at;
            (PlainReference(s) ? plainSeen : notPlainSeen)++;
          }
        }
  }
  EXPECT_GT(plainSeen, 1000u);
  EXPECT_GT(notPlainSeen, 1000u);
  // Cut at every length: a character that the end breaks is not plain.
  std::string text;
  while (text.size() < 200) text += "ab\xC3\xA9\xE6\xAD\xA3\x7F\xEF\xBF\xBF\xED\xA0\x80";
  for (std::size_t len = 0; len <= text.size(); ++len) ASSERT_TRUE(PlainAgrees(text.substr(0, len))) << len;
}

// Random bytes, mostly whole characters and now and then any byte at all,
// over buffers long enough for several blocks.
TEST(IsPlainUtf8, AgreesOnRandomBytes) {
  const std::vector<std::string> whole = {"a", "\n", "\xC3\xA9", "\xDF\xBF", "\xE0\xA0\x80", "\xE3\x81\x82",
                                          "\xED\xBF\xBF", "\xEF\xBF\xBF"};
  std::mt19937 rng(11);
  std::size_t plain = 0;
  for (int round = 0; round < 30000; ++round) {
    std::string s;
    const int chars = static_cast<int>(rng() % 160);
    const unsigned oddEvery = 50 + rng() % 400;
    for (int k = 0; k < chars; ++k)
      s += rng() % oddEvery == 0 ? std::string(1, static_cast<char>(rng() % 256)) : whole[rng() % whole.size()];
    ASSERT_TRUE(PlainAgrees(s)) << "round " << round;
    plain += PlainReference(s);
  }
  EXPECT_GT(plain, 3000u);
  EXPECT_LT(plain, 27000u);
}

// ---------------------------------------------------------------------------
// Detection of a sample fed in pieces must answer what the whole sample gets.

namespace {

TCharCodeId DetectInPieces(const std::string& s, const std::vector<std::size_t>& cuts, bool more) {
  TSampleDetector d;
  std::size_t at = 0;
  for (const std::size_t cut : cuts) {
    d.Feed(reinterpret_cast<const std::uint8_t*>(s.data()) + at, cut - at);
    at = cut;
  }
  d.Feed(reinterpret_cast<const std::uint8_t*>(s.data()) + at, s.size() - at);
  EXPECT_EQ(d.Fed(), s.size());
  return d.Finish(more);
}

// Cuts every step bytes, starting at first.
std::vector<std::size_t> Every(std::size_t size, std::size_t first, std::size_t step) {
  std::vector<std::size_t> cuts;
  for (std::size_t c = first; c < size; c += step) cuts.push_back(c);
  return cuts;
}

// Samples of every code's pieces: multibyte characters of each, escapes and
// designations, CR/LF, marks, UTF-16 text, and the bytes that rule codes out.
std::string PiecewiseSample(std::mt19937& rng, int round) {
  static const std::vector<std::string> pieces = {
      "plain ascii ", "\r\n", "\r", "\n", "\xE6\xAD\xA3\xE8\xA6\x8F", "\xE3\x83\x95", "\xC3\xA9", "\xF0\x9F\x98\x80",
      "\x90\xB3\x8B\x4B", "\x83\x74", "\xB1\xB2", "\xC0\xB5\xB5\xAC", "\x8E\xB1", "\x8F\xA2\xAF", "\xA4\xA2",
      "\x1B$B", "\x1B(B", "\x1B$(D", "\x1B", "\x1B$", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF",
      std::string("\0", 1), "\x01", "\x7F", "\xFF", "\x80", "\xA0", "\xFD", "\xE3\x81"};
  static const std::vector<std::vector<std::string>> runs = {
      {"ascii ", "\xE6\xAD\xA3", "\xE3\x83\x95", "\xC3\xA9", "\xF0\x9F\x98\x80", "\r\n"},  // UTF-8
      {"ascii ", "\x90\xB3\x8B\x4B", "\x83\x74", "\xB1\xB2", "\x88\x9F", "\r\n"},          // Shift_JIS
      {"ascii ", "\xC0\xB5\xB5\xAC", "\xA4\xA2", "\x8E\xB1", "\x8F\xA2\xAF", "\r\n"},      // EUC-JP
      {"ascii ", "\x1B$B", "$B@5", "\x1B(B", "\r\n"},                                     // JIS
      {std::string("a\0b\0\r\0\n\0", 8)}, {std::string("\0a\0b\0\r\0\n", 8)},           // UTF-16
      {"\xE6\xAD\xA3"},  // valid in all three codes: the scores decide
      {"plain ", "text\r\n", "\t"},  // 7-bit
  };
  std::string s;
  const std::vector<std::string>& set = round % 3 ? runs[static_cast<std::size_t>(round) % runs.size()] : pieces;
  for (int k = static_cast<int>(rng() % 200); k > 0; --k) {
    const std::string& p = set[rng() % set.size()];
    s += &set != &pieces || rng() % 8 ? p : p.substr(0, rng() % (p.size() + 1));
  }
  if (!s.empty() && rng() % 3 == 0) {  // one stray piece anywhere
    const std::string& odd = pieces[rng() % pieces.size()];
    s.insert(rng() % s.size(), odd);
  }
  if (rng() % 4 == 0) s.insert(0, std::string(rng() % 80, 'x'));  // a 7-bit prefix
  return s;
}

}  // namespace

TEST(TSampleDetector, PiecesAgreeWithTheWholeSample) {
  std::mt19937 rng(73);
  int codes[8] = {};
  for (int round = 0; round < 6000; ++round) {
    const std::string s = PiecewiseSample(rng, round);
    const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
    for (bool more : {false, true}) {
      const TCharCodeId whole = DetectCharCode(b, s.size(), more);
      switch (whole) {
        case ccBinary: ++codes[0]; break;
        case ccASCII: ++codes[1]; break;
        case ccJIS: ++codes[2]; break;
        case ccUTF8: ++codes[3]; break;
        case ccShiftJIS: ++codes[4]; break;
        case ccEUCJP: ++codes[5]; break;
        default: ++codes[6]; break;
      }
      ASSERT_EQ(DetectInPieces(s, {}, more), whole) << "round " << round << " whole";
      // Two pieces, cut at every byte.
      for (std::size_t cut = 1; cut < s.size(); ++cut)
        ASSERT_EQ(DetectInPieces(s, {cut}, more), whole) << "round " << round << " cut " << cut;
      // Many pieces: of one byte, of sizes about the kept bytes and the
      // stitch, and of random sizes.
      for (std::size_t step : {1, 2, 3, 7, 15, 16, 17, 63, 64, 65, 100})
        for (std::size_t first : {step, std::size_t{1}, std::size_t{5}})
          ASSERT_EQ(DetectInPieces(s, Every(s.size(), first, step), more), whole)
              << "round " << round << " step " << step << " first " << first;
      std::vector<std::size_t> cuts;
      for (std::size_t c = rng() % 40 + 1; c < s.size(); c += rng() % 90 + 1) cuts.push_back(c);
      ASSERT_EQ(DetectInPieces(s, cuts, more), whole) << "round " << round << " random cuts";
    }
  }
  // Every answer must have been put to the test.
  for (int i = 0; i < 7; ++i) EXPECT_GT(codes[i], 100) << "answer " << i;
}

// Long samples reach the vector blocks and the steps at which the scores
// stop being counted: text valid in several codes for a long way, with the
// byte that decides far in, in pieces of the sizes the readers use.
TEST(TSampleDetector, LongSamplesAgreeWithTheWholeSample) {
  std::mt19937 rng(11);
  const std::vector<std::string> fill = {"\xE6\xAD\xA3", "\xC0\xB5\xB5\xAC", "\x90\xB3\x8B\x4B", "\xA4\xA2\xA4\xA4",
                                         "ascii text\r\n", "\xE3\x83\x95\xE3\x82\xA1"};
  const std::vector<std::string> odd = {"\xE3\x80\x80", "\x8E\xB1", "\x80", "\xFE\xFE", "\xFF", std::string("\0", 1),
                                        "\x82\xA0", "\xE3\x81", "\x8F\xA2\xAF", "\x1B$B"};
  for (int round = 0; round < 300; ++round) {
    std::string s;
    const std::size_t a = rng() % fill.size(), c = rng() % fill.size();
    const std::size_t size = 1000 + rng() % 40000;
    while (s.size() < size) s += rng() % 4 ? fill[a] : fill[c];
    for (int k = static_cast<int>(rng() % 3); k > 0; --k) s.insert(rng() % s.size(), odd[rng() % odd.size()]);
    if (rng() % 3 == 0) s.resize(s.size() - rng() % 4);  // a character cut at the end
    const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
    for (bool more : {false, true}) {
      const TCharCodeId whole = DetectCharCode(b, s.size(), more);
      for (std::size_t step : {1, 97, 4096, 4097, 16384})
        ASSERT_EQ(DetectInPieces(s, Every(s.size(), step, step), more), whole)
            << "round " << round << " step " << step << " more " << more;
      const std::size_t cut = rng() % s.size();
      ASSERT_EQ(DetectInPieces(s, {cut}, more), whole) << "round " << round << " cut " << cut;
    }
  }
}

// Settled means binary whatever follows: the whole sample and any other
// continuation get that answer too.
TEST(TSampleDetector, SettledHoldsWhateverFollows) {
  std::mt19937 rng(3);
  int settled = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::string s = PiecewiseSample(rng, round);
    TSampleDetector d;
    for (std::size_t at = 0; at < s.size(); ++at) {
      d.Feed(reinterpret_cast<const std::uint8_t*>(s.data()) + at, 1);
      if (!d.Settled()) continue;
      ++settled;
      for (const std::string& tail : {std::string(), s.substr(at + 1), std::string("\xE6\xAD\xA3 text"),
                                      std::string("x")}) {
        const std::string full = s.substr(0, at + 1) + tail;
        for (bool more : {false, true})
          ASSERT_EQ(Detect(full, more), ccBinary) << "round " << round << " at " << at;
      }
      break;
    }
  }
  EXPECT_GT(settled, 500);
}

// The detector reads a sample the stream holds only in part in pieces, and
// answers as for the whole sample read at once.
TEST(TCharCode, SampleLongerThanTheHeldBytesIsReadInPieces) {
  // Valid in three codes for long; the stray bytes past the first part
  // (of which the stream holds none) decide.
  std::string text;
  while (text.size() < 300000) text += "\xE6\xAD\xA3";
  text += "\xA4\xA2\x80";
  while (text.size() < 700000) text += "\x90\xB3";
  TTempDir dir;
  for (const std::size_t sample : {std::size_t{250000}, std::size_t{500000}, std::size_t{1000000}}) {
    TFd fd(dir.Write("t.txt", text));
    TCharCodeStreamFD stream(fd.Get());
    TCharCode detector(static_cast<std::int32_t>(sample));
    detector.SetCode(0);
    const auto* b = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = std::min(sample, text.size());
    EXPECT_EQ(detector.Detect(nullptr, stream), DetectCharCode(b, n, text.size() > sample)) << sample;
    EXPECT_EQ(stream.Tell(), 0);
  }
}

/*
 * Checks two line readers, a text writer and a few file helpers against real files in temporary
 * directories. Tests write exact bytes, read them back and compare text, offsets and error values.
 * For the fast reader, ReadFile and ReadMapped open a file and pass the reader to ReadAll, which
 * records each line with the offset after it, so buffered and mapped runs can be compared as whole
 * vectors. The heavier tests take one read through a 65536-unit buffer as reference and repeat it
 * with tiny buffers or frequent remaps. Buffer sizes, detector, line limit and stop flag are set
 * before Open, while the writer gets its text mode and encoding after the file is opened.
 */
#include "text/Fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TextTestUtil.h"
#include "text/Nkfdll.h"

namespace {

// Takes ints so that values above 0x7F and zeros can be listed directly. Pushing them one by one
// keeps embedded 0 bytes, at which a conversion from a plain C string would stop.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// UTF-16 text as stored bytes, in either order.
std::string Utf16Bytes(std::u16string_view text, bool bigEndian) {
  std::string s;
  for (char16_t u : text) {
    // Each unit is split alone, so a surrogate pair keeps its unit order in both forms. U+3042
    // gives lo 0x42 and hi 0x30, stored as 42 30 or, big endian, as 30 42.
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    s.push_back(bigEndian ? hi : lo);
    s.push_back(bigEndian ? lo : hi);
  }
  return s;
}

// ReadAll fills at most one of the two texts for a line. The defaulted comparison includes
// tellAfter, so a line with the right text but a wrong next offset still counts as a mismatch.
struct TLine {
  std::string narrow;
  std::u16string wide;
  std::uint64_t tellAfter;
  bool operator==(const TLine&) const = default;
};

// Found by gtest through argument-dependent lookup when a comparison fails. Wide text appears only
// as its unit count, since a narrow stream cannot print it.
void PrintTo(const TLine& l, std::ostream* os) {
  *os << "{\"" << l.narrow << "\" " << l.wide.size() << " units, tell " << l.tellAfter << "}";
}

// Selects between ReadLine and ReadLineConverted in ReadAll.
enum class TRead { Raw, Converted };

// Every line of an open reader, with Tell after each.
std::vector<TLine> ReadAll(TIFastFile& f, TRead how, int remapEvery = 0, std::uint64_t fileSize = 0) {
  std::vector<TLine> lines;
  const char* n = nullptr;
  const char16_t* w = nullptr;
  std::size_t len = 0;
  int sinceMap = 0;
  for (;;) {
    // A remapEvery of 0 turns remapping off. Otherwise a new section runs from the current offset
    // to the end: in a 10-byte file with Tell at 6, it covers 4 bytes. At the end nothing is left
    // to map, so the loop stops there. A failed MapSection also stops it, which the caller sees as
    // missing lines.
    if (remapEvery && sinceMap == remapEvery) {
      const std::uint64_t pos = f.Tell();
      f.Seek(pos);
      if (pos >= fileSize || !f.MapSection(pos, static_cast<std::uint32_t>(fileSize - pos))) break;
      sinceMap = 0;
    }
    const bool ok = how == TRead::Raw ? f.ReadLine(&n, &w, &len) : f.ReadLineConverted(&n, &w, &len);
    if (!ok) break;
    ++sinceMap;
    TLine l;
    // The wide pointer is tested first because a converted line can come with both pointers set,
    // the narrow one still giving the raw bytes. The text is copied because the pointers lead into
    // memory the reader may reuse on the next call.
    if (w) l.wide.assign(w, len);
    else if (n) l.narrow.assign(n, len);
    l.tellAfter = f.Tell();
    lines.push_back(std::move(l));
  }
  return lines;
}

// EXPECT is used here because gtest's ASSERT macros return without a value and do not compile in a
// function that returns a vector. If Open fails, ReadLine returns false at once and the result is
// empty.
std::vector<TLine> ReadFile(const std::string& path, TCharCodeId forced, TRead how, std::size_t bufUnits = 4096,
                            std::size_t growUnits = 4096, TCharCodeBase* detector = nullptr) {
  TIFastFile f;
  f.SetBufferSizes(bufUnits, growUnits);
  f.SetDetector(detector);
  EXPECT_TRUE(f.Open(path.c_str(), forced)) << path;
  return ReadAll(f, how);
}

std::vector<TLine> ReadMapped(const std::string& path, TCharCodeId forced, TRead how, int remapEvery,
                              TCharCodeBase* detector = nullptr) {
  TIFastFile f;
  f.SetDetector(detector);
  EXPECT_TRUE(f.Open(path.c_str(), forced));
  const std::uint64_t size = std::filesystem::file_size(path);
  // Mapping starts at Tell, not at 0, so that a byte order mark already passed by Open does not
  // become part of the first line. A file with nothing after that point returns no lines without
  // being mapped. The cast limits the section to 32-bit lengths.
  const std::uint64_t pos = f.Tell();
  if (pos >= size) return {};
  EXPECT_TRUE(f.MapSection(pos, static_cast<std::uint32_t>(size - pos)));
  return ReadAll(f, how, remapEvery, size);
}

// Drops the offsets, for tests that state only the expected text.
std::vector<std::string> Narrow(const std::vector<TLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.narrow);
  return out;
}

std::vector<std::u16string> Wide(const std::vector<TLine>& lines) {
  std::vector<std::u16string> out;
  for (const auto& l : lines) out.push_back(l.wide);
  return out;
}

using Lines = std::vector<std::string>;

TEST(TIFastFile, LineRulesBufferedAndMapped) {
  struct Case {
    std::string bytes;
    Lines lines;
  };
  // A pair CR LF or 0 LF counts as one end, so "\r\r\n\n" splits into CR, CR LF and LF and gives
  // three empty lines. Text after the last end is still a line, but a final end does not add an
  // empty one.
  const Case cases[] = {
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {B({'a', 0, 'b'}), {"a", "b"}},  // a 0 byte ends a line
      {B({'a', 0, '\n', 'b'}), {"a", "b"}},
      {"a\n\x1a", {"a"}},              // a lone end-of-file mark is no line
      {"a\nx\x1a", {"a", "x\x1a"}},
      {"\r\r\n\n", {"", "", ""}},
      {"", {}},
      {"abc", {"abc"}},
      {"abc\n", {"abc"}},
      {std::string(10000, 'x') + "\nb", {std::string(10000, 'x'), "b"}},  // longer than the buffer
  };
  TTempDir dir;
  int i = 0;
  for (const auto& c : cases) {
    const std::string path = dir.Write("f" + std::to_string(i++), c.bytes);
    EXPECT_EQ(Narrow(ReadFile(path, ccDefault, TRead::Raw)), c.lines) << path;
    // An empty file has no bytes to map, so it is checked through the buffer only.
    if (!c.bytes.empty()) {
      EXPECT_EQ(Narrow(ReadMapped(path, ccDefault, TRead::Raw, 0)), c.lines) << path;
    }
  }
}

TEST(TIFastFile, BufferedLinesAreTerminatedAndTellPointsAtTheNextLine) {
  TTempDir dir;
  const std::string path = dir.Write("t", "one\r\ntwo\nthree\rfour");
  TIFastFile f;
  f.SetBufferSizes(5, 5);  // refills inside every line
  ASSERT_TRUE(f.Open(path.c_str()));
  const char* n = nullptr;
  const char16_t* w = nullptr;
  std::size_t len = 0;
  // "one" and its CR LF fill offsets 0 to 4, so the next line starts at 5. "two" and LF lead to 9,
  // "three" and CR to 15, and "four" ends the file at 19. Looking past the CR for a possible LF
  // must not show in Tell.
  const std::uint64_t offsets[] = {5, 9, 15, 19};
  const char* texts[] = {"one", "two", "three", "four"};
  for (int k = 0; k < 4; ++k) {
    ASSERT_TRUE(f.ReadLine(&n, &w, &len));
    EXPECT_EQ(w, nullptr);
    EXPECT_STREQ(n, texts[k]);  // 0-terminated in place
    EXPECT_EQ(f.Tell(), offsets[k]) << k;
  }
  EXPECT_FALSE(f.ReadLine(&n, &w, &len));
}

TEST(TIFastFile, Utf16MarksAndForcedCodes) {
  TTempDir dir;
  const std::u16string text = u"a\u3042\r\nb\n\U0001F600";
  const std::string le = dir.Write("le", "\xff\xfe" + Utf16Bytes(text, false));
  const std::string be = dir.Write("be", "\xfe\xff" + Utf16Bytes(text, true));
  const std::string beNoMark = dir.Write("be0", Utf16Bytes(text, true));
  const std::vector<std::u16string> expected = {u"a\u3042", u"b", u"\U0001F600"};

  TIFastFile f;
  ASSERT_TRUE(f.Open(le.c_str()));
  EXPECT_TRUE(f.IsWide());
  EXPECT_EQ(f.Code(), 0);
  EXPECT_EQ(f.BomKind(), kBomUTF16LE);
  // Open has already consumed the 2-byte mark, so the first line starts at 2 and does not contain
  // U+FEFF.
  EXPECT_EQ(f.Tell(), 2u);
  EXPECT_EQ(Wide(ReadAll(f, TRead::Raw)), expected);
  f.Close();

  EXPECT_EQ(Wide(ReadFile(be, 0, TRead::Converted)), expected);
  // Without a mark, forced 1201: lines split on the stored 00 0D / 00 0A, and
  // come byte-swapped only through ReadLineConverted.
  const auto raw = ReadFile(beNoMark, ccUTF16BE, TRead::Raw);
  ASSERT_EQ(raw.size(), 3u);
  // The stored bytes 00 62 of "b" come out unswapped in a raw read, as the unit 0x6200. The line
  // was still split in the right place, which shows that line ends are recognized in stored order.
  EXPECT_EQ(raw[1].wide, u"\u6200");
  EXPECT_EQ(Wide(ReadFile(beNoMark, ccUTF16BE, TRead::Converted)), expected);
  EXPECT_EQ(Wide(ReadMapped(beNoMark, ccUTF16BE, TRead::Converted, 0)), expected);
  // Forced UTF-16LE reads from byte 0.
  const std::string leNoMark = dir.Write("le0", Utf16Bytes(u"x\ny", false));
  EXPECT_EQ(Wide(ReadFile(leNoMark, ccUTF16LE, TRead::Raw)), (std::vector<std::u16string>{u"x", u"y"}));
}

// Counts Convert calls on top of the real detector.
class TCountingDetector : public TCharCode {
 public:
  TCountingDetector() : TCharCode(1000) {}
  // Counts first and forwards all arguments unchanged, so the converted text is that of the base
  // class while calls shows how often the reader asked for a conversion.
  int Convert(TCharCodeId s, TCharCodeId t, const void* b, int& len, char16_t* d, int cap) override {
    ++calls;
    return TCharCode::Convert(s, t, b, len, d, cap);
  }
  int calls = 0;
};

TEST(TIFastFile, ConvertedLinesOfEveryCode) {
  TTempDir dir;
  TCountingDetector det;
  struct Case {
    TCharCodeId code;
    std::string bytes;
    std::vector<std::u16string> lines;
  };
  // The last UTF-8 line ends inside a three-byte sequence: its two bytes e3 81 become a single
  // U+FFFD.
  const Case cases[] = {
      {ccEUCJP, "\xa4\xa2\r\n\nx\xb4\xc1", {u"\u3042", u"", u"x\u6f22"}},
      {ccJIS, "\x1b$B$\"\x1b(B\n\n\x1b$B4A\x1b(B", {u"\u3042", u"", u"\u6f22"}},
      {ccUTF8, "\xe3\x81\x82\n\xf0\x9f\x98\x80\n\xe3\x81", {u"\u3042", u"\U0001F600", u"\uFFFD"}},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Write("c" + std::to_string(c.code), c.bytes);
    // The detector is shared by all cases, so its count and its code are set again before each
    // read.
    det.calls = 0;
    det.SetCode(c.code);
    EXPECT_EQ(Wide(ReadFile(path, c.code, TRead::Converted, 4096, 4096, &det)), c.lines) << c.code;
    // The EUC-JP and JIS cases each have three lines with an empty one in the middle, which leaves
    // 2 conversions.
    if (c.code != ccUTF8) {
      EXPECT_EQ(det.calls, 2) << "the empty line is not converted";
    }
    // The narrow pointer keeps the raw line.
    TIFastFile f;
    f.SetDetector(&det);
    ASSERT_TRUE(f.Open(path.c_str(), c.code));
    const char* n = nullptr;
    const char16_t* w = nullptr;
    std::size_t len = 0;
    ASSERT_TRUE(f.ReadLineConverted(&n, &w, &len));
    EXPECT_EQ(std::string(n), c.bytes.substr(0, c.bytes.find_first_of("\r\n")));
  }
  // Shift_JIS lines stay bytes.
  const std::string sjis = dir.Write("s", "\x82\xa0\n");
  const auto lines = ReadFile(sjis, ccShiftJIS, TRead::Converted);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].narrow, "\x82\xa0");
  // Even ReadLineConverted leaves the wide pointer null for Shift_JIS, so callers must be ready
  // for a narrow result from it.
  EXPECT_TRUE(lines[0].wide.empty());
}

// Text that puts every kind of character and line end at every position
// once the buffer is small.
std::string SplitText(TCharCodeId code) {
  std::string s;
  for (int i = 0; i < 12; ++i) {
    switch (code) {
      // Some second bytes here are also ASCII values: 0x41 in 83 41 and 0x40 in e0 40. A reader
      // that loses its place at a refill would take them for characters of their own.
      case ccShiftJIS: s += "ab\x82\xa0\x83\x41\xb1\r\n\x88\x9f\r\xe0\x40z\n"; break;
      // Mixes EUC-JP characters of two and three bytes: 8e introduces a two-byte half-width kana
      // and 8f a three-byte character.
      case ccEUCJP: s += "ab\xa4\xa2\x8e\xb1\x8f\xb0\xa1\r\n\xb0\xa1\rz\n"; break;
      // JIS characters depend on the last escape sequence, so a refill may fall inside an escape,
      // inside a pair or between an escape and the text it governs.
      case ccJIS: s += "a\x1b$B$\"4A\x1b(Bb\r\n\x1b(I1\x1b(B\rz\x1b$B!!\x1b(J\n"; break;
      case ccUTF8: s += "a\xe3\x81\x82\xf0\x9f\x98\x80\r\n\xc3\xa9\rz\n"; break;
      default: break;
    }
    // Zero, one or two extra letters at the start of the next line shift its position, so the same
    // sequence does not meet the buffer edge at the same place in every round.
    s += std::string(i % 3, 'q');
  }
  return s + "end";
}

TEST(TIFastFile, EveryRefillPositionReadsLikeOnePiece) {
  TTempDir dir;
  TCharCode det(1000);
  for (TCharCodeId code : {ccShiftJIS, ccEUCJP, ccJIS, ccUTF8}) {
    const std::string path = dir.Write("split", SplitText(code));
    det.SetCode(code);
    const TRead how = code == ccShiftJIS ? TRead::Raw : TRead::Converted;
    // The text is far shorter than 65536 units, so this read needs no refill within a line and
    // serves as the reference for buffered and mapped reads alike.
    const auto whole = ReadFile(path, code, how, 1 << 16, 1 << 16, &det);
    // Twelve rounds with three line ends each, plus the final "end", make 37 lines. The check
    // guards against comparing results that are equal only because they are nearly empty.
    ASSERT_GT(whole.size(), 30u);
    // A starting size of 1 puts a refill at the very first unit, and growth by 1 or 7 moves the
    // later ones. ASSERT stops at the first mismatch, which names the code and both sizes.
    for (std::size_t size = 1; size <= 48; ++size) {
      for (std::size_t grow : {std::size_t{1}, std::size_t{7}}) {
        ASSERT_EQ(ReadFile(path, code, how, size, grow, &det), whole) << code << " buffer " << size << "+" << grow;
      }
    }
    // Mapped, remapped at Tell after every few lines, as the search does.
    for (int every : {1, 2, 5}) EXPECT_EQ(ReadMapped(path, code, how, every, &det), whole) << code << " " << every;
  }
  for (bool be : {false, true}) {
    // The run of 50 letters is longer than any starting size used below, so the buffer has to grow
    // inside a line. In the repeated text, "end" joins the "a" of the next copy, which gives six
    // line ends per copy and 37 lines in all.
    const std::u16string text = u"a\u3042\U0001F600\r\nb\rc\n\u00e9\r\n\r\n" + std::u16string(50, u'x') + u"\nend";
    std::u16string repeated;
    for (int i = 0; i < 6; ++i) repeated += text;
    const std::string path = dir.Write("w", (be ? "\xfe\xff" : "\xff\xfe") + Utf16Bytes(repeated, be));
    const auto whole = ReadFile(path, 0, TRead::Converted, 1 << 16, 1 << 16);
    ASSERT_GT(whole.size(), 20u);
    for (std::size_t size = 1; size <= 40; ++size)
      ASSERT_EQ(ReadFile(path, 0, TRead::Converted, size, 3), whole) << be << " buffer " << size;
    for (int every : {1, 3}) EXPECT_EQ(ReadMapped(path, 0, TRead::Converted, every), whole) << be;
  }
}

// With a line limit, a line keeps its first units and the reader goes on
// past the rest without holding it: the same lines, cut, and the same Tell
// after each, at every refill position, in bytes and in either UTF-16 order
// (also with a half unit at the end).
TEST(TIFastFile, ALineLimitKeepsTheStartOfEachLineAndReadsOnPastTheRest) {
  TTempDir dir;
  std::string bytes;
  const char* ends[] = {"\r\n", "\n", "\r", std::string("\0", 1).c_str()};
  for (int i = 0; i < 40; ++i) {
    std::string line;
    // Lengths follow i * 7 mod 45, so 0, 7, 14 and so on up to at most 44. That puts lines below
    // and above each limit tried, and one line is empty.
    for (int k = 0; k < (i * 7) % 45; ++k) line += static_cast<char>('a' + (i + k) % 26);
    if (i == 13) line = "\x1a" + line;  // an end-of-file mark that a cut leaves alone
    bytes += line;
    bytes += i % 4 == 3 ? std::string("\0", 1) : std::string(ends[i % 3]);
  }
  bytes += "\x1alast line without an end";
  struct TFile {
    std::string name, bytes;
    TCharCodeId forced;
    std::size_t unit;
  };
  std::u16string wideText;
  // One unit per byte gives the wide files the same line lengths as the narrow one, so the same
  // limits cut the same lines.
  for (const char c : bytes) wideText += static_cast<char16_t>(static_cast<unsigned char>(c));
  const TFile files[] = {
      {"narrow", bytes, ccShiftJIS, 1},
      {"le", "\xff\xfe" + Utf16Bytes(wideText, false), 0, 2},
      {"be", "\xfe\xff" + Utf16Bytes(wideText, true), 0, 2},
      {"odd", "\xff\xfe" + Utf16Bytes(wideText, false) + "z", 0, 2},
  };
  for (const TFile& file : files) {
    const std::string path = dir.Write(file.name, file.bytes);
    const auto whole = ReadFile(path, file.forced, TRead::Raw, 1 << 16, 1 << 16);
    // Forty ended lines and the last open one make 41. The "odd" file has to give the same count,
    // so its stray final byte does not become a line.
    ASSERT_EQ(whole.size(), 41u) << file.name;
    for (const std::size_t limit : {1u, 2u, 5u, 16u}) {
      std::vector<TLine> want;
      std::vector<bool> wantCut;
      for (TLine l : whole) {
        const std::size_t n = file.unit == 1 ? l.narrow.size() : l.wide.size();
        wantCut.push_back(n > limit);
        if (file.unit == 1) l.narrow.resize(std::min(n, limit));
        else l.wide.resize(std::min(n, limit));
        want.push_back(l);
      }
      for (std::size_t size = 1; size <= 40; ++size) {
        for (const std::size_t grow : {std::size_t{1}, std::size_t{7}}) {
          TIFastFile f;
          f.SetBufferSizes(size, grow);
          f.SetLineLimit(limit);
          ASSERT_TRUE(f.Open(path.c_str(), file.forced));
          std::vector<TLine> got;
          std::vector<bool> cut;
          const char* n = nullptr;
          const char16_t* w = nullptr;
          std::size_t len = 0;
          while (f.ReadLine(&n, &w, &len)) {
            TLine l;
            if (w) l.wide.assign(w, len);
            else l.narrow.assign(n, len);
            // A cut line must carry its terminator after the kept units, not where the full line
            // would have ended.
            ASSERT_EQ(w ? w[len] : n[len], 0) << "lines stay terminated";
            l.tellAfter = f.Tell();
            got.push_back(l);
            // LastLineCut describes the line just returned, so it is asked before the next
            // ReadLine.
            cut.push_back(f.LastLineCut());
          }
          ASSERT_EQ(got, want) << file.name << " limit " << limit << " buffer " << size << "+" << grow;
          ASSERT_EQ(cut, wantCut) << file.name << " limit " << limit << " buffer " << size << "+" << grow;
        }
      }
    }
  }
}

// A raised stop ends buffered reading at the next refill as an error; once
// lowered, a seek reads on from there.
TEST(TIFastFile, AStopEndsReadingAtTheNextRefill) {
  TTempDir dir;
  const std::string path = dir.Write("lines", "one\n" + std::string(100000, 'x') + "\nthree\n");
  std::atomic<bool> stop{false};
  TIFastFile f;
  f.SetBufferSizes(16, 16);
  f.SetLineLimit(8);
  f.SetStop(&stop);
  ASSERT_TRUE(f.Open(path.c_str(), ccShiftJIS));
  const char* n = nullptr;
  const char16_t* w = nullptr;
  std::size_t len = 0;
  // The first line fits in the 16-unit buffer and is read before the stop is raised. The long line
  // after it cannot be finished without refills, and that is where the flag takes effect.
  ASSERT_TRUE(f.ReadLine(&n, &w, &len));
  EXPECT_EQ(std::string(n, len), "one");
  stop = true;
  EXPECT_FALSE(f.ReadLine(&n, &w, &len));
  // A stop and a normal end of file both return false from ReadLine. LastError is what tells them
  // apart, with 1223 for a stop.
  EXPECT_EQ(f.LastError(), 1223u);
  EXPECT_LT(f.Tell(), 100u);  // it gave up without reading the long line through
  stop = false;
  // Offset 4 is the start of the long line, just after "one\n". The seek makes the reader usable
  // again, and the line is then cut to 8 units before "three" follows.
  ASSERT_TRUE(f.Seek(4));
  ASSERT_TRUE(f.ReadLine(&n, &w, &len));
  EXPECT_EQ(std::string(n, len), "xxxxxxxx");
  EXPECT_TRUE(f.LastLineCut());
  ASSERT_TRUE(f.ReadLine(&n, &w, &len));
  EXPECT_EQ(std::string(n, len), "three");
  EXPECT_FALSE(f.LastLineCut());
}

TEST(TIFastFile, SeekMapAndUnmap) {
  TTempDir dir;
  std::string text;
  for (int i = 0; i < 100; ++i) text += "line" + std::to_string(i) + "\n";
  const std::string path = dir.Write("m", text);
  TIFastFile f;
  ASSERT_TRUE(f.Open(path.c_str()));
  // The refused second Open must leave the first file and its position intact, since the reads
  // below go on with it.
  EXPECT_FALSE(f.Open(path.c_str())) << "a second open while open fails";
  const char* n = nullptr;
  const char16_t* w = nullptr;
  std::size_t len = 0;
  ASSERT_TRUE(f.ReadLine(&n, &w, &len));
  ASSERT_TRUE(f.ReadLine(&n, &w, &len));
  const std::uint64_t third = f.Tell();
  // Each of the first lines takes 6 bytes, so the third starts at 12. The 20-byte section then
  // holds three whole lines in 18 bytes and the first two letters of "line5", which come out as a
  // line of their own.
  EXPECT_EQ(third, 12u);
  ASSERT_TRUE(f.MapSection(third, 20));  // cuts "line5"
  EXPECT_TRUE(f.IsMapped());
  std::vector<std::string> got;
  while (f.ReadLine(&n, &w, &len)) got.emplace_back(n, len);
  EXPECT_EQ(got, (std::vector<std::string>{"line2", "line3", "line4", "li"}));
  EXPECT_EQ(f.Tell(), third + 20);
  // Seek in mapped state, then back to buffered reading from there.
  ASSERT_TRUE(f.Seek(18));
  // Unmapping keeps the logical position: the seek to 18, the start of "line3", still holds for
  // the buffered read that follows.
  f.UnmapSection();
  EXPECT_FALSE(f.IsMapped());
  ASSERT_TRUE(f.ReadLine(&n, &w, &len));
  EXPECT_EQ(std::string(n, len), "line3");
  EXPECT_EQ(f.Tell(), 24u);
  // Sections past the end fail and leave buffered reading.
  EXPECT_FALSE(f.MapSection(0, static_cast<std::uint32_t>(text.size() + 1)));
  EXPECT_FALSE(f.IsMapped());
  // The refused section did not move the position, so reading goes on at offset 24.
  ASSERT_TRUE(f.ReadLine(&n, &w, &len));
  EXPECT_EQ(std::string(n, len), "line4");
  // Whole-file buffer after the mark.
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  ASSERT_TRUE(f.ReadRaw(&data, &size));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), text);
  // The text has 690 bytes, more than the 10 given as the third argument, so the call fails
  // instead of returning a part.
  EXPECT_FALSE(f.ReadRaw(&data, &size, 10));
  ASSERT_TRUE(f.ReadLine(&n, &w, &len));
  EXPECT_EQ(std::string(n, len), "line5") << "the raw read does not move the lines";
  f.Close();

  const std::string wide = dir.Write("w", "\xff\xfe" + Utf16Bytes(u"ab\ncd", false));
  ASSERT_TRUE(f.Open(wide.c_str()));
  EXPECT_FALSE(f.MapSection(3, 4)) << "UTF-16 sections start on a unit";
  EXPECT_TRUE(f.MapSection(2, 4));
  ASSERT_TRUE(f.ReadRaw(&data, &size));
  // The file has 12 bytes, and the raw data leaves out the 2 of the mark. It is not limited to the
  // 4-byte section that is mapped at this point.
  EXPECT_EQ(size, 10u);
}

TEST(TIFastFile, FileTruncatedUnderTheMappingEndsWithAnError) {
  TTempDir dir;
  std::string text;
  while (text.size() < (1u << 20)) text += "a line of text that repeats\n";
  const std::string path = dir.Write("big", text);
  TIFastFile f;
  ASSERT_TRUE(f.Open(path.c_str()));
  ASSERT_TRUE(f.MapSection(0, static_cast<std::uint32_t>(text.size())));
  const char* n = nullptr;
  const char16_t* w = nullptr;
  std::size_t len = 0;
  // Ten lines of 28 bytes take the reader to offset 280, already past the new size of 100 when the
  // file shrinks under it.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(f.ReadLine(&n, &w, &len));
  ASSERT_EQ(truncate(path.c_str(), 100), 0);
  int more = 0;
  while (f.ReadLine(&n, &w, &len)) ++more;
  EXPECT_LT(more, 200) << "reading stops soon after the file's new end";
  EXPECT_EQ(f.LastError(), static_cast<std::uint32_t>(EIO));
  EXPECT_FALSE(f.ReadLine(&n, &w, &len));
  f.Close();
  // The same reader opens the next file normally.
  const std::string next = dir.Write("next", "x\ny\n");
  ASSERT_TRUE(f.Open(next.c_str()));
  ASSERT_TRUE(f.MapSection(0, 4));
  EXPECT_EQ(Narrow(ReadAll(f, TRead::Raw)), (Lines{"x", "y"}));
}

TEST(TIFastFile, FilesThatCannotBeReadFailWithoutBlocking) {
  TTempDir dir;
  TIFastFile f;
  EXPECT_FALSE(f.Open(dir.File("missing").c_str()));
  EXPECT_EQ(f.LastError(), 1u);
  EXPECT_EQ(f.OpenErrno(), ENOENT);
  EXPECT_FALSE(f.Open(dir.Path().c_str()));
  EXPECT_EQ(f.OpenErrno(), EISDIR);
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(f.Open(fifo.c_str())) << "a pipe without a writer must not block";
  EXPECT_FALSE(f.Open("/dev/null"));
  const std::string locked = dir.Write("locked", "x");
  chmod(locked.c_str(), 0);
  // Root may open a file whatever its permission bits say, so this part is checked for other users
  // only.
  if (geteuid() != 0) {
    EXPECT_FALSE(f.Open(locked.c_str()));
    EXPECT_EQ(f.OpenErrno(), EACCES);
  }
  // After failed opens the same object must count as closed and refuse reads and sections, without
  // a Close in between.
  EXPECT_FALSE(f.IsOpen());
  const char* n = nullptr;
  const char16_t* w = nullptr;
  std::size_t len = 0;
  EXPECT_FALSE(f.ReadLine(&n, &w, &len));
  EXPECT_FALSE(f.MapSection(0, 1));

  TIFile g;
  EXPECT_EQ(g.Open(fifo.c_str()), -1);
  EXPECT_EQ(g.Open(dir.Path().c_str()), -1);
  EXPECT_TRUE(g.Error());
}

// ---------------------------------------------------------------------------

std::vector<std::u16string> ReadGeneral(const std::string& path, TCharCodeId forced = 0,
                                        TCharCodeBase* detector = nullptr) {
  // TIFile takes the detector in Open instead of through a setter. ReadLine returns the line's
  // length, so 0 is an empty line and only a negative value ends the loop.
  TIFile f;
  EXPECT_EQ(f.Open(path.c_str(), forced, detector), 0) << path;
  std::vector<std::u16string> lines;
  __uxstrW line;
  while (f.ReadLine(line) >= 0) lines.push_back(line);
  return lines;
}

TEST(TIFile, LineRulesAndDecoders) {
  struct Case {
    std::string bytes;
    std::vector<std::u16string> lines;
  };
  // These rules differ from the fast reader's: a 0 does not split a line, an end-of-file mark
  // after text is left out of the line, and a UTF-8 sequence cut off at the end vanishes instead
  // of becoming U+FFFD.
  const Case cases[] = {
      {"a\r\nb\rc\nd", {u"a", u"b", u"c", u"d"}},
      {B({'a', 0, 'b', '\n'}), {u"ab"}},  // 0 is dropped, not a line end
      {"a\n\x1a", {u"a"}},
      {"a\nx\x1a", {u"a", u"x"}},
      {"\n\n", {u"", u""}},
      {"\x82\xa0\x82\xa2\r\n", {u"\u3042\u3044"}},                                 // ANSI code page
      {"\xef\xbb\xbf\xe3\x81\x82\n\xf0\x9f\x98\x80", {u"\u3042", u"\U0001F600"}},  // UTF-8 mark
      {"\xef\xbb\xbf" "a\x80" "b\xff" "c\n", {u"abc"}},                              // bytes that start nothing
      {"\xef\xbb\xbf" "ab\n\xe3\x81", {u"ab"}},                                     // cut at the end
      {std::string("\xef\xbb\xbf" "a\xe3\0\x81zz\nq", 11), {u"a"}},                  // a 0 inside a sequence ends it all
      {"\xff\xfe" + Utf16Bytes(std::u16string(u"\u3042\r\nb\0c", 6), false), {u"\u3042", u"bc"}},
      {"\xfe\xff" + Utf16Bytes(u"\u3042\rb", true), {u"\u3042", u"b"}},
      {"\xff\xfe" + Utf16Bytes(u"ab", false) + "x", {u"ab"}},  // half a unit at the end
  };
  TTempDir dir;
  int i = 0;
  for (const auto& c : cases) {
    const std::string path = dir.Write("g" + std::to_string(i++), c.bytes);
    EXPECT_EQ(ReadGeneral(path), c.lines) << path;
  }
}

TEST(TIFile, CarriageReturnAtARefillAndRewind) {
  TTempDir dir;
  // The CR is the last byte of the first 4096-byte fill.
  const std::string text = std::string(4095, 'a') + "\r\nb\r";
  const std::string path = dir.Write("cr", text);
  EXPECT_EQ(ReadGeneral(path), (std::vector<std::u16string>{std::u16string(4095, u'a'), u"b"}));
  const std::string wide = dir.Write("crw", "\xff\xfe" + Utf16Bytes(std::u16string(4095, u'a') + u"\r\nb", false));
  EXPECT_EQ(ReadGeneral(wide), (std::vector<std::u16string>{std::u16string(4095, u'a'), u"b"}));

  TIFile f;
  const std::string marked = dir.Write("m", "\xef\xbb\xbfone\ntwo\n");
  ASSERT_EQ(f.Open(marked.c_str()), 0);
  __uxstrW line;
  EXPECT_EQ(f.ReadLine(line), 3);
  // Three bytes of mark and four of "one\n" put the second line at 7, so Tell counts from the
  // start of the file, mark included.
  EXPECT_EQ(f.Tell(), 7);
  EXPECT_EQ(f.ReadLine(line), 3);
  EXPECT_EQ(f.ReadLine(line), -1);
  // Rewind goes back to the first character after the mark, so "one" returns with its length of 3
  // and not with U+FEFF in front.
  ASSERT_EQ(f.Rewind(), 0);
  EXPECT_EQ(f.ReadLine(line), 3);
  EXPECT_EQ(line, u"one");
  ASSERT_EQ(f.Seek(7), 0);
  EXPECT_EQ(f.ReadLine(line), 3);
  EXPECT_EQ(line, u"two");
}

// Tell after each line is where the next line starts, also when a lone CR
// made the reader look at (and push back) the next character.
TEST(TIFile, TellAfterALoneCarriageReturn) {
  TTempDir dir;
  const std::string cases[] = {
      "\xef\xbb\xbf" "a\r\xe3\x81\x82\rb\r\xf0\x9f\x98\x80\rc\r\xc3\xa9\n",  // UTF-8: 3, 1, 4 and 2 bytes
      "\xef\xbb\xbf" "a\r\xc1\x81\rb\r\xf4\x90\x80\x80\rc\r\x80\xe3\x81\x82\n",      // overlong, beyond U+10FFFF, stray byte
      "a\r\x82\xa0\rb\n",                                                               // ANSI
      "\xff\xfe" + Utf16Bytes(u"a\r\u3042\rb", false),
  };
  int i = 0;
  for (const std::string& bytes : cases) {
    const std::string path = dir.Write("t" + std::to_string(i++), bytes);
    TIFile f;
    ASSERT_EQ(f.Open(path.c_str()), 0);
    // The first start is taken after Open, so it lies behind any mark. In the ANSI case the
    // recorded offsets are 0, 2, 5 and 7.
    std::vector<std::int64_t> starts{f.Tell()};
    std::vector<std::u16string> lines;
    __uxstrW line;
    while (f.ReadLine(line) >= 0) {
      lines.push_back(line);
      starts.push_back(f.Tell());
    }
    // The last offset is the end of the final line, where no line starts. Without it, starts[k] is
    // the start of lines[k].
    starts.pop_back();
    for (std::size_t k = 0; k < lines.size(); ++k) {
      // Rereading from a recorded offset gives the same line only if the pushed-back character was
      // subtracted with its true byte count. In the first case, Tell after "a\r" must be 5,
      // although the reader has already looked at the three bytes of U+3042.
      ASSERT_EQ(f.Seek(static_cast<std::uint64_t>(starts[k])), 0);
      ASSERT_GE(f.ReadLine(line), 0) << path << " line " << k;
      EXPECT_EQ(std::u16string(line), lines[k]) << path << " line " << k;
    }
  }
}

TEST(TIFile, DetectedCodesGoThroughConvertInOnePiece) {
  TTempDir dir;
  TCharCode det(1000);
  // A kanji run that spans far more than any piece size of the original.
  std::string jis = "\x1b$B";
  // These 10000 bytes are governed by the one escape sequence in front of them. If the run were
  // converted in separate pieces, a later piece would lack that escape and read as plain "$" and
  // quote characters.
  for (int i = 0; i < 5000; ++i) jis += "$\"";
  jis += "\x1b(B\nx\n";
  const std::string path = dir.Write("jis", jis);
  det.SetCode(0);
  const auto lines = ReadGeneral(path, 0, &det);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::u16string(5000, u'\u3042'));
  EXPECT_EQ(lines[1], u"x");
  // EUC-JP with a 0 in the middle: the rest is not lost.
  const std::string euc = dir.Write("euc", B({0xa4, 0xa2, 0, 0xa4, 0xa4, '\n'}));
  det.SetCode(ccEUCJP);
  EXPECT_EQ(ReadGeneral(euc, ccEUCJP, &det), (std::vector<std::u16string>{u"\u3042\u3044"}));
}

// ---------------------------------------------------------------------------

TEST(TOFileW, EncodingsMarksAndTextMode) {
  TTempDir dir;
  struct Case {
    int code;
    bool bom;
    bool textMode;
    std::u16string text;
    std::string bytes;
  };
  // In text mode an LF gains its CR in the target encoding, such as 0D 00 0A 00 in UTF-16LE. In
  // the surrogate case, D800 takes the "b" after it along and both disappear, while the final DC00
  // is written as the three bytes ed b0 80.
  const Case cases[] = {
      {TOFileW::kUTF16LE, true, true, u"a\n", B({0xFF, 0xFE, 0x61, 0, 0x0D, 0, 0x0A, 0})},
      {TOFileW::kUTF16LE, false, false, u"a\n", B({0x61, 0, 0x0A, 0})},
      {TOFileW::kUTF16BE, true, false, u"\u3042", B({0xFE, 0xFF, 0x30, 0x42})},
      {TOFileW::kUTF8, true, true, u"\u3042\n", "\xef\xbb\xbf\xe3\x81\x82\r\n"},
      {TOFileW::kUTF8, false, false, u"\U0001F600", "\xf0\x9f\x98\x80"},
      {TOFileW::kUTF8, false, false, u"a\xd800" u"bc\xdc00", "ac\xed\xb0\x80"},  // lone high goes with the next unit
      {TOFileW::kAnsi, true, true, u"\u3042\n", "\x82\xa0\r\n"},                  // no mark for ANSI
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string path = dir.File("o" + std::to_string(i++));
    TOFileW out;
    ASSERT_EQ(out.Create(path.c_str()), 0);
    out.SetTextMode(c.textMode);
    out.SetEncoding(c.code);
    if (c.bom) {
      // The refusal of a mark for ANSI is not a lasting error: the Write and Close below must
      // still succeed.
      EXPECT_EQ(out.WriteBOM(), c.code == TOFileW::kAnsi ? -1 : 0);
    }
    EXPECT_EQ(out.Write(c.text), 0);
    EXPECT_EQ(out.Close(), 0);
    EXPECT_EQ(ReadWholeFile(path), c.bytes) << path;
  }
}

TEST(TOFileW, LargeTextRoundTripsThroughTheReader) {
  TTempDir dir;
  std::u16string line;
  // The letters run from U+3041 to U+3090 and repeat. With the surrogate pair a line has 302
  // units, or 904 bytes in UTF-8, so a hundred of them force many flushes at changing positions
  // within characters.
  for (int i = 0; i < 300; ++i) line += static_cast<char16_t>(u'\u3041' + i % 80);
  line += u"\U0001F600";
  for (int code : {TOFileW::kUTF16LE, TOFileW::kUTF16BE, TOFileW::kUTF8}) {
    const std::string path = dir.File("big" + std::to_string(code));
    TOFileW out;
    ASSERT_EQ(out.Create(path.c_str()), 0);
    out.SetTextMode(true);
    out.SetEncoding(code);
    ASSERT_EQ(out.WriteBOM(), 0);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(out.WriteLine(line), 0);
    ASSERT_EQ(out.Close(), 0);
    const auto lines = ReadGeneral(path);
    ASSERT_EQ(lines.size(), 100u) << code;
    EXPECT_EQ(lines[99], line);
  }
}

TEST(TOFileW, AppendCreateAndProgramFiles) {
  TTempDir dir;
  const std::string path = dir.File("h.txt");
  TOFileW out;
  // The file does not exist yet, so this open creates it and writes the UTF-16LE mark. The
  // encoding is set as well, since no SetEncoding call follows.
  ASSERT_EQ(OpenProgramTextFile(out, path.c_str()), 0);
  out.SetTextMode(true);
  ASSERT_EQ(out.WriteLine(u"one"), 0);
  ASSERT_EQ(out.Close(), 0);
  ASSERT_EQ(OpenProgramTextFile(out, path.c_str()), 0);  // not empty: no second mark
  out.SetTextMode(true);
  ASSERT_EQ(out.WriteLine(u"two"), 0);
  ASSERT_EQ(out.Close(), 0);
  EXPECT_EQ(ReadWholeFile(path), "\xff\xfe" + Utf16Bytes(u"one\r\ntwo\r\n", false));

  // Appending goes in front of a final end-of-file mark.
  const std::string marked = dir.Write("eof.txt", "abc\x1a");
  // The four bytes end in the mark 1a. Appending starts on top of it, so "de" replaces it, and
  // Close does not put a new one at the end.
  ASSERT_EQ(out.OpenAppend(marked.c_str()), 0);
  out.SetEncoding(TOFileW::kAnsi);
  ASSERT_EQ(out.Write(u"de"), 0);
  ASSERT_EQ(out.Close(), 0);
  EXPECT_EQ(ReadWholeFile(marked), "abcde");

  // Create truncates and makes a read-only file writable.
  const std::string ro = dir.Write("ro.txt", "old contents");
  // With mode 0444 an ordinary user cannot open the file for writing, so Create has to change the
  // permissions first. The old text is longer than "new", which would leave a visible tail if the
  // file were not truncated.
  chmod(ro.c_str(), 0444);
  ASSERT_EQ(out.Create(ro.c_str()), 0);
  out.SetEncoding(TOFileW::kUTF8);
  ASSERT_EQ(out.Write(u"new"), 0);
  ASSERT_EQ(out.Close(), 0);
  EXPECT_EQ(ReadWholeFile(ro), "new");

  EXPECT_EQ(out.Create(dir.Path().c_str()), -1);
  EXPECT_EQ(out.Write(u"x"), -1) << "not open";
}

TEST(TOFileW, FailedFlushFailsTheWrite) {
  // On Linux this device accepts an open but fails each write with a full-disk error, which makes
  // a flush fail on demand.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TOFileW out;
  ASSERT_EQ(out.OpenAppend("/dev/full"), 0);
  const std::u16string text(5000, u'x');  // more than the buffer holds
  EXPECT_EQ(out.Write(text), -1);
  EXPECT_TRUE(out.Error());
  // The failure stays with the writer, so a caller that checks only Close still learns that data
  // was lost.
  EXPECT_EQ(out.Close(), -1);
}

// ---------------------------------------------------------------------------

TEST(FileUtilities, StampsAndTimes) {
  TTempDir dir;
  const std::string a = dir.Write("a", "x");
  const std::string b = dir.Write("b", "y");
  // 2020-01-01 00:00:00.5 UTC as a FILETIME: 132223104005000000.
  const struct timespec times[2] = {{1577836800, 500000000}, {1577836800, 500000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
  EXPECT_EQ(GetFileStamp(a.c_str()), static_cast<std::uint32_t>(132223104005000000ull & 0xFFFFFFFFu));
  // 0 stands for a file whose time cannot be read, here and for the UTF-16 path below.
  EXPECT_EQ(GetFileStamp(dir.File("missing").c_str()), 0u);
  EXPECT_NE(GetFileStamp(b.c_str()), GetFileStamp(a.c_str()));
  ASSERT_TRUE(CopyFileTimes(a.c_str(), b.c_str()));
  EXPECT_EQ(GetFileStamp(b.c_str()), GetFileStamp(a.c_str()));
  EXPECT_FALSE(CopyFileTimes(dir.File("missing").c_str(), b.c_str()));
  EXPECT_EQ(GetFileStamp(std::u16string_view(u"/nonexistent/\u3042")), 0u);
}

TEST(FileUtilities, DeleteTreeKeepsTheFolderAndFollowsNoLink) {
  TTempDir dir, outside;
  const std::string keep = outside.Write("keep.txt", "precious");
  const std::filesystem::path root = dir.File("cache");
  std::filesystem::create_directories(root / "x" / "y");
  std::filesystem::create_directories(root / "z");
  for (const auto& p : {root / "f1", root / "x" / "f2", root / "x" / "y" / "f3", root / "z" / "f4"})
    std::ofstream(p) << "data";
  // The link leads out of the tree to a folder with a file in it. Deletion must remove the link
  // itself and not enter it, which the contents of keep.txt prove afterwards.
  std::filesystem::create_directory_symlink(outside.Path(), root / "x" / "link");
  EXPECT_TRUE(DirHasEntries(root.c_str()));
  ASSERT_TRUE(DeleteTree(root.c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(root));
  EXPECT_FALSE(DirHasEntries(root.c_str()));
  EXPECT_EQ(ReadWholeFile(keep), "precious");
  EXPECT_TRUE(DeleteTree(root.c_str())) << "an empty folder";
  EXPECT_FALSE(DeleteTree(dir.File("missing").c_str()));
  // DirHasEntries returns false for a missing folder as well as for an empty one, so it cannot be
  // used to test existence. DeleteTree does tell them apart.
  EXPECT_FALSE(DirHasEntries(dir.File("missing").c_str()));
}

}  // namespace

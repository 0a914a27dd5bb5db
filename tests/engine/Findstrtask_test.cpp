#include "engine/Findstrtask.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "LogCapture.h"
#include "cache/Changefilenotify.h"
#include "commonLib/appfolders.h"
#include "commonLib/dllloader.h"
#include "commonLib/prgcommon.h"
#include "engine/Bregonigctrl.h"
#include "engine/Bufsearch.h"
#include "engine/Foldfind.h"
#include "engine/Literalscan.h"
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
    if (info->kind == fkHit) s->hits.push_back({info->line, info->column, std::u16string(info->text)});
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

// A line that never ends is held up to the line limit (256 MiB; 2 MiB here):
// it is searched that far and its file ends there, with the designed word;
// the next file is searched as usual. Bytes and UTF-16 alike.
TEST(FindStrTask, ALineWithoutAnEndIsSearchedUpToTheLimitAndItsFileEnds) {
  TTempDir dir;
  constexpr std::size_t kLimit = 2u << 20;
  for (const std::size_t unit : {1u, 2u}) {
    // Stored units of ASCII text, little-endian for UTF-16.
    const auto text = [&](std::string_view ascii) {
      std::string out;
      for (const char c : ascii) {
        out += c;
        if (unit == 2) out += '\0';
      }
      return out;
    };
    const std::size_t held = kLimit / unit;  // units of the line that are searched
    std::string line(3 * held, 'x');
    line.replace(held / 2, 6, "needle");   // inside the limit
    line.replace(held + 100, 6, "needle");  // past it
    const std::string bytes = (unit == 2 ? std::string("\xFF\xFE") : std::string()) + text(line) +
                              text("\nneedle after\n");
    const std::string longPath = dir.Write(unit == 2 ? "long16" : "long8", bytes);
    const std::string nextPath = dir.Write("next", "needle next\n");

    struct Sink {
      std::mutex lock;
      std::vector<std::pair<std::uint32_t, std::int32_t>> hits;  // file, line
      std::vector<std::int32_t> columns;
    } sink;
    TFoundCallback cb = [](std::unique_ptr<TFoundInfo>& info, void* user) {
      auto* s = static_cast<Sink*>(user);
      std::lock_guard<std::mutex> g(s->lock);
      if (info->kind == fkHit) {
        s->hits.emplace_back(info->fileNo, info->line);
        s->columns.push_back(info->column);
      }
      return 0;
    };
    TLogCapture log;
    TFindStrTask task(1, nullptr);
    task.SetMaxLineBytes(kLimit);
    task.SetPattern(u"needle", sfExplicit | sfAutoCode, cb, &sink, nullptr);
    ASSERT_TRUE(task.Start());
    task.PostJob(TFindJob{PathFromNative(longPath), 0, bytes.size(), 0});
    task.PostJob(TFindJob{PathFromNative(nextPath), 0, 12, 1});
    task.PostEnd();
    task.Wait();
    const std::vector<std::pair<std::uint32_t, std::int32_t>> want = {{0, 0}, {1, 0}};
    EXPECT_EQ(sink.hits, want) << unit;
    ASSERT_EQ(sink.columns.size(), 2u);
    EXPECT_EQ(sink.columns[0], static_cast<std::int32_t>(held / 2));
    EXPECT_EQ(log.Count("Too big section!! enlarge pagesize or continue to map the next page"), 1) << unit;
    EXPECT_EQ(task.FilesSearched(), 2u);
  }
}

// Everything a hit record says about its line.
struct Record {
  std::int32_t line;
  std::int32_t column;
  std::u16string text;
  std::uint32_t beforeCount;
  std::uint64_t beforeOffset;
  std::uint64_t afterOffset;
  bool operator==(const Record&) const = default;
};

void PrintTo(const Record& r, std::ostream* os) {
  *os << "line " << r.line << " column " << r.column << " [" << WideToUtf8(r.text) << "] before " << r.beforeCount
      << "@" << r.beforeOffset << " after @" << r.afterOffset;
}

// A kind-4 record: message, its number, the file.
struct Notice {
  std::int32_t message;
  std::uint32_t code;
  std::string path;
  bool operator==(const Notice&) const = default;
};

void PrintTo(const Notice& n, std::ostream* os) {
  *os << std::hex << "message " << n.message << std::dec << " code " << n.code << " " << n.path;
}

struct Outcome {
  std::vector<Record> records;
  std::vector<Notice> notices;
};

// One worker reading in reads of readSize bytes (and converting JIS and
// EUC-JP pieces of piece bytes): what it reports for one file whose
// enumerated time stamp is stamp.
Outcome RunWorker(const std::string& path, const std::u16string& pattern, SearchFlags flags,
                  std::size_t readSize = TFindStrTask::kReadSize, std::uint32_t stamp = 0,
                  std::size_t piece = TFindStrTask::kConvertPiece) {
  struct Sink {
    std::mutex lock;
    Outcome out;
  } sink;
  TFoundCallback cb = [](std::unique_ptr<TFoundInfo>& info, void* user) {
    auto* s = static_cast<Sink*>(user);
    std::lock_guard<std::mutex> g(s->lock);
    if (info->kind == fkHit)
      s->out.records.push_back({info->line, info->column, std::u16string(info->text), info->beforeCount, info->beforeOffset,
                                info->afterOffset});
    if (info->kind == fkError) s->out.notices.push_back({info->line, info->code, PathToNative(info->name)});
    return 0;
  };
  TFindStrTask task(1, nullptr);
  task.SetPattern(pattern, flags, cb, &sink, nullptr);
  task.SetReadSize(readSize);
  task.SetConvertPiece(piece);
  EXPECT_TRUE(task.Start());
  task.PostJob(TFindJob{PathFromNative(path), stamp, std::filesystem::file_size(path), 0});
  task.PostEnd();
  task.Wait();
  return sink.out;
}

std::vector<Record> RecordsOf(const std::string& path, const std::u16string& pattern, SearchFlags flags,
                              std::size_t readSize) {
  return RunWorker(path, pattern, flags, readSize).records;
}

std::vector<std::u16string> Texts(const Outcome& o) {
  std::vector<std::u16string> t;
  for (const Record& r : o.records) t.push_back(r.text);
  return t;
}

// A file built line by line, so that what every line holds and where it
// starts is known without splitting the bytes again.
struct LineFile {
  std::string bytes;
  std::vector<std::u16string> lines;
  std::vector<std::uint64_t> starts;  // and the end of the data last

  // The records a search for rx must give.
  std::vector<Record> Truth(TBregonig& rx) const {
    std::vector<Record> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!rx.MatchFrom(lines[i], 0)) continue;
      std::int32_t length = 0, column = 0;
      rx.GetLastMatch(length, column);
      const auto before = static_cast<std::uint32_t>(std::min<std::size_t>(i, 10));
      out.push_back({static_cast<std::int32_t>(i), column, lines[i], before, starts[i - before], starts[i + 1]});
    }
    return out;
  }
};

enum class Enc { Utf8, ShiftJis, EucJp, Jis, Utf16Le, Utf16Be };

std::string Encode(Enc enc, std::u16string_view text) {
  switch (enc) {
    case Enc::Utf8: return WideToUtf8(text);
    case Enc::ShiftJis: return WideToAnsi(text);
    case Enc::EucJp: {
      std::string out;
      for (const char16_t c : text) {
        if (c == u'表') out += "\xC9\xBD";
        else if (c == u'現') out += "\xB8\xBD";
        else out += static_cast<char>(c);  // ASCII and the line ends
      }
      return out;
    }
    case Enc::Jis: {
      std::string out;
      for (const char16_t c : text) {
        if (c == u'表') out += "\x1B$BI=\x1B(B";
        else if (c == u'現') out += "\x1B$B8=\x1B(B";
        else out += static_cast<char>(c);
      }
      return out;
    }
    case Enc::Utf16Le:
    case Enc::Utf16Be: {
      std::string out;
      for (const char16_t c : text) {
        const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        out += enc == Enc::Utf16Le ? std::string{lo, hi} : std::string{hi, lo};
      }
      return out;
    }
  }
  return {};
}

// Random lines ending mostly in end (CR, CR LF or NUL), now and then in
// another line end, the last one maybe without any.
LineFile MakeLineFile(Enc enc, std::u16string_view end, std::mt19937& rng, std::size_t lineCount) {
  const std::u16string words[] = {u"needle", u"x", u"表", u"表現", u" ", u"nee", u"dle"};
  const std::u16string ends[] = {u"\r", u"\r\n", std::u16string(1, u'\0'), std::u16string(u"\0\n", 2), u"\n"};
  LineFile f;
  std::u16string lastEnd;
  for (std::size_t i = 0; i < lineCount; ++i) {
    std::u16string text;
    for (int k = static_cast<int>(rng() % 5); k > 0; --k) text += words[rng() % std::size(words)];
    std::u16string term = rng() % 4 ? std::u16string(end) : ends[rng() % std::size(ends)];
    // An empty line must not turn the line end before it into a pair.
    if (text.empty() && term[0] == u'\n' && (lastEnd == u"\r" || lastEnd == std::u16string(1, u'\0'))) term = u"\r";
    if (i + 1 == lineCount && !text.empty() && rng() % 2) term.clear();
    f.starts.push_back(f.bytes.size());
    f.lines.push_back(text);
    f.bytes += Encode(enc, text + term);
    lastEnd = term;
  }
  f.starts.push_back(f.bytes.size());
  return f;
}

SearchFlags CodeFlags(Enc enc) {
  switch (enc) {
    case Enc::Utf8: return sfCodeUTF8;
    case Enc::ShiftJis: return sfCodeAnsi;
    case Enc::EucJp: return sfCodeEUCJP;
    case Enc::Jis: return sfCodeJIS;
    case Enc::Utf16Le: return sfCodeUTF16LE;
    case Enc::Utf16Be: return sfCodeUTF16BE;
  }
  return 0;
}

// A CR or NUL that ends one read, with a LF at the start of the next or
// not, ends exactly one line: at every read size from one byte up, for every
// way of reading lines (plain, anchored empty line, regular expression).
// Descriptors the process holds.
std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(FindStrTask, JobsPassASmallQueueInOrderOpenedInTheirHeldFolderOrByPath) {
  TTempDir dir;
  const std::string sub = dir.File("sub");
  std::filesystem::create_directory(sub);
  const std::size_t before = OpenDescriptors();
  {
    const int dirFd = ::open(sub.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    const __uxstrW prefix = PathFromNative(sub + "/");
    std::shared_ptr<const TJobFolder> folder = TJobFolder::Hold(dirFd, prefix.size());
    ::close(dirFd);  // the folder holds a descriptor of its own
    ASSERT_NE(folder, nullptr);

    struct Sink {
      std::mutex lock;
      std::vector<std::pair<std::uint32_t, std::string>> hits;  // file number, name on its first hit
    } sink;
    TFoundCallback cb = [](std::unique_ptr<TFoundInfo>& info, void* user) {
      auto* s = static_cast<Sink*>(user);
      std::lock_guard<std::mutex> g(s->lock);
      if (info->kind == fkHit) s->hits.emplace_back(info->fileNo, PathToNative(info->name));
      return 0;
    };
    // Three slots: the queue wraps round many times.
    TFindStrTask task(1, nullptr, 3);
    task.SetPattern(u"needle", sfExplicit | sfAutoCode, cb, &sink, nullptr);
    ASSERT_TRUE(task.Start());
    std::vector<std::pair<std::uint32_t, std::string>> want;
    for (std::uint32_t i = 0; i < 40; ++i) {
      // Even files by name in the held folder, odd ones by their path; a
      // name that is not there is searched by neither.
      const std::string name = "f" + std::to_string(i);
      const std::string path = (i % 2 ? dir.Path() : sub) + "/" + name;
      if (i % 5 != 4) {
        std::ofstream(path, std::ios::binary) << "x\nneedle " << i << "\n";
        want.emplace_back(i, path);
      }
      TFindJob job{PathFromNative(path), 0, TFindJob::kSizeUnknown, i};
      if (i % 2 == 0) job.folder = folder;
      ASSERT_TRUE(task.PostJob(std::move(job)));
    }
    folder.reset();
    task.PostEnd();
    task.Wait();
    EXPECT_EQ(sink.hits, want);
    EXPECT_EQ(task.FilesSearched(), 40u);
  }
  // The held folder's descriptor went with its last job.
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(FindStrTask, HeldFoldersAreLimitedAndFreedWithTheirLastHolder) {
  TTempDir dir;
  const int dirFd = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  std::vector<std::shared_ptr<const TJobFolder>> held;
  for (;;) {
    std::shared_ptr<const TJobFolder> f = TJobFolder::Hold(dirFd, 1);
    if (!f) break;
    held.push_back(std::move(f));
    ASSERT_LT(held.size(), 10000u) << "no limit";
  }
  EXPECT_GT(held.size(), 16u);
  EXPECT_LT(held.size(), 1000u);
  held.pop_back();
  EXPECT_NE(TJobFolder::Hold(dirFd, 1), nullptr);  // room again, given back at once
  held.clear();
  ::close(dirFd);
}

TEST(FindStrTask, AFileWhoseSizeSaysNothingIsReadToItsEnd) {
  // /proc files tell a size of 0 and come in short reads; the stack is
  // mapped near the end.
  constexpr const char* kMaps = "/proc/self/maps";
  int reads = 0;
  {
    const int fd = ::open(kMaps, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<char> buffer(1 << 20);
    while (::read(fd, buffer.data(), buffer.size()) > 0) ++reads;
    ::close(fd);
  }
  if (reads < 2) GTEST_SKIP() << kMaps << " comes in one read here";
  const std::vector<Hit> hits = SearchWithWorker(kMaps, u"[stack]", sfExplicit | sfAutoCode);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_GT(hits[0].line, 0);
}

TEST(FindStrTask, LineEndsOnReadBoundariesAtEveryReadSize) {
  TTempDir dir;
  const Enc encodings[] = {Enc::Utf8, Enc::ShiftJis, Enc::EucJp, Enc::Utf16Le, Enc::Utf16Be};
  const std::u16string ends[] = {u"\r", u"\r\n", std::u16string(1, u'\0')};
  const std::u16string patterns[] = {u"needle", u"^$", u"ne+d|表現"};
  std::mt19937 rng(20);
  int file = 0;
  for (const Enc enc : encodings) {
    for (const std::u16string& end : ends) {
      const LineFile f = MakeLineFile(enc, end, rng, 60);
      const std::string path = dir.Write("b" + std::to_string(file++), f.bytes);
      for (const std::u16string& pattern : patterns) {
        auto rx = CreateRegExp(pattern, false);
        ASSERT_TRUE(rx && rx->IsCompiled());
        const std::vector<Record> truth = f.Truth(*rx);
        for (std::size_t size = 1; size <= 48; ++size)
          ASSERT_EQ(RecordsOf(path, pattern, CodeFlags(enc) | sfRegExp, size), truth)
              << "file " << file - 1 << " pattern " << WideToUtf8(pattern) << " read size " << size;
      }
    }
  }
}

// JIS and EUC-JP text is converted a piece of whole lines at a time: at
// every piece size from one byte up, in files of CR, CR LF and NUL lines,
// a piece never splits a line or a CR LF, and the line numbers and preview
// offsets go on across pieces as across reads.
TEST(FindStrTask, ConvertedPiecesEndOnWholeLinesAtEveryPieceSize) {
  TTempDir dir;
  const std::u16string ends[] = {u"\r", u"\r\n", std::u16string(1, u'\0')};
  const std::u16string patterns[] = {u"^$", u"ne+d|表現"};
  std::mt19937 rng(31);
  int file = 0;
  for (const Enc enc : {Enc::EucJp, Enc::Jis}) {
    for (const std::u16string& end : ends) {
      const LineFile f = MakeLineFile(enc, end, rng, 60);
      const std::string path = dir.Write("p" + std::to_string(file++), f.bytes);
      for (const std::u16string& pattern : patterns) {
        auto rx = CreateRegExp(pattern, false);
        ASSERT_TRUE(rx && rx->IsCompiled());
        const std::vector<Record> truth = f.Truth(*rx);
        for (const std::size_t read : {std::size_t{29}, TFindStrTask::kReadSize})
          for (std::size_t piece = 1; piece <= 48; ++piece)
            ASSERT_EQ(RunWorker(path, pattern, CodeFlags(enc) | sfRegExp, read, 0, piece).records, truth)
                << "file " << file - 1 << " pattern " << WideToUtf8(pattern) << " read " << read << " piece "
                << piece;
      }
    }
  }
}

// The worker's own read size: a CR that is the last byte (or unit) of the
// first and of the second read, in CR and CR LF files of every detected
// code. '^$' finds no empty line, and the hits around the cut keep their
// text and preview offsets.
TEST(FindStrTask, ACrThatEndsAFullReadEndsOneLine) {
  TTempDir dir;
  const std::size_t read = TFindStrTask::kReadSize;
  struct Case {
    Enc enc;
    std::string mark;
  };
  const Case cases[] = {{Enc::Utf8, ""}, {Enc::ShiftJis, ""}, {Enc::Utf16Le, "\xFF\xFE"}};
  for (const Case& c : cases) {
    for (const std::u16string end : {u"\r", u"\r\n"}) {
      const std::size_t unit = c.enc == Enc::Utf16Le ? 2 : 1;
      LineFile f;
      f.bytes = c.mark;
      auto add = [&](const std::u16string& text) {
        f.starts.push_back(f.bytes.size());
        f.lines.push_back(text);
        f.bytes += Encode(c.enc, text + end);
      };
      // Filler up to a line whose CR is the read's last byte or unit, then
      // a hit on each side of the cut.
      for (const std::size_t boundary : {read, 2 * read}) {
        const std::u16string hit = u"表 needle";
        const std::size_t hitBytes = Encode(c.enc, hit + end).size();
        while (f.bytes.size() + 2 * hitBytes + 200 * unit < boundary) add(u"filler line 表現 " + std::u16string(40, u'.'));
        add(hit);
        // The last line before the cut: its CR ends the read.
        const std::size_t crAt = boundary - unit;
        const std::size_t textUnits = (crAt - f.bytes.size()) / unit;
        std::u16string last(textUnits, u'y');
        last.replace(0, 6, u"needle");
        add(last);
        ASSERT_EQ(f.bytes.size() - Encode(c.enc, end).size(), crAt);
        add(u"needle after the cut");
      }
      add(u"the end");
      f.starts.push_back(f.bytes.size());
      const std::string path = dir.Write("full" + std::to_string(static_cast<int>(c.enc)) + std::to_string(end.size()),
                                         f.bytes);
      for (const std::u16string pattern : {u"^$", u"needle"}) {
        auto rx = CreateRegExp(pattern, false);
        const std::vector<Record> truth = f.Truth(*rx);
        ASSERT_EQ(RecordsOf(path, pattern, sfAutoCode | sfRegExp, read), truth)
            << static_cast<int>(c.enc) << " " << end.size() << " " << WideToUtf8(pattern);
        if (pattern == u"^$") {
          EXPECT_TRUE(truth.empty());
        }
      }
    }
  }
}

// A line on which the regular expression reaches its match limit is neither
// a hit nor a miss: the file is reported with the number of such lines. A
// line the engine's default limit lets it decide is decided.
TEST(FindStrTask, LinesGivenUpAtTheRegExpLimitAreReported) {
  TTempDir dir;
  const std::string evil = std::string(40, 'x') + "z xy";  // (x+x+)+ tries 2^40 ways to fail
  const std::string path =
      dir.Write("limit.txt", std::string(20, 'x') + " needle\n" + evil + "\nplain\n" + evil + "\nneedle\n");
  const Outcome o = RunWorker(path, u"(x+x+)+y|needle", sfRegExp | sfCodeUTF8);
  EXPECT_EQ(Texts(o), (std::vector<std::u16string>{u"xxxxxxxxxxxxxxxxxxxx needle", u"needle"}));
  EXPECT_EQ(o.notices, (std::vector<Notice>{{kMsgRegExpLimit, 2, path}}));

  const std::string calm = dir.Write("calm.txt", "needle\nplain\n");
  EXPECT_TRUE(RunWorker(calm, u"(x+x+)+y|needle", sfRegExp | sfCodeUTF8).notices.empty());
}

// Cut to its first 254 characters a pattern finds what the whole does not:
// a plain string its own beginning, a regular expression an empty
// alternative that matches every line.
TEST(FindStrTask, LongPatternsAreSearchedWhole) {
  TTempDir dir;
  const std::u16string kanji = u"正規表現";
  std::u16string whole;
  while (whole.size() < 300) whole += kanji;  // 900 bytes in UTF-8, 600 in Shift_JIS
  const std::u16string head = whole.substr(0, 254);
  const std::u16string regex = std::u16string(253, u'z') + u"|needle";
  for (const SearchFlags code : {sfCodeUTF8, sfCodeAnsi, sfCodeUTF16LE}) {
    const Enc enc = code == sfCodeUTF8 ? Enc::Utf8 : code == sfCodeAnsi ? Enc::ShiftJis : Enc::Utf16Le;
    const std::string path = dir.Write("long" + std::to_string(code >> 24),
                                       Encode(enc, head + u"\n" + whole + u"\nplain\nx needle\n"));
    for (const bool fold : {false, true}) {
      const SearchFlags flags = code | (fold ? sfIgnoreCase : 0);
      EXPECT_EQ(Texts(RunWorker(path, whole, flags)), std::vector<std::u16string>{whole}) << code << fold;
      EXPECT_EQ(Texts(RunWorker(path, regex, flags | sfRegExp)), std::vector<std::u16string>{u"x needle"}) << code;
    }
  }
}

// With the copy cache on, the copy is what is read: made on first use,
// kept while the file's time stamp holds, made again when it changes. A
// file that cannot be copied is named in a kind-4 record and searched where
// it is.
TEST(FindStrTask, TheCopyCacheIsReadRefreshedAndItsFailuresReported) {
  TTempDir dir;
  TFolderPaths folders;
  folders.cache = dir.Path() + "/cachehome";
  OverrideFolders(folders);
  CacheFolderChanged();
  struct Restore {
    ~Restore() {
      ClearFolderOverride();
      CacheFolderChanged();
    }
  } restore;
  const std::string path = dir.Write("a.txt", "old needle\n");
  auto stampOf = [](const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return FileTimeStamp(st.st_mtim);
  };
  const SearchFlags flags = sfUseCache | sfCodeUTF8;
  Outcome o = RunWorker(path, u"needle", flags, TFindStrTask::kReadSize, stampOf(path));
  EXPECT_EQ(Texts(o), std::vector<std::u16string>{u"old needle"});
  EXPECT_TRUE(o.notices.empty());
  const std::string copy = PathToNative(CacheCopyPath(GetCacheFolder(), PathFromNative(path)));
  ASSERT_EQ(ReadWholeFile(copy), "old needle\n");

  // A copy whose stamp still matches is read in place of the file.
  {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << "copy needle\n";
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
  }
  o = RunWorker(path, u"needle", flags, TFindStrTask::kReadSize, stampOf(path));
  EXPECT_EQ(Texts(o), std::vector<std::u16string>{u"copy needle"});

  // The file changes: a new stamp makes a new copy.
  dir.Write("a.txt", "new needle\n");
  {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    st.st_mtim.tv_sec += 10;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  o = RunWorker(path, u"needle", flags, TFindStrTask::kReadSize, stampOf(path));
  EXPECT_EQ(Texts(o), std::vector<std::u16string>{u"new needle"});
  EXPECT_EQ(ReadWholeFile(copy), "new needle\n");
  EXPECT_TRUE(o.notices.empty());

  // No place for the copy (a file where its folder should be): reported as
  // "path not found", and the file itself is searched.
  std::filesystem::remove_all(folders.cache + "/ccache");
  std::ofstream(folders.cache + "/ccache", std::ios::binary) << "not a folder";
  dir.Write("a.txt", "newest needle\n");
  o = RunWorker(path, u"needle", flags, TFindStrTask::kReadSize, stampOf(path) + 1);
  EXPECT_EQ(Texts(o), std::vector<std::u16string>{u"newest needle"});
  EXPECT_EQ(o.notices, (std::vector<Notice>{{kMsgPathNotFound, 3, path}}));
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

// A regular expression that is a choice of literals, matched caselessly as a
// romaji expansion is, gets one scan for all its literals with their case
// partners (K KELVIN SIGN and LONG S too) in every code. Random files of its
// pieces in other cases and widths, between bytes no decoder reads as they
// look, must give exactly the hits of matching every decoded line.
TEST(FindStrTask, ChoicesOfLiteralsFindWhatMatchingEveryLineFinds) {
  TTempDir dir;
  const std::u16string kensaku = u"(ケンサク|研削|検索|憲[冊作]|けんさく|ｋｅｎｓａｋｕ|kensaku)";
  const std::u16string patterns[] = {kensaku, FoldRegExp(kensaku, sfFoldKana | sfFoldWidth), u"ab|ｃd|検"};
  for (const std::u16string& p : patterns) ASSERT_NE(TLiteralScan::ForRegExp(p, true), nullptr) << WideToUtf8(p);
  const std::u16string words[] = {u"KEN", u"ken", u"\u212Aen", u"SAKU", u"\u017Faku", u"ＫＥＮ", u"ｓａｋｕ", u"ｹﾝｻｸ",
                                  u"ケン", u"サク", u"けんさく", u"検索", u"憲作", u"AB", u"Ｃd", u"x", u" ", u"検"};
  struct Code {
    SearchFlags flags;
    std::vector<std::string> pieces;
    std::u16string (*decode)(std::string_view);
  };
  Code codes[] = {
      {sfCodeUTF8, {"\xE3\x41", "\xC3\xA9", "\x80", "\n", "\r\n"},
       [](std::string_view b) -> std::u16string { return DecodeUtf8Line(b); }},
      {sfCodeAnsi, {"\x83", "\xEE\xE0", "\n", "\r\n"}, [](std::string_view b) -> std::u16string { return AnsiToWide(b); }},
      {sfCodeEUCJP, {"\xA4", "\x8E", "=?", "\n", "\r\n"}, [](std::string_view b) { return Nkf(TNkfInput::EUCJP, b); }},
  };
  for (const std::u16string& w : words) {
    codes[0].pieces.push_back(WideToUtf8(w));
    TConvResult r{};
    const std::string sjis = WideToAnsi(w, &r);
    if (r == TConvResult::Complete) codes[1].pieces.push_back(sjis);
    std::string euc;
    for (const char16_t c : w) {
      if (c < 0x80) {
        euc.push_back(static_cast<char>(c));
      } else if (c >= 0xFF61 && c <= 0xFF9F) {
        euc += {'\x8E', static_cast<char>(c - 0xFF61 + 0xA1)};
      } else if (const std::uint16_t cell = NkfSoleCell(c)) {
        euc += {static_cast<char>((cell >> 8) | 0x80), static_cast<char>((cell & 0xFF) | 0x80)};
      } else {
        euc.clear();
        break;
      }
    }
    if (!euc.empty()) codes[2].pieces.push_back(euc);
  }
  std::mt19937 rng(23);
  for (int round = 0; round < 150; ++round) {
    const Code& code = codes[round % std::size(codes)];
    std::string bytes;
    for (int k = static_cast<int>(rng() % 150); k > 0; --k) bytes += code.pieces[rng() % code.pieces.size()];
    const std::string path = dir.Write("m" + std::to_string(round), bytes);
    const std::u16string& pattern = patterns[rng() % std::size(patterns)];
    auto rx = CreateRegExp(pattern, true);
    ASSERT_TRUE(rx && rx->IsCompiled());
    const auto truth = EveryLine(bytes, code.decode, [&](const std::u16string& line) -> std::optional<std::int32_t> {
      if (!rx->MatchFrom(line, 0)) return std::nullopt;
      std::int32_t length = 0, column = 0;
      rx->GetLastMatch(length, column);
      return column;
    });
    ASSERT_EQ(SearchWithWorker(path, pattern, code.flags | sfRegExp | sfIgnoreCase), truth) << "round " << round;
  }
  // In automatic mode a whole small file that can only be UTF-8 or binary is
  // settled by its bytes: plain UTF-8, plain UTF-8 with a byte that makes it
  // binary (read as ANSI, where its UTF-8 kana match nothing), and UTF-8
  // that is not plain. The truth decodes the lines as the detection's code
  // reads them.
  std::vector<std::string> plainPieces, autoPieces = codes[0].pieces;
  for (const std::string& piece : codes[0].pieces)
    if (IsPlainUtf8(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size())) plainPieces.push_back(piece);
  autoPieces.insert(autoPieces.end(), {std::string(1, '\0'), "\x01", "\x7F", "\xF0\x9F\x98\x80", "\xE0\x81\xAB"});
  for (int round = 0; round < 150; ++round) {
    std::string bytes;
    const int kind = round % 3;  // 0 plain, 1 with a binary byte, 2 anything
    const std::vector<std::string>& pieces = kind == 2 ? autoPieces : plainPieces;
    for (int k = static_cast<int>(rng() % 150); k > 0; --k) bytes += pieces[rng() % pieces.size()];
    if (kind == 1) bytes.insert(0, "\x02");
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const TCharCodeId detected = DetectCharCode(b, bytes.size(), false);
    if (detected != ccUTF8 && detected != ccBinary && detected != ccShiftJIS) continue;
    const std::string path = dir.Write("a" + std::to_string(round), bytes);
    const std::u16string& pattern = patterns[rng() % std::size(patterns)];
    auto rx = CreateRegExp(pattern, true);
    ASSERT_TRUE(rx && rx->IsCompiled());
    const auto truth = EveryLine(
        bytes,
        detected == ccUTF8 ? codes[0].decode : codes[1].decode,
        [&](const std::u16string& line) -> std::optional<std::int32_t> {
          if (!rx->MatchFrom(line, 0)) return std::nullopt;
          std::int32_t length = 0, column = 0;
          rx->GetLastMatch(length, column);
          return column;
        });
    ASSERT_EQ(SearchWithWorker(path, pattern, sfAutoCode | sfRegExp | sfIgnoreCase), truth)
        << "round " << round << " code " << detected;
  }
  // UTF-16 in both byte orders, read in small pieces so that lines meet
  // read boundaries.
  for (const Enc enc : {Enc::Utf16Le, Enc::Utf16Be}) {
    for (int round = 0; round < 20; ++round) {
      LineFile f;
      for (int line = 0; line < 40; ++line) {
        std::u16string text;
        for (int k = static_cast<int>(rng() % 5); k > 0; --k) text += words[rng() % std::size(words)];
        f.starts.push_back(f.bytes.size());
        f.lines.push_back(text);
        f.bytes += Encode(enc, text + u"\r\n");
      }
      f.starts.push_back(f.bytes.size());
      const std::string path = dir.Write("w" + std::to_string(round), f.bytes);
      const std::u16string& pattern = patterns[rng() % std::size(patterns)];
      auto rx = CreateRegExp(pattern, true);
      ASSERT_TRUE(rx && rx->IsCompiled());
      ASSERT_EQ(RecordsOf(path, pattern, CodeFlags(enc) | sfRegExp | sfIgnoreCase, 32 + rng() % 64), f.Truth(*rx))
          << "round " << round;
    }
  }
}

// The romaji search itself, with the expansion of the installed library:
// the hits of matching every line with that expansion, in every code.
TEST(FindStrTask, RomajiHitsEqualMatchingEveryLineWithItsExpansion) {
  TDllLoader probe;
  if (!probe.Load(kMigemoLibrary) || ::access(MigemoDictPath().c_str(), R_OK) != 0)
    GTEST_SKIP() << "libmigemo.so.1 or its dictionary is not installed";
  const std::u16string expansion = ExpandRomaji(u"kensaku");
  ASSERT_FALSE(expansion.empty());
  ASSERT_NE(TLiteralScan::ForRegExp(expansion, true), nullptr) << WideToUtf8(expansion);
  auto rx = CompileRomajiExpansion(expansion);
  ASSERT_TRUE(rx && rx->IsCompiled());
  TTempDir dir;
  const std::u16string lines[] = {u"検索する", u"KenSaku here", u"no hit: kensa ku", u"ｋｅｎｓａｋｕ と ＫＥＮＳＡＫＵ",
                                  u"けんさく", u"x ケンサク", u"研削と憲作", u""};
  for (const Enc enc : {Enc::Utf8, Enc::ShiftJis, Enc::Utf16Le, Enc::Utf16Be}) {
    LineFile f;
    for (const std::u16string& text : lines) {
      f.starts.push_back(f.bytes.size());
      f.lines.push_back(text);
      f.bytes += Encode(enc, text + u"\n");
    }
    f.starts.push_back(f.bytes.size());
    const std::vector<Record> truth = f.Truth(*rx);
    ASSERT_EQ(truth.size(), 6u);  // the fixture holds hits and misses
    const std::string path = dir.Write("r" + std::to_string(static_cast<int>(enc)), f.bytes);
    EXPECT_EQ(RecordsOf(path, u"kensaku", CodeFlags(enc) | sfRomaji | sfIgnoreCase, TFindStrTask::kReadSize), truth)
        << static_cast<int>(enc);
  }
}

// In debug mode every file read in another code than the one asked for is
// logged: detected codes in automatic mode, a byte-order mark over a forced
// code.
// Whole files whose code is settled before the detection reads them all
// (7-bit text, and text only UTF-8 or binary can be): the hits and the code
// they are read in are the detection's, and a file without the word in any
// form it may be read in is left before its code is decided (not logged).
TEST(FindStrTask, FilesSettledBeforeDetectionKeepTheDetectedCodeAndHits) {
  TTempDir dir;
  const std::string ascii = dir.Write("ascii.txt", "first\nthe socket here\n");
  // The ideographic space rules Shift_JIS and EUC-JP out.
  const std::string utf8 = dir.Write("utf8.txt", "\xE3\x80\x80 intro\n\xE6\xAD\xA3\xE8\xA6\x8F\xE8\xA1\xA8\xE7\x8F\xBE socket\n");
  // The same start, then the Shift_JIS bytes of the word: no longer UTF-8,
  // so binary, read as ANSI.
  const std::string binary = dir.Write("binary.txt", "\xE3\x80\x80 intro\n\x90\xB3\x8B\x4B\x95\x5C\x8C\xBB socket\n");
  // Both forms of the word, binary: only the ANSI one is a hit.
  const std::string both =
      dir.Write("both.txt", "\xE6\xAD\xA3\xE8\xA6\x8F\xE8\xA1\xA8\xE7\x8F\xBE\n\xE3\x80\x80\n\x90\xB3\x8B\x4B\x95\x5C\x8C\xBB\n");
  struct Case {
    std::string path;
    std::u16string pattern;
    SearchFlags flags;
    std::vector<std::pair<std::int32_t, std::u16string>> hits;
    std::string logged;  // empty: nothing
  };
  const std::u16string word = u"\u6B63\u898F\u8868\u73FE";
  const Case cases[] = {
      {ascii, u"socket", 0, {{1, u"the socket here"}}, "changed: 0 -> 20127"},
      {ascii, u"SOCKET", sfIgnoreCase, {{1, u"the socket here"}}, "changed: 0 -> 20127"},
      {ascii, word, 0, {}, ""},
      {ascii, u"absent", 0, {}, ""},
      {utf8, word, 0, {{1, word + u" socket"}}, "changed: 0 -> 65001"},
      {utf8, u"Socket", sfIgnoreCase, {{1, word + u" socket"}}, "changed: 0 -> 65001"},
      {utf8, u"absent", 0, {}, ""},
      {binary, word, 0, {{1, word + u" socket"}}, ""},
      {binary, u"socket", 0, {{1, word + u" socket"}}, ""},
      {both, word, 0, {{2, word}}, ""},
      // Folded: the scans of the spellings settle the same files alike.
      {ascii, u"\uFF53\uFF4F\uFF43\uFF4B\uFF45\uFF54", sfFoldWidth, {{1, u"the socket here"}}, "changed: 0 -> 20127"},
      {ascii, word, sfFoldMask, {}, ""},
      {utf8, u"\uFF53\uFF4F\uFF43\uFF4B\uFF45\uFF54", sfFoldWidth, {{1, word + u" socket"}}, "changed: 0 -> 65001"},
      {utf8, u"\uFF41\uFF42\uFF53\uFF45\uFF4E\uFF54", sfFoldWidth, {}, ""},
      {binary, word, sfFoldMask, {{1, word + u" socket"}}, ""},
      {both, word, sfFoldMask, {{2, word}}, ""},
  };
  for (const auto& c : cases) {
    TLogCapture log;
    std::vector<std::pair<std::int32_t, std::u16string>> got;
    for (const Hit& h : SearchWithWorker(c.path, c.pattern, c.flags | sfAutoCode | sfDebug)) got.emplace_back(h.line, h.text);
    EXPECT_EQ(got, c.hits) << c.path << " " << WideToUtf8(c.pattern);
    if (c.logged.empty()) {
      EXPECT_EQ(log.Count(" changed: "), 0) << c.path << " " << WideToUtf8(c.pattern);
    } else {
      EXPECT_EQ(log.Count(c.path + " " + c.logged), 1) << c.path << " " << WideToUtf8(c.pattern);
    }
  }
}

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

namespace {

// A file whose code only bytes past the first read decide: the detection
// reads its sample on from the file, and the search goes on from the bytes
// already held.
TEST(FindStrTask, ADetectionSampleLongerThanTheFirstReadIsReadOnFromTheFile) {
  std::string text;
  auto line = [&](const char* unit) {
    for (int k = 0; k < 60; ++k) text += unit;
    text += "\n";
  };
  while (text.size() < TFindStrTask::kReadSize + 100000) line("\xE6\xAD\xA3");  // valid in three codes
  line("\xA4\xA2");  // no longer UTF-8
  while (text.size() < 1300000) line("\xE6\xAD\xA3");
  const auto* b = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto sample = static_cast<std::size_t>(kDefaultNumCharsDetection);
  const TCharCodeId code = DetectCharCode(b, sample, true);
  ASSERT_NE(code, DetectCharCode(b, TFindStrTask::kReadSize, true));
  TTempDir dir;
  const std::string path = dir.Write("long.txt", text);
  TLogCapture log;
  // 正 in UTF-8 is no Shift_JIS or EUC-JP spelling of it: read as the
  // first read alone would call it, every line would be a hit.
  ASSERT_NE(code, ccUTF8);
  EXPECT_TRUE(SearchWithWorker(path, u"\u6B63\u6B63", sfAutoCode | sfDebug).empty());
  EXPECT_EQ(log.Count(path + " changed: 0 -> " + std::to_string(code)), 1) << code;
  EXPECT_FALSE(SearchWithWorker(path, u"\u6B63\u6B63", sfCodeUTF8).empty());
}

}  // namespace

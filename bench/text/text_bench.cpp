// Throughput of the line readers, the converter and the detector.
// Files are generated once in a temporary folder and removed at exit.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "text/Charcode.h"
#include "text/Fileio.h"
#include "text/Nkfdll.h"

namespace {

namespace fs = std::filesystem;

// Japanese prose-like lines: kanji and kana with some ASCII, 20-120
// characters, in EUC-JP (JIS row/cell + 0x80), from which every other code
// is made.
std::string EucCorpus(std::size_t bytes) {
  // The fixed seed gives the same text on every run with one standard library, so rates from
  // different runs can be compared.
  std::mt19937 rng(42);
  std::string s;
  // Size is tested only between lines, and a line takes at most 120 * 2 + 2 = 242 bytes, so the
  // 256 spare bytes cover the overshoot without a reallocation.
  s.reserve(bytes + 256);
  while (s.size() < bytes) {
    const int chars = std::uniform_int_distribution<int>(20, 120)(rng);
    for (int i = 0; i < chars; ++i) {
      // Of ten kinds, two give an ASCII letter, three hiragana and five kanji, so about 80% of the
      // characters take two bytes.
      const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
      if (kind < 2) {
        s.push_back(static_cast<char>(std::uniform_int_distribution<int>('a', 'z')(rng)));
      } else if (kind < 5) {  // hiragana
        s.push_back(static_cast<char>(0xA4));
        s.push_back(static_cast<char>(std::uniform_int_distribution<int>(0xA1, 0xF3)(rng)));
      } else {  // level-1 kanji
        s.push_back(static_cast<char>(std::uniform_int_distribution<int>(0xB0, 0xCF)(rng)));
        s.push_back(static_cast<char>(std::uniform_int_distribution<int>(0xA1, 0xFE)(rng)));
      }
    }
    s += "\r\n";
  }
  return s;
}

// Expects ASCII and two-byte characters only: a byte of 0x80 or more always consumes the one after
// it. Output is as long as the input, since each pair maps to a pair.
std::string EucToSjis(const std::string& e) {
  std::string s;
  s.reserve(e.size());
  for (std::size_t i = 0; i < e.size(); ++i) {
    const auto c = static_cast<unsigned char>(e[i]);
    if (c < 0x80) {
      s.push_back(static_cast<char>(c));
      continue;
    }
    // Two JIS rows share one lead byte: odd rows take the lower trail range, even rows the upper.
    // B0 A1 has r = 0x30 and col = 0x21, giving lead 0x18 + 0x70 = 0x88 and trail 0x21 + 0x7E =
    // 0x9F. B1 A1 gives 89 40. For odd rows the step from 0x1F to 0x20 skips trail 0x7F, and rows
    // above 0x5E use 0xB0 so that leads jump from 0x9F to 0xE0.
    const int r = c - 0x80, col = static_cast<unsigned char>(e[++i]) - 0x80;
    const int lead = ((r + 1) >> 1) + (r <= 0x5E ? 0x70 : 0xB0);
    const int trail = col + ((r & 1) ? (col > 0x5F ? 0x20 : 0x1F) : 0x7E);
    s.push_back(static_cast<char>(lead));
    s.push_back(static_cast<char>(trail));
  }
  return s;
}

// Escapes are written only where the text changes between ASCII and kanji, with the current state
// held in kanji. For example 'a' A4 A2 CR becomes 'a' ESC $ B 24 22 ESC ( B CR.
std::string EucToJis(const std::string& e) {
  std::string s;
  s.reserve(e.size() + e.size() / 4);
  bool kanji = false;
  for (std::size_t i = 0; i < e.size(); ++i) {
    const auto c = static_cast<unsigned char>(e[i]);
    if (c < 0x80) {
      // The comma keeps both assignments under the if. Since CR LF is ASCII, each line end returns
      // to ASCII and no kanji state carries over into the next line.
      if (kanji) s += "\x1b(B", kanji = false;
      s.push_back(static_cast<char>(c));
    } else {
      if (!kanji) s += "\x1b$B", kanji = true;
      s.push_back(static_cast<char>(c & 0x7F));
      s.push_back(static_cast<char>(static_cast<unsigned char>(e[++i]) & 0x7F));
    }
  }
  return s;
}

// Decodes to UTF-16 first, then writes the byte order mark and each unit high byte first, whatever
// the host's order: U+3042 becomes 30 42.
std::string ToUtf16Be(const std::string& euc) {
  std::u16string u;
  NkfConvert(TNkfInput::EUCJP, euc.data(), euc.size(), u, false);
  std::string s = "\xfe\xff";
  for (char16_t c : u) {
    s.push_back(static_cast<char>(c >> 8));
    s.push_back(static_cast<char>(c & 0xFF));
  }
  return s;
}

// Owns the generated files: built whole on first use, deleted with the folder on destruction. The
// process id in the folder name keeps concurrent runs apart.
struct TFiles {
  fs::path dir;
  std::string sjis, euc, jis, utf16be;
  std::string sample;  // 1 MB of Shift_JIS
  TFiles() {
    dir = fs::temp_directory_path() / ("sifter-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string big = EucCorpus(100u << 20);
    sjis = Write("sjis.txt", EucToSjis(big));
    const std::string half = big.substr(0, 50u << 20);
    euc = Write("euc.txt", half);
    jis = Write("jis.txt", EucToJis(half));
    utf16be = Write("utf16be.txt", ToUtf16Be(half.substr(0, 25u << 20)));
    sample = EucToSjis(big.substr(0, 1u << 20));
  }
  ~TFiles() {
    // The error_code overload reports failure without throwing a filesystem error, which would end
    // the process if it left a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string Write(const char* name, const std::string& bytes) {
    const std::string p = (dir / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a reader can open the path.
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
};

// Callers fetch this before their timing loop, so the costly generation is not measured, and the
// repeated calls the benchmark library makes reuse the same files.
TFiles& Files() {
  static TFiles files;
  return files;
}

// Each iteration is one full pass from open to close. The line count adds up over all passes and
// is divided by the iterations at the end; the byte rate counts bytes in the file, not converted
// text.
void ReadFile(benchmark::State& state, const std::string& path, TCharCodeId code, bool mapped, bool converted) {
  TCharCode detector(kDefaultNumCharsDetection);
  TIFastFile f;
  f.SetDetector(&detector);
  const auto size = fs::file_size(path);
  std::size_t lines = 0;
  for (auto _ : state) {
    // Set again before each open so that every pass starts from the same code, whatever the last
    // one left in the detector.
    detector.SetCode(code);
    if (!f.Open(path.c_str(), code)) state.SkipWithError("open");
    // Maps from the current position to the end of the file. The length must fit 32 bits, which
    // the files of about 100 MiB or less do.
    if (mapped) f.MapSection(f.Tell(), static_cast<std::uint32_t>(size - f.Tell()));
    const char* n = nullptr;
    const char16_t* w = nullptr;
    std::size_t len = 0;
    while (converted ? f.ReadLineConverted(&n, &w, &len) : f.ReadLine(&n, &w, &len)) {
      benchmark::DoNotOptimize(len);
      ++lines;
    }
    f.Close();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["lines"] = static_cast<double>(lines) / static_cast<double>(state.iterations());
}

void BM_ReadLine_ShiftJIS_Buffered(benchmark::State& s) { ReadFile(s, Files().sjis, ccShiftJIS, false, false); }
void BM_ReadLine_ShiftJIS_Mapped(benchmark::State& s) { ReadFile(s, Files().sjis, ccShiftJIS, true, false); }
void BM_ReadLineConverted_EUCJP(benchmark::State& s) { ReadFile(s, Files().euc, ccEUCJP, false, true); }
void BM_ReadLineConverted_JIS(benchmark::State& s) { ReadFile(s, Files().jis, ccJIS, false, true); }
void BM_ReadLineConverted_UTF16BE(benchmark::State& s) { ReadFile(s, Files().utf16be, ccUTF16BE, false, true); }

void Convert(benchmark::State& state, TNkfInput in, const std::string& bytes) {
  // One unit per input byte is enough, as ASCII gives one unit per byte and a pair gives one for
  // two. Allocating here keeps it out of the timing.
  std::u16string out(bytes.size() + 1, u'\0');
  for (auto _ : state) {
    const TNkfResult r = NkfConvert(in, bytes.data(), bytes.size(), out.data(), out.size(), false);
    benchmark::DoNotOptimize(r.units);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

const std::string& Block(int which) {
  // Must come first, as the other two are made from it. All three hold the same text, though JIS
  // is longer by its escapes.
  static const std::string euc = EucCorpus(8u << 20);
  static const std::string jis = EucToJis(euc);
  static const std::string sjis = EucToSjis(euc);
  return which == 0 ? euc : which == 1 ? jis : sjis;
}

void BM_NkfConvert_EUCJP(benchmark::State& s) { Convert(s, TNkfInput::EUCJP, Block(0)); }
void BM_NkfConvert_JIS(benchmark::State& s) { Convert(s, TNkfInput::JIS, Block(1)); }
void BM_NkfConvert_ShiftJIS(benchmark::State& s) { Convert(s, TNkfInput::ShiftJIS, Block(2)); }

void BM_DetectCharCode_1MB(benchmark::State& state) {
  const std::string& sample = Files().sample;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        DetectCharCode(reinterpret_cast<const std::uint8_t*>(sample.data()), sample.size(), true));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample.size()));
}

// A slice of real UTF-8 text for the plain-UTF-8 check: the first MiB of
// the files under SIFTER_BENCH_UTF8_DIR when set, else generated prose
// (ASCII with kana and kanji as three-byte characters).
const std::string& Utf8Slice() {
  static const std::string slice = [] {
    std::string s;
    constexpr std::size_t kSize = 1u << 20;
    if (const char* dir = std::getenv("SIFTER_BENCH_UTF8_DIR")) {
      std::error_code ec;
      // Stops at the first walk error, at the end of the tree or once enough text is gathered; a
      // shortfall is filled with generated text below.
      for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator() &&
                                                                s.size() < kSize;
           it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::string part((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file joins whole or not at all, so one that fails the check cannot spoil the slice.
        if (IsPlainUtf8(reinterpret_cast<const std::uint8_t*>(part.data()), part.size())) s += part;
      }
      // The cut may split a character, so the loop below drops trailing non-ASCII bytes back to
      // the last ASCII one; the generator then refills the gap.
      if (s.size() > kSize) s.resize(kSize);
      while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0x80)) s.pop_back();  // whole characters
    }
    std::mt19937 rng(7);
    // A three-byte character added at kSize - 1 ends the slice at kSize + 2, so rates use
    // s.size().
    while (s.size() < kSize) {
      const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
      if (kind < 3) {
        s.push_back(kind == 0 && rng() % 8 == 0 ? '\n' : static_cast<char>('a' + rng() % 26));
      } else {
        // Leads E3 to E9 accept any two continuation bytes. E0 and ED would not, because of
        // overlong forms and surrogates.
        const int lead = kind < 6 ? 0xE3 : 0xE4 + static_cast<int>(rng() % 6);
        s.push_back(static_cast<char>(lead));
        s.push_back(static_cast<char>(0x80 + rng() % 64));
        s.push_back(static_cast<char>(0x80 + rng() % 64));
      }
    }
    return s;
  }();
  return slice;
}

void BM_IsPlainUtf8_1MB(benchmark::State& state) {
  const std::string& s = Utf8Slice();
  for (auto _ : state)
    benchmark::DoNotOptimize(IsPlainUtf8(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

// Uses the same slice as the check above, so the two times compare directly.
void BM_ClassifyPlainUtf8_1MB(benchmark::State& state) {
  const std::string& s = Utf8Slice();
  for (auto _ : state)
    benchmark::DoNotOptimize(ClassifyPlainUtf8(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

BENCHMARK(BM_ReadLine_ShiftJIS_Buffered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLine_ShiftJIS_Mapped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLineConverted_EUCJP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLineConverted_JIS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLineConverted_UTF16BE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NkfConvert_EUCJP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NkfConvert_JIS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NkfConvert_ShiftJIS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectCharCode_1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsPlainUtf8_1MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClassifyPlainUtf8_1MB)->Unit(benchmark::kMicrosecond);

}  // namespace

// Stays outside the namespace because it defines main. The temporary files go when statics are
// destroyed after main returns.
BENCHMARK_MAIN();

// Recording speed of the dictionary engine against SQLite, the store a user
// would pick instead: N distinct words (random Latin and Japanese, 3-20
// characters) inserted in one go (fast mode / one transaction), N random
// exact finds, and 10,000 prefix walks of 20 entries.
//
//   lexacore_bench [words] [folder]
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "commonLib/prgcommon.h"
#include "lexacore.h"

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Draws distinct words of 3 to 20 characters, about one in four of them Japanese. A Japanese word
// picks its script anew for each character, so kana and kanji mix within it.
std::vector<std::u16string> MakeWords(size_t n, std::mt19937& rng) {
  static const std::u16string latin = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_'0123456789";
  std::unordered_set<std::u16string> seen;
  std::vector<std::u16string> out;
  out.reserve(n);
  while (out.size() < n) {
    std::u16string w;
    const int len = 3 + static_cast<int>(rng() % 18);
    const bool jp = rng() % 4 == 0;
    for (int i = 0; i < len; ++i) {
      if (jp) {
        const int k = static_cast<int>(rng() % 3);
        // The ranges are U+3041 to U+3096, U+30A1 to U+30FA and U+4E00 to U+656F. Each character
        // is a single UTF-16 unit, so cutting a prefix by units cannot split one.
        w.push_back(k == 0 ? static_cast<char16_t>(0x3041 + rng() % 86)     // hiragana
                    : k == 1 ? static_cast<char16_t>(0x30A1 + rng() % 90)   // katakana
                             : static_cast<char16_t>(0x4E00 + rng() % 6000)); // kanji
      } else {
        w.push_back(latin[rng() % latin.size()]);
      }
    }
    if (seen.insert(w).second) out.push_back(std::move(w));
  }
  return out;
}

// Uses the error_code overload, so a file that is missing or cannot be read counts as 0 bytes
// instead of throwing.
std::uintmax_t FileSize(const std::string& p) {
  std::error_code ec;
  const auto s = std::filesystem::file_size(p, ec);
  return ec ? 0 : s;
}

// The three times are totals in seconds for a whole phase; main divides them by the number of
// operations. bytes is the file size right after the insert phase.
struct Row {
  double insert, find, walk;
  std::uintmax_t bytes;
};

// Runs the phases in a fixed order: create and fill, close, measure the file, reopen, find, walk.
// A failed create or record ends the program, since the later figures would mean nothing.
Row RunLexa(const std::vector<std::u16string>& words, const std::vector<size_t>& probes,
            const std::vector<std::u16string>& prefixes, const std::string& path) {
  Row r{};
  LXHandle h = LXCreateHandle();
  uint32_t zero = 0;
  if (LXCreate(h, U16(path).c_str(), &zero) != 1) {
    std::fprintf(stderr, "create failed: %d\n", LXGetErrorCode(h));
    std::exit(1);
  }
  LXInitSearch(h, nullptr, 4);
  LXSetFastMode(h, 1);
  auto t = Clock::now();
  for (const auto& w : words) {
    // The completion database's own pattern: existence test, then record.
    if (LXFind(h, w.c_str(), nullptr) == 0) {
      LXWordData d{};
      d.word = w.c_str();
      if (LXRecord(h, &d) != 1) {
        std::fprintf(stderr, "record failed: %d\n", LXGetErrorCode(h));
        std::exit(1);
      }
    }
  }
  // Closing is inside the timed span, so work the engine leaves until then counts as insertion, as
  // COMMIT does for SQLite. The file size is read only afterwards.
  LXClose(h);
  r.insert = Since(t);
  r.bytes = FileSize(path);
  LXOpen(h, U16(path).c_str(), 0);
  LXSetFastMode(h, 1);
  size_t hits = 0;
  t = Clock::now();
  // Every probe is the index of a stored word, so each find should hit. A shortfall is reported on
  // stderr but does not stop the run.
  for (size_t i : probes) hits += LXFind(h, words[i].c_str(), nullptr) == 1;
  r.find = Since(t);
  if (hits != probes.size()) std::fprintf(stderr, "lexacore: %zu of %zu found\n", hits, probes.size());
  size_t got = 0;
  t = Clock::now();
  LXWordData d{};
  for (const auto& p : prefixes) {
    LXSetAllSearch(h, 0, 4);
    LXJumpAS(h, p.c_str(), 0, 1);
    // Only a return of 1 counts towards the 20 entries; 0 is stepped over and the walk goes on,
    // and any other value ends it early.
    for (int n = 0; n < 20;) {
      const int s = LXGetNextSearch(h, &d);
      if (s == 1) ++n, ++got;
      else if (s != 0) break;
    }
  }
  r.walk = Since(t);
  LXDeleteHandle(h);
  (void)got;
  return r;
}

// Takes the same words, probes and prefixes through the same phases as RunLexa, with each
// statement prepared once and reused, so that parsing SQL stays out of the timings.
Row RunSqlite(const std::vector<std::u16string>& words, const std::vector<size_t>& probes,
              const std::vector<std::u16string>& prefixes, const std::string& path) {
  Row r{};
  // A database left by an earlier run would already hold the table and its words, and the inserts
  // would then be ignored as duplicates.
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE dict(word TEXT PRIMARY KEY, translation TEXT)", nullptr, nullptr, nullptr);
  sqlite3_stmt *ins = nullptr, *find = nullptr, *walk = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO dict VALUES(?, '')", -1, &ins, nullptr);
  sqlite3_prepare_v2(db, "SELECT translation FROM dict WHERE word = ?", -1, &find, nullptr);
  // This is a range start, not a prefix filter: the walk takes the 20 words from the prefix
  // onwards, even when they no longer begin with it.
  sqlite3_prepare_v2(db, "SELECT word, translation FROM dict WHERE word >= ? ORDER BY word LIMIT 20", -1, &walk,
                     nullptr);
  auto t = Clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (const auto& w : words) {
    // The length is in bytes, hence twice the number of units. SQLITE_STATIC makes SQLite use the
    // string in place without copying it, which holds because words outlives the statement.
    sqlite3_bind_text16(ins, 1, w.data(), static_cast<int>(w.size() * 2), SQLITE_STATIC);
    sqlite3_step(ins);
    // A statement that has been stepped must be reset before it takes new bindings; otherwise the
    // next bind fails with SQLITE_MISUSE.
    sqlite3_reset(ins);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  r.insert = Since(t);
  r.bytes = FileSize(path);
  size_t hits = 0;
  t = Clock::now();
  for (size_t i : probes) {
    sqlite3_bind_text16(find, 1, words[i].data(), static_cast<int>(words[i].size() * 2), SQLITE_STATIC);
    hits += sqlite3_step(find) == SQLITE_ROW;
    sqlite3_reset(find);
  }
  r.find = Since(t);
  if (hits != probes.size()) std::fprintf(stderr, "sqlite: %zu of %zu found\n", hits, probes.size());
  t = Clock::now();
  for (const auto& p : prefixes) {
    sqlite3_bind_text16(walk, 1, p.data(), static_cast<int>(p.size() * 2), SQLITE_STATIC);
    // The rows are fetched and dropped; the LIMIT in the statement ends the loop after at most 20.
    while (sqlite3_step(walk) == SQLITE_ROW) {
    }
    sqlite3_reset(walk);
  }
  r.walk = Since(t);
  // Statements are finalized first because sqlite3_close refuses with SQLITE_BUSY while any are
  // still open.
  sqlite3_finalize(ins);
  sqlite3_finalize(find);
  sqlite3_finalize(walk);
  sqlite3_close(db);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const std::string dir = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
  std::mt19937 rng(20261214);
  const auto words = MakeWords(n, rng);
  std::vector<size_t> probes(n);
  // Probes are drawn with repetition, so some words are looked up several times and others not at
  // all.
  for (auto& p : probes) p = rng() % n;
  std::vector<std::u16string> prefixes;
  for (int i = 0; i < 10000; ++i) {
    const auto& w = words[rng() % n];
    // Takes 1 to 3 characters, which the shortest word of 3 can still supply.
    prefixes.push_back(w.substr(0, 1 + rng() % 3));
  }
  const std::string lp = dir + "/lexacore_bench.dic", sp = dir + "/lexacore_bench.sqlite";
  const Row a = RunLexa(words, probes, prefixes, lp);
  const Row b = RunSqlite(words, probes, prefixes, sp);
  std::printf("%zu words, %zu finds, %zu prefix walks of 20\n", n, probes.size(), prefixes.size());
  std::printf("%-10s %12s %12s %14s %12s\n", "store", "insert us/op", "find us/op", "walk us/walk", "file MiB");
  // Turns total seconds into microseconds per operation: 2 s for 1,000,000 inserts prints 2.00,
  // and 0.5 s for 10,000 walks prints 50.0.
  for (auto [name, r] : {std::pair{"lexacore", a}, std::pair{"sqlite", b}})
    std::printf("%-10s %12.2f %12.2f %14.1f %12.1f\n", name, r.insert * 1e6 / n, r.find * 1e6 / n,
                r.walk * 1e6 / prefixes.size(), r.bytes / 1048576.0);
  std::filesystem::remove(lp);
  std::filesystem::remove(sp);
  return 0;
}

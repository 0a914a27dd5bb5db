// Query latency of a tab's completion database holding N harvested words
// (default 1,000,000): the inline completion's query (one candidate) and the
// candidate list's (20), case-insensitive and case-sensitive, for prefixes of
// 1 to 4 characters taken from stored words. Prints the time to fill the
// database and the median, 99th percentile and maximum per query.
//
//   compl_query_bench [words] [folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "commonLib/appfolders.h"
#include "commonLib/prgcommon.h"
#include "completion/Compleasydb.h"

namespace {

using Clock = std::chrono::steady_clock;

// Draws words of 3 to 16 characters (3 plus 0 to 13) that never start with a digit. The set
// rejects repeats, so the loop runs until n distinct words exist.
std::vector<std::u16string> MakeWords(std::size_t n, std::mt19937& rng) {
  static const std::u16string first = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
  static const std::u16string rest = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789";
  std::unordered_set<std::u16string> seen;
  std::vector<std::u16string> out;
  out.reserve(n);
  while (out.size() < n) {
    std::u16string w(1, first[rng() % first.size()]);
    const int len = 3 + static_cast<int>(rng() % 14);
    while (static_cast<int>(w.size()) < len) w.push_back(rest[rng() % rest.size()]);
    // insert copies w into the set, which leaves w intact for the move into out; a duplicate is
    // dropped and another word is drawn.
    if (seen.insert(w).second) out.push_back(std::move(w));
  }
  return out;
}

// Sorts the caller's samples in place and reads the percentiles by index, so at least one sample
// is needed. With 20,000 samples the median is at index 10,000, p99 at 19,800 and p99.9 at 19,980.
void Report(const char* what, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  // upper_bound relies on the sort above and finds the first sample strictly over 5000 us; one of
  // exactly 5000 is not counted.
  const auto over = us.end() - std::upper_bound(us.begin(), us.end(), 5000.0);
  std::printf("%-34s median %7.1f us  p99 %7.1f us  p99.9 %8.1f us  max %8.1f us  over 5 ms: %zd of %zu\n", what,
              us[us.size() / 2], us[us.size() * 99 / 100], us[us.size() * 999 / 1000], us.back(), over, us.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const std::string folder = argc > 2 ? argv[2] : (std::filesystem::temp_directory_path() / "compl_bench").string();
  std::filesystem::create_directories(folder);
  // Comes before the database object is created and used below, so that the bench works with its
  // own folders.
  OverrideFolders({folder + "/config", folder + "/run", folder + "/cache", SIFTER_LEXACORE_DIR});
  std::mt19937 rng(42);
  const std::vector<std::u16string> words = MakeWords(n, rng);

  TComplEasyDB db;
  db.Clear(0);
  db.StartHarvest(0);
  if (!db.IsOpen()) {
    std::fprintf(stderr, "compl_query_bench: the completion database does not open (is liblexacore.so built?)\n");
    return 2;
  }
  const auto t0 = Clock::now();
  TComplWordBatch batch;
  for (std::size_t i = 0; i < words.size(); ++i) {
    batch.AddText(words[i].data(), words[i].size());
    batch.AddText(u" ", 1);
    // Hands over at i = 4999, 9999 and so on. The call after the loop covers the rest: 12,000
    // words leave 2,000 for it.
    if (i % 5000 == 4999) db.HarvestBatch(batch, u"/bench");  // one searched file's worth
  }
  db.HarvestBatch(batch, u"/bench");
  std::printf("%zu words recorded in %.1f s; word file %.1f MB\n", n,
              std::chrono::duration<double>(Clock::now() - t0).count(),
              static_cast<double>(std::filesystem::file_size(TComplEasyDB::WordFile(0))) / 1e6);

  for (const int max : {1, 20})
    for (const bool cs : {false, true}) {
      std::vector<double> us;
      for (int q = 0; q < 20000; ++q) {
        const std::u16string& w = words[rng() % words.size()];
        // The prefix is never longer than its word: a 3-character word gives 1 to 3 characters,
        // longer ones 1 to 4.
        const std::u16string prefix = w.substr(0, 1 + rng() % std::min<std::size_t>(4, w.size()));
        // The prefix and the result list are made before the clock is read, so the sample covers
        // little beyond the query itself.
        TStringList out;
        const auto s = Clock::now();
        db.Query(prefix, cs, out, max);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - s).count());
      }
      char what[64];
      std::snprintf(what, sizeof what, "query max %d, %s", max, cs ? "case-sensitive" : "case-insensitive");
      Report(what, us);
    }
  db.Clear(0);
  std::filesystem::remove_all(folder);
  return 0;
}

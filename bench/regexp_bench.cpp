// Matching rate of typical regular expressions on UTF-16 text, JIT on:
// line by line (as the workers match) and over the whole buffer from a start
// offset (as a buffer search would). Rates are UTF-16 bytes per second.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "commonLib/prgcommon.h"
#include "engine/Bregonigctrl.h"
#include "engine/Migemodll.h"

namespace {

// About 8 MiB of UTF-16 lines of mixed Japanese and ASCII prose; roughly one
// line in 40 holds something the expressions look for.
struct TCorpus {
  std::u16string buffer;
  std::vector<std::pair<std::size_t, std::size_t>> lines;  // start, length

  TCorpus() {
    const char* words[] = {"の", "は", "を", "に", "日本語", "テキスト", "ファイル", "です", "ます", "文字コード", "設定",
                           "the", "file", "line", "value", "int", "return", "データ", "処理", "結果", "、", "。",
                           "表示", "確認", "ユーザー", "static", "void", "ウィンドウ", "変換", "一覧"};
    const char* rare[] = {"error42", "検索", "置換", "正規表現", "けんさく", "ケンサク", "Kensaku"};
    std::mt19937 rng(1);
    std::vector<std::u16string> w, r;
    for (const char* s : words) w.push_back(U16(s));
    for (const char* s : rare) r.push_back(U16(s));
    while (buffer.size() < 4u * 1024 * 1024) {
      const std::size_t start = buffer.size();
      const std::size_t len = 20 + rng() % 60;
      while (buffer.size() - start < len) {
        buffer += w[rng() % w.size()];
        if (rng() % 3 == 0) buffer += u' ';
      }
      if (rng() % 40 == 0) buffer += r[rng() % r.size()];
      lines.emplace_back(start, buffer.size() - start);
      buffer += u"\r\n";
    }
  }
};

const TCorpus& Corpus() {
  static const TCorpus c;
  return c;
}

void Lines(benchmark::State& state, std::u16string pattern, bool fold) {
  const TCorpus& c = Corpus();
  auto rx = CreateRegExp(pattern, fold);
  if (!rx || !rx->IsCompiled() || !rx->UsesJit()) {
    state.SkipWithError("no JIT-compiled expression");
    return;
  }
  std::size_t hits = 0;
  for (auto _ : state) {
    for (const auto& [start, length] : c.lines) hits += rx->Match(std::u16string_view(c.buffer).substr(start, length));
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.buffer.size() * 2));
  state.counters["hit_lines"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void Buffer(benchmark::State& state, std::u16string pattern, bool fold) {
  const TCorpus& c = Corpus();
  auto rx = CreateRegExp(pattern, fold);
  if (!rx || !rx->IsCompiled() || !rx->UsesJit()) {
    state.SkipWithError("no JIT-compiled expression");
    return;
  }
  std::size_t hits = 0;
  for (auto _ : state) {
    std::size_t from = 0;
    std::size_t start = 0;
    std::size_t end = 0;
    while (rx->Search(c.buffer.data(), c.buffer.size(), from, start, end) == TRexpResult::Match) {
      ++hits;
      // On to the next line, as a search that reports a line once would.
      const std::size_t eol = c.buffer.find(u'\n', end);
      if (eol == std::u16string::npos) break;
      from = eol + 1;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.buffer.size() * 2));
  state.counters["hit_lines"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

std::u16string Romaji() {
  std::u16string e = ExpandRomaji(u"kensaku");
  return e.empty() ? u"kensaku" : e;
}

}  // namespace

#define SIFTER_BENCH_BOTH(name, pattern, fold)                                 \
  BENCHMARK_CAPTURE(Lines, name, pattern, fold)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(Buffer, name, pattern, fold)->Unit(benchmark::kMillisecond)

SIFTER_BENCH_BOTH(literal_with_class, u"error[0-9]+", false);
SIFTER_BENCH_BOTH(literal_with_class_fold, u"error[0-9]+", true);
SIFTER_BENCH_BOTH(japanese_alternation, U16("検索|置換|正規表現|文字列"), false);
SIFTER_BENCH_BOTH(japanese_alternation_fold, U16("検索|置換|正規表現|文字列"), true);
// Romaji expansions always match case-insensitively.
SIFTER_BENCH_BOTH(romaji_kensaku, Romaji(), true);

BENCHMARK_MAIN();

// Throughput of the plain finders over 64 MiB of text, against memmem.
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSIFTER_BUILD_BENCH=ON -DSIFTER_BUILD_TESTS=OFF
//   cmake --build build/bench --target finder_bench && build/bench/bench/finder_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "commonLib/prgcommon.h"
#include "engine/Findstr.h"

namespace {

constexpr std::size_t kSize = 64u << 20;

// Text made of words of Japanese prose and of source code, in lines; the
// pattern occurs nowhere, so every finder has to look at every byte.
const std::u16string& Corpus() {
  static const std::u16string text = [] {
    const char* words[] = {"これは", "ファイル", "の", "検索", "です。", "日本語", "テキスト", "を", "読み込み",
                           "ます", "、", "文字", "コード", "int", "main", "return", "socket", "buffer", " ",
                           "= ", "(", ");", "データ", "処理", "設定", "表示", "します", "printf", "const", "char"};
    std::u16string w[std::size(words)];
    for (std::size_t i = 0; i < std::size(words); ++i) w[i] = U16(words[i]);
    std::mt19937 rng(1);
    std::u16string out;
    out.reserve(kSize / 2 + 64);
    while (out.size() * 3 < kSize) {  // about 64 MiB once stored as UTF-8
      for (int n = 5 + static_cast<int>(rng() % 15); n > 0; --n) out += w[rng() % std::size(words)];
      out += u'\n';
    }
    return out;
  }();
  return text;
}

const std::string& Utf8() {
  static const std::string s = WideToUtf8(Corpus());
  return s;
}
const std::string& Ansi() {
  static const std::string s = WideToAnsi(Corpus());
  return s;
}

const char* kPatterns[] = {"正規表現", "socketz", "ファイルを削除", "a much longer search string of forty chars"};

void SetBytes(benchmark::State& state, std::size_t n) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
  state.SetLabel(kPatterns[state.range(0)]);
}

void BM_Utf8Finder(benchmark::State& state) {
  const std::string& t = Utf8();
  _ansiFindStr f(kPatterns[state.range(0)], state.range(1) != 0, TByteFlavour::Utf8);
  for (auto _ : state) benchmark::DoNotOptimize(f.Find(t.data(), t.size()));
  SetBytes(state, t.size());
}

void BM_AnsiFinder(benchmark::State& state) {
  const std::string& t = Ansi();
  _ansiFindStr f(WideToAnsi(U16(kPatterns[state.range(0)])), state.range(1) != 0, TByteFlavour::Ansi);
  for (auto _ : state) benchmark::DoNotOptimize(f.Find(t.data(), t.size()));
  SetBytes(state, t.size());
}

void BM_Utf16Finder(benchmark::State& state) {
  const std::u16string& t = Corpus();
  FindStr f(U16(kPatterns[state.range(0)]), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(f.Find(t.data(), t.size()));
  SetBytes(state, t.size() * 2);
}

void BM_Memmem(benchmark::State& state) {
  const std::string& t = Utf8();
  const char* p = kPatterns[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(memmem(t.data(), t.size(), p, std::strlen(p)));
  SetBytes(state, t.size());
}

// Args: pattern index, fold.
void Args(benchmark::internal::Benchmark* b) {
  for (int p = 0; p < 4; ++p)
    for (int fold = 0; fold < 2; ++fold) b->Args({p, fold});
}

BENCHMARK(BM_Utf8Finder)->Apply(Args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnsiFinder)->Apply(Args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf16Finder)->Apply(Args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memmem)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Throughput of the multi-literal scan over 64 MiB of UTF-8 text holding
// none of the literals, in each of its forms, against one plain finder pass
// per literal (what a search did before: a pass per spelling).
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSIFTER_BUILD_BENCH=ON -DSIFTER_BUILD_TESTS=OFF
//   cmake --build build/bench --target multifind_bench && build/bench/bench/multifind_bench
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "commonLib/prgcommon.h"
#include "engine/Findstr.h"
#include "engine/Literalscan.h"
#include "engine/Multifind.h"

namespace {

constexpr std::size_t kSize = 64u << 20;

const std::string& Utf8() {
  static const std::string text = [] {
    const char* words[] = {"これは", "ファイル", "の", "検出", "です。", "日本語", "テキスト", "を", "読み込み",
                           "ます", "、", "文字", "コード", "int", "main", "return", "socket", "buffer", " ",
                           "= ", "(", ");", "データ", "処理", "設定", "表示", "します", "printf", "token", "taken"};
    std::mt19937 rng(1);
    std::string out;
    out.reserve(kSize + 64);
    while (out.size() < kSize) {
      for (int n = 5 + static_cast<int>(rng() % 15); n > 0; --n) out += words[rng() % std::size(words)];
      out += '\n';
    }
    return out;
  }();
  return text;
}

// The romaji expansion of "kensaku" from the bench dictionary, and its
// literals' UTF-8 forms with every case partner spelt out.
const std::u16string kKensaku = u"(ケンサク|研削|検索|献策|建策|羂索|憲[冊作]|けんさく|ｋｅｎｓａｋｕ|kensaku)";

// Many literals: four-character words of kana and kanji.
std::vector<TByteClassString> ManyWords(std::size_t n) {
  std::mt19937 rng(2);
  std::vector<TByteClassString> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::u16string w;
    for (int k = 0; k < 4; ++k) w.push_back(static_cast<char16_t>(rng() % 2 ? 0x4E00 + rng() % 0x5000 : 0x30A1 + rng() % 0x50));
    out.push_back(ByteClasses(WideToUtf8(w)));
  }
  return out;
}

void Report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(Utf8().size()));
}

void BM_KensakuScan(benchmark::State& state) {
  const auto scan = TLiteralScan::ForRegExp(kKensaku, true);
  const TMultiFind* f = scan->Bytes(ccUTF8);
  const std::string& t = Utf8();
  for (auto _ : state) benchmark::DoNotOptimize(f->Find(t.data(), t.size()));
  state.SetLabel(std::to_string(f->Size()) + " literals");
  Report(state);
}

// The same literals, each spelling a finder of its own over the buffer.
void BM_KensakuPassPerLiteral(benchmark::State& state) {
  const auto lang = FiniteLanguage(kKensaku, 64, 100);
  std::vector<std::unique_ptr<_ansiFindStr>> finders;
  for (const std::u16string& s : *lang)
    finders.push_back(std::make_unique<_ansiFindStr>(WideToUtf8(s), true, TByteFlavour::Utf8));
  const std::string& t = Utf8();
  for (auto _ : state)
    for (const auto& f : finders) benchmark::DoNotOptimize(f->Find(t.data(), t.size()));
  state.SetLabel(std::to_string(finders.size()) + " passes");
  Report(state);
}

void BM_ManyLiterals(benchmark::State& state) {
  const auto form = static_cast<TMultiFind::TForm>(state.range(1));
  const TMultiFind f(ManyWords(static_cast<std::size_t>(state.range(0))), 1, form);
  const std::string& t = Utf8();
  for (auto _ : state) benchmark::DoNotOptimize(f.Find(t.data(), t.size()));
  state.SetLabel(std::string(form == TMultiFind::TForm::Best ? (f.UsesTeddy() ? "teddy" : "pairs")
                             : form == TMultiFind::TForm::Teddy16 ? "teddy16" : "pairs"));
  Report(state);
}

}  // namespace

BENCHMARK(BM_KensakuScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KensakuPassPerLiteral)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyLiterals)
    ->ArgsProduct({{8, 16, 32, 64, 500, 3000},
                   {static_cast<int>(TMultiFind::TForm::Best), static_cast<int>(TMultiFind::TForm::Teddy16),
                    static_cast<int>(TMultiFind::TForm::Hashed)}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

// Romaji expansion with the system's dictionary: what the first query of a
// process costs (open and answer) with the part of the dictionary it reaches
// against the library's own open of the whole file, and what a later query
// costs once the entries it needs are loaded.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/Migemodll.h"

namespace {

const char* const kWords[] = {"kensaku", "kanji", "bunsyo", "fairu", "s"};

void FirstQueryPartial(benchmark::State& state) {
  const std::string word = kWords[state.range(0)];
  state.SetLabel(word);
  for (auto _ : state) {
    TMigemo migemo;
    if (!migemo.Open(kMigemoLibrary, MigemoDictPath())) {
      state.SkipWithError("libmigemo or its dictionary is not installed");
      return;
    }
    benchmark::DoNotOptimize(migemo.Answer(word));
  }
}

void FirstQueryWhole(benchmark::State& state) {
  const std::string word = kWords[state.range(0)];
  state.SetLabel(word);
  TMigemoLoader loader;
  if (!loader.LoadMigemo(kMigemoLibrary)) {
    state.SkipWithError("libmigemo is not installed");
    return;
  }
  for (auto _ : state) {
    void* handle = loader.migemo_open(MigemoDictPath().c_str());
    unsigned char* answer = loader.migemo_query(handle, reinterpret_cast<const unsigned char*>(word.c_str()));
    benchmark::DoNotOptimize(answer);
    loader.migemo_release(handle, answer);
    loader.migemo_close(handle);
  }
}

// The same word again, as every worker of a search asks it.
void LaterQueryPartial(benchmark::State& state) {
  const std::string word = kWords[state.range(0)];
  state.SetLabel(word);
  TMigemo migemo;
  if (!migemo.Open(kMigemoLibrary, MigemoDictPath())) {
    state.SkipWithError("libmigemo or its dictionary is not installed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(migemo.Answer(word));
}

}  // namespace

BENCHMARK(FirstQueryPartial)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(FirstQueryWhole)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(LaterQueryPartial)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

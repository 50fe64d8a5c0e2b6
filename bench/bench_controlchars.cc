// Terminal-safe text on platform-sized inputs: the clean path must not copy,
// the dirty path builds its result once.
#include <benchmark/benchmark.h>

#include <string>

#include "cli/controlchars.h"

namespace {

std::string cleanText(size_t n) {
  std::string s;
  while (s.size() < n) s += "bind error: field `x` caf\xc3\xa9 \xe2\x80\x94 not declared\n";
  return s;
}

std::string dirtyText(size_t n) {
  std::string s;
  while (s.size() < n) s += "\x1b[31mred\x1b[0m\tcol\r\n\x1b]8;;https://x\x07link\x1b]8;;\x1b\\ ";
  return s;
}

void BM_NeutralizeClean(benchmark::State& state) {
  std::string text = cleanText(static_cast<size_t>(state.range(0)));
  std::string buf;
  for (auto _ : state) benchmark::DoNotOptimize(korvel::cli::neutralizeControlChars(text, &buf));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NeutralizeClean)->Arg(1 << 10)->Arg(1 << 20);

void BM_NeutralizeDirty(benchmark::State& state) {
  std::string text = dirtyText(static_cast<size_t>(state.range(0)));
  std::string buf;
  for (auto _ : state) benchmark::DoNotOptimize(korvel::cli::neutralizeControlChars(text, &buf));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NeutralizeDirty)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();

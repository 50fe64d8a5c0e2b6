// Throughput of the JSON reader on a 1 MiB document shaped like a platform
// answer: an array of records with strings, escapes, numbers and nesting,
// pretty-printed so that Compact has white space to drop.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.h"

namespace {

using namespace korvel::base;

std::string MakeDocument(size_t target) {
  std::string doc = "[\n";
  for (int i = 0; doc.size() < target; ++i) {
    if (i > 0) doc += ",\n";
    doc += "  {\n    \"id\": " + std::to_string(i * 7919) +
           ",\n    \"name\": \"record \\\"" + std::to_string(i) +
           "\\\" caf\xC3\xA9 \\u00e9\\n\",\n    \"score\": -12.5e-3,\n"
           "    \"tags\": [ \"alpha\", \"beta\", null, true, false ],\n"
           "    \"nested\": { \"a\": { \"b\": [ 1, 2, 3, { \"c\": \"<deep>\" } ] } }\n  }";
  }
  doc += "\n]\n";
  return doc;
}

const std::string& Document() {
  static const std::string doc = MakeDocument(1 << 20);
  return doc;
}

void BM_Parse(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    json::Value v;
    Error err = json::Parse(doc, &v);
    if (!err.ok()) state.SkipWithError(err.message().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_ParseShallow(benchmark::State& state) {
  const std::string doc = "{\"verb\":\"query\",\"params_json\":" + Document() + "}";
  for (auto _ : state) {
    json::Value v;
    Error err = json::ParseShallow(doc, &v);
    if (!err.ok()) state.SkipWithError(err.message().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseShallow)->Unit(benchmark::kMillisecond);

void BM_Valid(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    bool ok = json::Valid(doc);
    if (!ok) state.SkipWithError("invalid");
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Valid)->Unit(benchmark::kMillisecond);

void BM_Compact(benchmark::State& state) {
  const std::string& doc = Document();
  std::string out;
  for (auto _ : state) {
    Error err = json::Compact(doc, &out);
    if (!err.ok()) state.SkipWithError(err.message().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Compact)->Unit(benchmark::kMillisecond);

void BM_Quote(benchmark::State& state) {
  const std::string& doc = Document();
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::AppendQuoted(&out, doc);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Quote)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

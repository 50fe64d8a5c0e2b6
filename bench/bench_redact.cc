// Throughput of SanitizeTransportErr on realistic and adversarial error
// texts of 1 KiB, 64 KiB and 1 MiB. The rate (bytes/second) must stay flat
// across sizes: scrubbing is linear in the length of the text.
//
//   build-x/bench/bench_redact --benchmark_filter=Sanitize
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "rawstoreredact/transport_err.h"

namespace {

using korvel::rawstoreredact::SanitizeTransportErr;

// `unit` repeated and cut to exactly `size` bytes.
std::string repeatTo(std::string_view unit, size_t size) {
  std::string s;
  s.reserve(size + unit.size());
  while (s.size() < size) s.append(unit);
  s.resize(size);
  return s;
}

// Error texts as a proxy sees them, with no data-store leak in them (so every
// pass and every leak class scans the whole text).
constexpr std::string_view kMixed =
    "apprund: udsproxy: upstream call failed: Post \"https://platform.example.com/v1/actions/"
    "sync?sig=9f8e7d6c5b4a&ts=1712345678\": dial tcp 10.0.0.7:443: connect: connection refused\n"
    "request headers: Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0."
    "dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U; X-Api-Key: 0123456789abcdef; x-request-id: 42\n"
    "environment: KORVEL_TOKEN=tok_abcdef0123456789 HOME=/home/dev PATH=/usr/local/bin:/usr/bin\n"
    "body: {\"error\":\"upstream_unavailable\",\"message\":\"the service is busy, retry later\","
    "\"client-secret\": \"s3cr3t\",\"retryAfter\":30}\n"
    "read body: unexpected EOF after 1048576 bytes; context deadline exceeded (Client.Timeout "
    "exceeded while awaiting headers) \xe2\x80\x94 giving up \xc2\xb7 attempt 3 of 3\n";

struct Kind {
  const char* name;
  std::string_view unit;
};

constexpr Kind kKinds[] = {
    {"mixed", kMixed},
    {"authorization", "authorization: "},
    {"token_assign", "TOKEN="},
    {"scheme", "http://"},
    {"hex", "0123456789abcdef"},
    {"uuid_pairs", "01234567-89ab-cdef-0123-456789abcdef/"},
    {"pem_unterminated", "-----BEGIN PRIVATE KEY-----\\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC"},
    {"dashed_names", "x-a-b-c-d-e-f-"},
};

void BM_SanitizeTransportErr(benchmark::State& state, std::string_view unit) {
  const std::string text = repeatTo(unit, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string out = SanitizeTransportErr(text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

const bool kRegistered = [] {
  for (const Kind& k : kKinds) {
    benchmark::RegisterBenchmark((std::string("BM_SanitizeTransportErr/") + k.name).c_str(),
                                 BM_SanitizeTransportErr, k.unit)
        ->Arg(1 << 10)
        ->Arg(64 << 10)
        ->Arg(1 << 20)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();

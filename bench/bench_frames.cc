// The framed face's per-call codec work: a request frame as an app sends it
// decoded, and the proxy's answer to it encoded as a frame.
#include <benchmark/benchmark.h>

#include <string>

#include "brokeruds/frame.h"
#include "brokeruds/request.h"
#include "brokeruds/response.h"

namespace {

using namespace korvel;

const std::string kRequest =
    R"({"kind":"action","verb":"query","action":"query","params_json":{"x":1},)"
    R"("auth_token":"korvel-local-78944835ce934b4a2c0d1202aba4254b"})";

void BM_DecodeRequest(benchmark::State& state) {
  brokeruds::Request req;
  for (auto _ : state) {
    base::Error err = brokeruds::DecodeRequest(kRequest, &req);
    if (!err.ok()) state.SkipWithError(err.message().c_str());
    benchmark::DoNotOptimize(req);
  }
}
BENCHMARK(BM_DecodeRequest);

void BM_EncodeResponseFrame(benchmark::State& state) {
  brokeruds::Response r;
  r.Outcome = "ok";
  r.Summary = R"({"ok":true})";
  std::string frame;
  for (auto _ : state) {
    base::Error err = brokeruds::encodeResponseFrame(r, &frame);
    if (!err.ok()) state.SkipWithError(err.message().c_str());
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_EncodeResponseFrame);

}  // namespace

BENCHMARK_MAIN();

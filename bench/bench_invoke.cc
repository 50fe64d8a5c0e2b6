// What `korvel invoke` adds to the app's own answer time when the app is
// already listening: the whole verb in-process (argument parsing, manifest
// read, socket check, readiness probe, invocation, report) against a bare
// POST of the same request on the same socket. The difference is the cost
// from start to dispatch; the target is under 5 ms.
//
//   build/bench/bench_invoke [--benchmark_filter=...]
//   KORVEL_BIN=build/src/cli/korvel build/bench/bench_invoke   # adds the binary
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <sstream>

#include "base/context.h"
#include "base/http_client.h"
#include "cli/invoke.h"
#include "testing/stand_in_app.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace {

using korvel::testing::StandInApp;
using korvel::testing::TempDir;

struct Fixture {
  TempDir dir;
  std::unique_ptr<StandInApp> app;
  Fixture() {
    korvel::testing::WriteFile(dir.Join("app.yaml"),
                               "id: demo\nactions:\n  - name: hello\n    action: hello\n");
    app = std::make_unique<StandInApp>(dir.Join("app.sock"));
    ::setenv("ORLITH_APP_LISTEN_UDS", app->path().c_str(), 1);
  }
};

void BM_BareRequest(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    korvel::base::http::Client client;
    korvel::base::http::Request req;
    req.method = "POST";
    req.url = "http://unix/invoke/hello";
    req.headers = {{"Content-Type", "application/json"}};
    req.body = "{}";
    req.unix_socket = f.app->path();
    korvel::base::http::Response resp;
    if (!client.Do(korvel::base::Context::Background(), req, &resp).ok() || resp.status != 200)
      state.SkipWithError("bare request failed");
  }
}
BENCHMARK(BM_BareRequest)->Unit(benchmark::kMicrosecond);

void BM_RunInvoke(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    std::ostringstream out, err;
    if (korvel::cli::runInvoke({"hello", "--app-dir", f.dir.path()}, out, err) != 0)
      state.SkipWithError(err.str().c_str());
  }
}
BENCHMARK(BM_RunInvoke)->Unit(benchmark::kMicrosecond);

// The real binary, process start included.
void BM_Binary(benchmark::State& state) {
  const char* bin = std::getenv("KORVEL_BIN");
  if (!bin) {
    state.SkipWithError("KORVEL_BIN not set");
    return;
  }
  Fixture f;
  std::string dir = f.dir.path();
  for (auto _ : state) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(bin), const_cast<char*>("invoke"),
                    const_cast<char*>("hello"), const_cast<char*>("--app-dir"), dir.data(),
                    nullptr};
    pid_t pid;
    int status = 0;
    if (posix_spawn(&pid, bin, &fa, nullptr, argv, environ) != 0 ||
        ::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      state.SkipWithError("korvel invoke failed");
    posix_spawn_file_actions_destroy(&fa);
  }
}
BENCHMARK(BM_Binary)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

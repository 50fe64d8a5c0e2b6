// A stand-in for a developer's running app: HTTP/1.1 on an AF_UNIX socket,
// answering GET /readyz and POST /invoke/<action> the way a scaffolded app
// does, with knobs for the ways a real app misbehaves.
//
//   StandInApp app(dir.Join("app.sock"), {.not_ready_probes = 2});
//   ... WaitReady(ctx, app.path(), ::getuid(), 2s) ...
//   EXPECT_EQ(app.Probes(), 3);
//
// Unless `actions` says otherwise, POST /invoke/<name> answers 200 with
// {"action":"<name>","input":<request body>}.
#ifndef KORVEL_TESTING_STAND_IN_APP_H_
#define KORVEL_TESTING_STAND_IN_APP_H_

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/mini_http_server.h"

namespace korvel::testing {

struct StandInAppOptions {
  int readyz_status = 200;   // the answer once ready (301 comes with a Location)
  int not_ready_probes = 0;  // answer 503 to this many probes first
  // Canned answers by request target ("/invoke/hello").
  std::map<std::string, MiniResponse> actions;
};

class StandInApp {
 public:
  explicit StandInApp(std::string socket_path, StandInAppOptions opts = {});

  const std::string& path() const { return path_; }
  int Probes() const { return probes_.load(); }
  int Accepted() const { return server_->Accepted(); }
  // The requests other than probes, in order.
  std::vector<MiniRequest> Invocations() const;
  void Stop() { server_->Stop(); }

 private:
  MiniResponse handle(const MiniRequest& r);

  std::string path_;
  StandInAppOptions opts_;
  std::atomic<int> probes_{0};
  std::unique_ptr<MiniHttpServer> server_;
};

}  // namespace korvel::testing

#endif  // KORVEL_TESTING_STAND_IN_APP_H_

/*
 * Runs an HTTP server on a Unix socket whose callback, handle, tries each request as a readiness
 * probe, a canned answer and an echoed invocation, in that order, before giving 404. Probes are
 * counted in an atomic, while Invocations filters the server's own request log.
 */
#include "testing/stand_in_app.h"

#include <utility>

namespace korvel::testing {

StandInApp::StandInApp(std::string socket_path, StandInAppOptions opts)
    : path_(std::move(socket_path)), opts_(std::move(opts)) {
  server_ = MiniHttpServer::Unix(path_, [this](const MiniRequest& r) { return handle(r); });
}

std::vector<MiniRequest> StandInApp::Invocations() const {
  std::vector<MiniRequest> out;
  for (MiniRequest& r : server_->Requests())
    if (r.target != "/readyz") out.push_back(std::move(r));
  return out;
}

MiniResponse StandInApp::handle(const MiniRequest& r) {
  if (r.method == "GET" && r.target == "/readyz") {
    // Counted before the comparison: with not_ready_probes 2, probes 1 and 2 get 503 and probe 3
    // gets readyz_status.
    int n = ++probes_;
    if (n <= opts_.not_ready_probes) return MiniResponse{.status = 503, .body = "starting"};
    MiniResponse resp{.status = opts_.readyz_status, .body = "ok"};
    if (resp.status / 100 == 3) resp.headers = {{"Location", "/healthz"}};
    return resp;
  }
  if (auto it = opts_.actions.find(r.target); it != opts_.actions.end()) return it->second;
  const std::string prefix = "/invoke/";
  if (r.method == "POST" && r.target.rfind(prefix, 0) == 0)
    return MiniResponse{.headers = {{"Content-Type", "application/json"}},
                        .body = "{\"action\":\"" + r.target.substr(prefix.size()) +
                                "\",\"input\":" + r.body + "}"};
  return MiniResponse{.status = 404, .body = "not found"};
}

}  // namespace korvel::testing

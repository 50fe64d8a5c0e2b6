// `korvel invoke <action>`: re-runs one declared action against the app the
// developer is running, over the app's own AF_UNIX socket.
//
//   korvel invoke hello [--app-dir <path>] [--input <json>]
//
// runInvoke (verbs.h) reads app.yaml for the `id` and the declared actions,
// finds the socket ($ORLITH_APP_LISTEN_UDS, else app.sock beside the dev
// session's default socket), waits up to 30 s for GET /readyz to answer 200,
// POSTs the input to /invoke/<action> under a 10-minute deadline and a
// 32 MiB answer cap, and prints a report. Exit codes: 0 a 2xx answer or
// help; 1 nothing listening, another readiness or invocation failure, or a
// non-2xx answer; 2 argument, input, directory or manifest problems.
#ifndef KORVEL_CLI_INVOKE_H_
#define KORVEL_CLI_INVOKE_H_

#include <chrono>
#include <cstdint>
#include <ostream>

#include "cli/verbs.h"

namespace korvel::cli {

struct InvokeLimits {
  std::chrono::nanoseconds readiness_budget = std::chrono::seconds(30);
  std::chrono::nanoseconds invoke_deadline = std::chrono::minutes(10);
  int64_t response_cap = 32 << 20;
};

// runInvoke with other limits (tests shorten the readiness budget).
int runInvokeWithLimits(const Args& args, std::ostream& out, std::ostream& err,
                        const InvokeLimits& limits);

}  // namespace korvel::cli

#endif  // KORVEL_CLI_INVOKE_H_

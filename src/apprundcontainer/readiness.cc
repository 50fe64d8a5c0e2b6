/*
 * Polls a Unix socket path until the app behind it answers its readiness request or the time runs
 * out. Each round of WaitReady first has verifySocketPath judge the path, then dials through
 * probeReadyz only if a socket is present, then sleeps. A refused path ends the wait with that
 * error, while a failed probe merely leads to another round.
 */
#include "apprundcontainer/readiness.h"

#include <algorithm>
#include <atomic>

#include "apprundcontainer/errors.h"
#include "apprundcontainer/readiness_internal.h"
#include "apprundcontainer/socket_check.h"
#include "base/duration.h"
#include "base/http_client.h"
#include "base/quote.h"

namespace korvel::apprundcontainer {

using base::Clock;
using base::Context;
using base::Error;
namespace http = base::http;

namespace {

constexpr std::chrono::milliseconds kFirstWait{5};
constexpr std::chrono::milliseconds kMaxWait{200};

}  // namespace

Error probeReadyz(const Context& ctx, http::Client& client, const std::string& socket_path,
                  bool* ready, bool* connected) {
  http::Request req;
  req.url = "http://unix/readyz";
  req.unix_socket = socket_path;
  req.fresh_connection = true;  // every probe dials anew; nothing kept idle
  req.headers_only = true;      // ready is the status alone: the body is not read
  http::Response resp;
  Error err = client.Do(ctx, req, &resp);
  *connected = resp.connected;
  *ready = err.ok() && resp.status == 200;
  return err;
}

Error WaitReady(const Context& ctx, const std::string& socket_path, int64_t expected_uid,
                std::chrono::nanoseconds budget) {
  if (auto deadline = ctx.Deadline()) {
    // A deadline already past gives a negative remainder, so it fails here too. A context without
    // a deadline skips this check.
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now());
    if (left < budget)
      return Wrapf(ErrReadinessCallerDeadline,
                   "{}: {} remaining on the caller's context, readiness needs up to {}",
                   ErrReadinessCallerDeadline.message(), base::FormatDuration(left),
                   base::FormatDuration(budget));
  }
  auto [wait_ctx, cancel] = base::WithTimeout(ctx, budget);
  // Cancels the derived context on every way out, the early returns included.
  struct Release {
    base::CancelFunc& f;
    ~Release() { f(); }
  } release{cancel};

  http::Client client;  // this wait's own; holds no idle connections
  std::atomic<bool> connected{false};
  std::chrono::milliseconds wait = kFirstWait;
  for (;;) {
    bool present = false;
    // Checked anew each round and before dialling, since what lies at the path can change between
    // attempts.
    if (Error err = verifySocketPath(socket_path, expected_uid, &present); !err.ok()) return err;
    if (present) {
      bool ready = false, dialled = false;
      // A probe error is just "not ready".
      (void)probeReadyz(wait_ctx, client, socket_path, &ready, &dialled);
      // Sticky: one successful dial decides the final error, even if later dials fail.
      if (dialled) connected.store(true);
      if (ready) return Error();
    }
    if (wait_ctx.WaitFor(wait)) break;
    // Sleeps run 5, 10, 20, 40, 80, 160 ms, then 200 ms, because 320 is cut to the cap.
    wait = std::min(wait * 2, kMaxWait);
  }
  if (connected.load())
    return Wrapf(ErrReadinessNoAnswer, "{} ({})", ErrReadinessNoAnswer.message(),
                 base::FormatDuration(budget));
  return Wrapf(ErrReadinessNoConnection, "{}: {} ({})", ErrReadinessNoConnection.message(),
               base::Quoted(socket_path), base::FormatDuration(budget));
}

}  // namespace korvel::apprundcontainer

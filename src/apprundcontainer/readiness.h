// Waits until the app at an AF_UNIX socket path answers GET /readyz with 200.
//
//   Error err = WaitReady(ctx, "/run/user/1000/korvel-…/app.sock", ::getuid(),
//                         std::chrono::seconds(30));
//   if (Is(err, ErrReadinessNoConnection)) ...  // nothing ever accepted
//
// Before every attempt the path is checked (verifySocketPath): a path that is
// not a socket of the expected owner ends the wait at once. Attempts start at
// once and then 5 ms apart, doubling to at most 200 ms; each probe dials a
// fresh connection; redirects are not followed (a redirect is "not ready").
// A caller's deadline shorter than `budget` fails at once. When the budget
// (or the caller's context) ends: ErrReadinessNoAnswer if any dial ever
// succeeded, else ErrReadinessNoConnection; both print the budget.
#ifndef KORVEL_APPRUNDCONTAINER_READINESS_H_
#define KORVEL_APPRUNDCONTAINER_READINESS_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace korvel::apprundcontainer {

base::Error WaitReady(const base::Context& ctx, const std::string& socket_path,
                      int64_t expected_uid, std::chrono::nanoseconds budget);

}  // namespace korvel::apprundcontainer

#endif  // KORVEL_APPRUNDCONTAINER_READINESS_H_

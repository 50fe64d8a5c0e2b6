// Governed-call forwarding: turns one decoded framed request into the answer
// the app reads.
//
//   brokeruds::Response r = handleRequest(p, ctx, req);
//   brokeruds::WriteResponse(conn, r);
//
// In order: the peer-auth token (validAuthToken), the credential (the
// session's, or the exchange's when p.exchanges is set), the kind (exactly
// "action"), the request's shape (brokeruds::Validate), the route
// (buildUpstreamPath), the upstream call, and the mapping of the platform's
// answer: 2xx -> {summary: body, outcome: "ok"}; an error body with a code
// -> that code, message, bound and counted; anything else -> "apprund:
// upstream returned status N". handleRequest never fails: every refusal and
// failure is a Response. It is called on the connection's own thread with
// the connection's context, which ends the upstream call when cancelled.
#ifndef KORVEL_APPRUND_FORWARD_H_
#define KORVEL_APPRUND_FORWARD_H_

#include <string_view>

#include "apprund/proxy.h"
#include "base/context.h"
#include "brokeruds/request.h"
#include "brokeruds/response.h"

namespace korvel::apprund {

brokeruds::Response handleRequest(const proxy& p, const base::Context& ctx,
                                  const brokeruds::Request& req);

// True only when p.authToken is not empty and `presented` equals it. Once
// the lengths agree every byte is compared (no early exit), so the time
// taken depends on the lengths alone.
bool validAuthToken(const proxy& p, std::string_view presented);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_FORWARD_H_

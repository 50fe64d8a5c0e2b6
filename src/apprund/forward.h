// The framed face of a governed call: one decoded request frame in, the
// Response the app reads out.
//
//   brokeruds::Response r = co_await handleRequest(env, req);
//
// In order: the peer-auth token and the credential (authorize), the kind
// (exactly "action"), the request's shape (brokeruds::Validate), then the
// call (governedCall) and the mapping of its outcome: 2xx -> {summary:
// body, outcome: "ok"}; an error body with a code -> that code, message,
// bound and counted; anything else -> "apprund: upstream returned status
// N"; a read-back over the ceiling -> "document_not_readable". handleRequest
// never fails: every refusal and failure is a Response. Framed calls run
// until the platform answers or the proxy stops.
#ifndef KORVEL_APPRUND_FORWARD_H_
#define KORVEL_APPRUND_FORWARD_H_

#include "apprund/asio.h"
#include "apprund/proxy.h"
#include "brokeruds/request.h"
#include "brokeruds/response.h"

namespace korvel::apprund {

awaitable<brokeruds::Response> handleRequest(const servingEnv& env, const brokeruds::Request& req);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_FORWARD_H_

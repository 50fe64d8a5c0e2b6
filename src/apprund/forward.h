// Governed-call forwarding: turns one decoded framed request into the answer
// the app reads.
//
//   brokeruds::Response r = handleRequest(p, ctx, req);
//   brokeruds::WriteResponse(conn, r);
//
// handleRequest never fails: every refusal and failure is a Response. It is
// called on the connection's own thread with the connection's context.
#ifndef KORVEL_APPRUND_FORWARD_H_
#define KORVEL_APPRUND_FORWARD_H_

#include "apprund/proxy.h"
#include "base/context.h"
#include "brokeruds/request.h"
#include "brokeruds/response.h"

namespace korvel::apprund {

brokeruds::Response handleRequest(const proxy& p, const base::Context& ctx,
                                  const brokeruds::Request& req);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_FORWARD_H_

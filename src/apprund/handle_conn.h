// Serves one framed connection: one request frame in, at most one response
// frame out, then the connection is closed.
//
//   handleConn(p, ctx, pc);   // pc: the classified connection, first byte 0x00 unread
//
// An oversized request frame (up to the drain limit, sent within the drain
// deadline) is discarded and answered "frame_too_large"; a request that cannot
// be read gets no answer. Failures are logged at WARN to p.log:
//   "apprund: udsproxy failed to read request"          error=<read error>
//   "apprund: udsproxy failed to drain oversized frame" error=<drain error>
//   "apprund: udsproxy failed to write response"        error=<write error>
// No read deadline applies to the request itself.
#ifndef KORVEL_APPRUND_HANDLE_CONN_H_
#define KORVEL_APPRUND_HANDLE_CONN_H_

#include "apprund/peeked_conn.h"
#include "apprund/proxy.h"
#include "base/context.h"

namespace korvel::apprund {

// Always closes `conn` before returning.
void handleConn(const proxy& p, const base::Context& ctx, peekedConn& conn);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_HANDLE_CONN_H_

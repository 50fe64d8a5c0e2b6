// Classifies one accepted connection by its first byte and serves it.
//
//   handleContainerConn(p, serving_ctx, conn);   // on the connection's thread
//
// The first byte must arrive within p->firstByteTimeout; otherwise (or when
// the connection ends first) the connection is closed without a word. A
// first byte 0x00 is the framed broker protocol (handleConn); anything else
// is HTTP/1.1, served by a one-connection server on a thread of its own with
// the HTTP face as handler. Returns when the framed connection is done, or
// after the first HTTP request has been answered (the server keeps serving
// later keep-alive requests on its own, counted only by the drain gate), or
// when the connection closes before that. When `ctx` is cancelled first, the
// HTTP connection is closed and waited for.
#ifndef KORVEL_APPRUND_CLASSIFY_H_
#define KORVEL_APPRUND_CLASSIFY_H_

#include <memory>

#include "apprund/proxy.h"
#include "apprund/unix_conn.h"
#include "base/context.h"

namespace korvel::apprund {

void handleContainerConn(const std::shared_ptr<const proxy>& p, const base::Context& ctx,
                         const std::shared_ptr<unixConn>& conn);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_CLASSIFY_H_

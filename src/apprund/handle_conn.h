// Serves one framed connection: one request frame in, at most one response
// frame out, then the connection is closed.
//
//   co_await handleConn(env, sock, buf);   // buf: the classified bytes, first byte 0x00
//
// An oversized request frame (up to the drain limit, sent within
// env.p.timers.frameDrain) is discarded and answered "frame_too_large"; a
// request that cannot be read gets no answer. Failures are logged at WARN
// to env.p.log:
//   "apprund: udsproxy failed to read request"          error=<read error>
//   "apprund: udsproxy failed to drain oversized frame" error=<drain error>
//   "apprund: udsproxy failed to write response"        error=<write error>
// No read deadline applies to the request itself.
#ifndef KORVEL_APPRUND_HANDLE_CONN_H_
#define KORVEL_APPRUND_HANDLE_CONN_H_

#include <boost/beast/core/flat_buffer.hpp>

#include "apprund/asio.h"
#include "apprund/proxy.h"

namespace korvel::apprund {

// Always closes `sock` before returning.
awaitable<void> handleConn(const servingEnv& env, unixSocket& sock,
                           boost::beast::flat_buffer& buf);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_HANDLE_CONN_H_

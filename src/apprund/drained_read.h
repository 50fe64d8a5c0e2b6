// A read that returned fewer bytes than it asked for found the socket's
// receive queue empty; marked so, the socket's next read waits for the
// loop's report that bytes arrived instead of trying the socket first.
//
//   auto [ec, n] = co_await sock.async_read_some(asio::buffer(buf), nothrow);
//   if (!ec && n > 0 && n < buf.size()) markDrained(sock);
//
// Asio starts every read by trying the socket, and keeps doing so after a
// read that came up short. On a kept-alive connection that try finds
// nothing more often than not (the next request, the next answer, is not
// there yet): a system call that fails, per read. After the mark the read
// waits at once; the loop's epoll set is edge-triggered, and its report of
// bytes that arrive later performs the read as before.
//
// An end of stream may already be queued behind the bytes a short read
// took, reported to the loop with them. The first mark of a socket asks the
// loop's epoll set for hang-ups too (one system call, which has the kernel
// report a socket that already holds bytes or an end again); after that a
// mark is not made while the last report told of a hang-up or an error.
//
// Preconditions: call it on the socket's loop, from the completion of that
// short read (or the code it resumes), before that completion returns to
// the loop. A report of bytes that arrived after the read is then acted on
// only after the mark, and is not lost: the loop queues completions and
// reports in order, and a read that completed at once was queued before any
// report collected after it. A socket without a loop registration (closed,
// or never waited on) is left alone.
#ifndef KORVEL_APPRUND_DRAINED_READ_H_
#define KORVEL_APPRUND_DRAINED_READ_H_

#include "apprund/asio.h"

namespace korvel::apprund {

void markDrained(unixSocket& sock);
void markDrained(tcpSocket& sock);

// watchedByLoop (accepted_socket.h) for a socket whose last read came up
// short: when this puts it in the loop's epoll set, its first read waits for
// the loop's report as after markDrained. Entering the set has the kernel
// examine the socket afresh, so bytes or an end of stream that came since
// that read are reported. A socket already in the set is left as it is.
errorCode watchedDrained(unixSocket& sock);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_DRAINED_READ_H_

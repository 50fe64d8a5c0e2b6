// Takes a connection accepted with accept4(SOCK_NONBLOCK | SOCK_CLOEXEC)
// into a socket of an event loop.
//
//   int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
//   unixSocket s(io);
//   if (errorCode ec = adoptAccepted(s, fd); ec) ...   // fd is closed then
//   s.read_some(...);                                   // at once, no wait
//   if (errorCode ec = watchedByLoop(s); ec) ...       // before the first wait
//   s.async_read_some(...);
//
// Asio takes any descriptor handed to it for one that may be blocking and
// may have been duplicated: it would switch it to non-blocking with an
// ioctl before the first operation, and take it out of its epoll set with
// a call of its own before closing it (the kernel does that at close for a
// descriptor that is not duplicated). Neither holds for a descriptor fresh
// from accept4, and the socket is told so: each saves a system call per
// connection. Afterwards the socket is in non-blocking mode, as if
// non_blocking(true) had been called: synchronous reads and writes return
// would_block instead of waiting.
//
// Nor is the descriptor put in the loop's epoll set until something has to
// wait on it: a framed call whose frame arrived whole and whose answer fits
// the socket's buffer never waits, and is served without the two epoll
// calls. Every asynchronous operation on an adopted socket must therefore
// follow watchedByLoop (once is enough; later calls cost a test). Closing,
// cancelling and synchronous reads and writes need nothing.
#ifndef KORVEL_APPRUND_ACCEPTED_SOCKET_H_
#define KORVEL_APPRUND_ACCEPTED_SOCKET_H_

#include "apprund/asio.h"

namespace korvel::apprund {

// `fd` must be a connected AF_UNIX stream socket, non-blocking, and not
// duplicated; `sock` must not be open. `fd` belongs to `sock` afterwards,
// or is closed on failure.
errorCode adoptAccepted(unixSocket& sock, int fd);

// Puts `sock` in its loop's epoll set if it is not there yet. On failure
// (the kernel's limit on watched descriptors) nothing may wait on it.
errorCode watchedByLoop(unixSocket& sock);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_ACCEPTED_SOCKET_H_

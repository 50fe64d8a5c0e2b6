// Classifies one accepted connection by its first byte and serves it.
//
//   asio::co_spawn(io, handleContainerConn(env, sock, completed), handler);
//
// The first byte must arrive within env.p.timers.firstByte; otherwise (or
// when the connection ends first) the connection is closed without a word.
// A first byte 0x00 is the framed broker protocol (handleConn); anything
// else is HTTP/1.1, served on the same task with the HTTP face as handler,
// which calls `completed` after each request (the caller calls it too once
// the task ends). The bytes read to classify are handed on; nothing is
// read twice. Returns when the connection is closed.
//
// It is the body of the connection's task: cancelling the task (as a
// shutdown's cut does) aborts what the task waits for, and the task ends
// through those errors rather than by an exception.
#ifndef KORVEL_APPRUND_CLASSIFY_H_
#define KORVEL_APPRUND_CLASSIFY_H_

#include <functional>

#include "apprund/asio.h"
#include "apprund/proxy.h"

namespace korvel::apprund {

awaitable<void> handleContainerConn(const servingEnv& env, unixSocket& sock,
                                    std::function<void()> completed);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_CLASSIFY_H_

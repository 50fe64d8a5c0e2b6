// Writing to an app connection without a trip through the event loop when
// the socket takes the bytes at once (the usual case for an answer).
//
//   const asio::const_buffer out[] = {asio::buffer(head), asio::buffer(body)};
//   if (!co_await writeAll(sock, out)) ... the app went away
//
// On a path run for every call, the two steps, so that the coroutine (and
// its frame) is there only when the socket did not take everything:
//
//   size_t sent = 0;
//   bool ok = false;
//   if (!writeAtOnce(sock, out, &sent, &ok)) ok = co_await writeRest(sock, out, sent);
#ifndef KORVEL_APPRUND_SOCKET_WRITE_H_
#define KORVEL_APPRUND_SOCKET_WRITE_H_

#include <span>

#include "apprund/asio.h"

namespace korvel::apprund {

// Writes every byte of `out`: what the socket takes now directly, the rest
// asynchronously. False when the connection failed.
awaitable<bool> writeAll(unixSocket& sock, std::span<const asio::const_buffer> out);

// Writes what the socket takes of `out` now. True when that settles it:
// *ok says whether every byte went (false: the connection failed). False
// when bytes remain, *sent being those that went.
bool writeAtOnce(unixSocket& sock, std::span<const asio::const_buffer> out, size_t* sent,
                 bool* ok);
// Writes `out` past its first `sent` bytes. False when the connection failed.
awaitable<bool> writeRest(unixSocket& sock, std::span<const asio::const_buffer> out, size_t sent);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_SOCKET_WRITE_H_

// Writing to an app connection without a trip through the event loop when
// the socket takes the bytes at once (the usual case for an answer).
//
//   const asio::const_buffer out[] = {asio::buffer(head), asio::buffer(body)};
//   if (!co_await writeAll(sock, out)) ... the app went away
#ifndef KORVEL_APPRUND_SOCKET_WRITE_H_
#define KORVEL_APPRUND_SOCKET_WRITE_H_

#include <span>

#include "apprund/asio.h"

namespace korvel::apprund {

// Writes every byte of `out`: what the socket takes now directly, the rest
// asynchronously. False when the connection failed.
awaitable<bool> writeAll(unixSocket& sock, std::span<const asio::const_buffer> out);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_SOCKET_WRITE_H_

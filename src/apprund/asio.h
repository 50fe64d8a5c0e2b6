// The vocabulary of the proxy's event loop: Boost.Asio with C++20
// coroutines, on AF_UNIX sockets towards the app and TCP towards the
// platform.
//
//   awaitable<void> task(unixSocket& s) {
//     auto [ec, n] = co_await s.async_read_some(buf, nothrow);   // errors as values
//     ...
//   }
//
// Every task of the proxy turns off "throw if cancelled": a cancelled
// operation completes with asio::error::operation_aborted, which the task
// handles like any other failure, so the observer and the logs still see
// the call end.
#ifndef KORVEL_APPRUND_ASIO_H_
#define KORVEL_APPRUND_ASIO_H_

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvel::apprund {

namespace asio = boost::asio;
using asio::awaitable;
using errorCode = boost::system::error_code;
using unixSocket = asio::local::stream_protocol::socket;
using tcpSocket = asio::ip::tcp::socket;

// Completion token of the proxy's awaited operations: the error code (and
// result) come back as a tuple instead of an exception.
inline constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_ASIO_H_

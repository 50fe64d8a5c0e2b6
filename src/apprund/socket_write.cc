/*
 * Sends a list of buffers by trying one direct non-blocking write first and starting an
 * asynchronous write only for the bytes left over. The byte count from the first step tells the
 * second where to resume.
 */
#include "apprund/socket_write.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>

#include "apprund/accepted_socket.h"

namespace korvel::apprund {

bool writeAtOnce(unixSocket& sock, std::span<const asio::const_buffer> out, size_t* sent,
                 bool* ok) {
  size_t total = 0;
  for (const auto& b : out) total += b.size();
  errorCode ec;
  if (!sock.non_blocking()) sock.non_blocking(true, ec);  // once per socket
  *sent = ec ? 0 : sock.write_some(out, ec);
  *ok = !ec && *sent == total;
  // A full socket and a short write both give false: with 1000 bytes offered and 300 taken, *sent
  // is 300 and writeRest resumes there.
  return *ok || (ec && ec != asio::error::would_block && ec != asio::error::try_again);
}

awaitable<bool> writeRest(unixSocket& sock, std::span<const asio::const_buffer> out, size_t sent) {
  boost::beast::buffers_suffix<std::span<const asio::const_buffer>> rest(out);
  rest.consume(sent);
  if (watchedByLoop(sock)) co_return false;
  auto [wec, n] = co_await asio::async_write(sock, rest, nothrow);
  co_return !wec;
}

awaitable<bool> writeAll(unixSocket& sock, std::span<const asio::const_buffer> out) {
  size_t sent = 0;
  bool ok = false;
  if (writeAtOnce(sock, out, &sent, &ok)) co_return ok;
  co_return co_await writeRest(sock, out, sent);
}

}  // namespace korvel::apprund

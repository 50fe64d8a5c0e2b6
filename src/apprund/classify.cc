#include "apprund/classify.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "apprund/handle_conn.h"
#include "apprund/http_conn.h"
#include "apprund/http_face.h"

namespace korvel::apprund {
namespace {

using namespace asio::experimental::awaitable_operators;

// The classifier reads at most this much; what it reads is handed on. A
// request or a frame's start fits, and a buffer this small is recycled by
// the allocator's per-thread cache.
constexpr size_t kPeekBytes = 1024;

// Reads what has arrived, within `limit` when nothing has yet. False when
// the connection ended, failed or stayed silent.
awaitable<bool> firstBytes(unixSocket& sock, boost::beast::flat_buffer& buf,
                           std::chrono::milliseconds limit) {
  errorCode ec;
  // Most clients write as soon as they connect: try before arming a timer.
  if (!sock.non_blocking()) sock.non_blocking(true, ec);
  size_t n = sock.read_some(buf.prepare(kPeekBytes), ec);
  if (!ec && n > 0) {
    buf.commit(n);
    co_return true;
  }
  if (ec != asio::error::would_block && ec != asio::error::try_again) co_return false;
  buf = boost::beast::flat_buffer();  // a silent connection holds no buffer

  asio::steady_timer deadline(sock.get_executor());
  deadline.expires_after(limit);
  for (;;) {
    auto r = co_await (sock.async_wait(unixSocket::wait_read, nothrow) ||
                       deadline.async_wait(nothrow));
    if (r.index() == 1 || std::get<0>(std::get<0>(r))) co_return false;
    n = sock.read_some(buf.prepare(kPeekBytes), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    if (ec || n == 0) co_return false;
    buf.commit(n);
    co_return true;
  }
}

}  // namespace

awaitable<void> handleContainerConn(const servingEnv& env, unixSocket& sock,
                                    std::function<void()> completed) {
  boost::beast::flat_buffer buf;
  if (!co_await firstBytes(sock, buf, env.p.timers.firstByte)) {
    errorCode ec;
    sock.close(ec);
    co_return;
  }
  if (static_cast<const char*>(buf.data().data())[0] == 0x00) {
    co_await handleConn(env, sock, buf);
    co_return;
  }
  httpFace face(env, std::move(completed));
  co_await serveHTTPConn(sock, buf, env.p.timers, face);
}

}  // namespace korvel::apprund

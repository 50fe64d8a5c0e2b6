#include "apprund/classify.h"

#include <boost/beast/core/flat_buffer.hpp>

#include "apprund/accepted_socket.h"
#include "apprund/handle_conn.h"
#include "apprund/http_conn.h"
#include "apprund/http_face.h"
#include "apprund/loop_deadlines.h"

namespace korvel::apprund {
namespace {

// The classifier reads at most this much; what it reads is handed on. A
// request or a frame's start fits, and a buffer this small is recycled by
// the allocator's per-thread cache.
constexpr size_t kPeekBytes = 1024;

enum class firstRead { kGot, kNothingYet, kFailed };

// Takes what has arrived, without waiting.
firstRead readArrived(unixSocket& sock, boost::beast::flat_buffer& buf) {
  errorCode ec;
  if (!sock.non_blocking()) sock.non_blocking(true, ec);
  const size_t n = sock.read_some(buf.prepare(kPeekBytes), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again)
    return firstRead::kNothingYet;
  if (ec || n == 0) return firstRead::kFailed;
  buf.commit(n);
  return firstRead::kGot;
}

// Waits for the first bytes within `limit`. False when the connection
// ended, failed or stayed silent. (The deadline is the loop's: most
// connections that come here are written to a moment later.)
awaitable<bool> awaitFirstBytes(unixSocket& sock, boost::beast::flat_buffer& buf,
                                std::chrono::milliseconds limit) {
  buf = boost::beast::flat_buffer();  // a silent connection holds no buffer
  if (watchedByLoop(sock)) co_return false;
  loopDeadlines::entry deadline;
  asio::use_service<loopDeadlines>(sock.get_executor().context())
      .add(deadline, loopDeadlines::clock::now() + limit, [&sock] {
        errorCode ec;
        sock.cancel(ec);
      });
  for (;;) {
    // (A wait that completed as the deadline passed still brings its bytes.)
    auto [ec] = co_await sock.async_wait(unixSocket::wait_read, nothrow);
    if (ec) co_return false;
    switch (readArrived(sock, buf)) {
      case firstRead::kGot: co_return true;
      case firstRead::kFailed: co_return false;
      case firstRead::kNothingYet:
        if (deadline.passed()) co_return false;
        break;
    }
  }
}

}  // namespace

awaitable<void> handleContainerConn(const servingEnv& env, unixSocket& sock,
                                    std::function<void()> completed) {
  co_await asio::this_coro::throw_if_cancelled(false);
  boost::beast::flat_buffer buf;
  // Most clients write as soon as they connect: try before arming a timer.
  const firstRead first = readArrived(sock, buf);
  bool got = first == firstRead::kGot;
  if (first == firstRead::kNothingYet)
    got = co_await awaitFirstBytes(sock, buf, env.p.timers.firstByte);
  if (!got) {
    errorCode ec;
    sock.close(ec);
    co_return;
  }
  if (static_cast<const char*>(buf.data().data())[0] == 0x00) {
    co_await handleConn(env, sock, buf);
    co_return;
  }
  httpFace face(env, std::move(completed));
  co_await serveHTTPConn(sock, buf, env.p.timers, face, buf.size() < kPeekBytes);
}

}  // namespace korvel::apprund

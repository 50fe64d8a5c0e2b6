#include "apprund/stale_socket.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cstring>

#include "apprund/asio.h"

#include "base/quote.h"
#include "base/syserror.h"

namespace korvel::apprund {
namespace {

using namespace asio::experimental::awaitable_operators;

// True when the socket at `path` is known to be dead: a connect to it is
// refused, as it is for a socket file nobody listens on any more. A
// connect that succeeds, does not end within `timeout`, or fails in any
// other way (a listener whose backlog is full, no permission, a datagram
// socket) leaves it for live.
bool socketIsDead(const std::string& path, std::chrono::milliseconds timeout) {
  asio::io_context io(1);
  unixSocket sock(io);
  bool dead = false;
  auto probe = [&]() -> awaitable<void> {
    asio::steady_timer deadline(io);
    deadline.expires_after(timeout);
    auto r = co_await (sock.async_connect(asio::local::stream_protocol::endpoint(path), nothrow) ||
                       deadline.async_wait(nothrow));
    if (r.index() != 0) co_return;
    const errorCode ec = std::get<0>(std::get<0>(r));
    dead = ec == asio::error::connection_refused ||
           ec == errorCode(ENOENT, asio::error::get_system_category());
  };
  asio::co_spawn(io, probe(), asio::detached);
  io.run();
  return dead;
}

}  // namespace

base::Error removeStaleSocket(const base::Context& ctx, const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    int code = errno;
    if (code == ENOENT) return base::Error();
    base::Error cause = base::PathError("stat", path, code);
    return base::Wrapf(cause, "apprund: stat local socket {}: {}", base::Quoted(path),
                       cause.message());
  }
  if (!S_ISSOCK(st.st_mode))
    return base::Errorf(
        "apprund: local socket path {} exists and is not a socket; refusing to remove it",
        base::Quoted(path));

  // A path too long for a socket address can be neither probed nor bound:
  // left as it is (a live host may be reached there by a shorter path), for
  // the bind to refuse.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return base::Error();

  std::chrono::milliseconds timeout = kStaleProbeTimeout;
  if (auto deadline = ctx.Deadline()) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - base::Clock::now());
    timeout = std::clamp(left, std::chrono::milliseconds(1), timeout);
  }
  // The probe runs even for a cancelled caller (bounded by its deadline, if
  // any), so that a stale socket is still told from a live one.
  if (!socketIsDead(path, timeout))
    return base::Errorf(
        "apprund: local socket {} is already in use by a live host; refusing to steal it",
        base::Quoted(path));

  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    base::Error cause = base::PathError("remove", path, errno);
    return base::Wrapf(cause, "apprund: unlink stale local socket {}: {}", base::Quoted(path),
                       cause.message());
  }
  return base::Error();
}

}  // namespace korvel::apprund

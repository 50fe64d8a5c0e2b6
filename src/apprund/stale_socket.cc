#include "apprund/stale_socket.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/quote.h"
#include "base/syserror.h"

namespace korvel::apprund {
namespace {

// True when some process accepts a connection on the socket at `path`
// within `timeout`. Every failure, the timeout included, reads as "no".
bool socketAnswers(const std::string& path, std::chrono::milliseconds timeout) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A blocking AF_UNIX connect waits (for room in a full backlog) at most
  // the send timeout.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  ::close(fd);
  return r == 0;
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

  std::chrono::milliseconds timeout = kStaleProbeTimeout;
  if (auto deadline = ctx.Deadline()) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - base::Clock::now());
    timeout = std::clamp(left, std::chrono::milliseconds(1), timeout);
  }
  // The probe runs even for a cancelled caller (bounded by its deadline, if
  // any): a probe cut short would read as "stale" and remove a live socket.
  if (socketAnswers(path, timeout))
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

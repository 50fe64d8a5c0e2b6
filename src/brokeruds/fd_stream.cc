#include "brokeruds/fd_stream.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "base/syserror.h"

namespace korvel::brokeruds {

namespace {

base::Error timeoutError() { return base::Wrap(ErrDeadline, "read: i/o timeout"); }

// Waits until fd is ready for `events`, at most until `deadline` (none: no
// limit). Returns false with *err set on timeout or failure.
bool waitReady(int fd, short events, std::optional<base::Clock::time_point> deadline,
               base::Error* err) {
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      auto left = *deadline - base::Clock::now();
      if (left <= base::Clock::duration::zero()) {
        *err = timeoutError();
        return false;
      }
      // Round up so that poll never returns just before the deadline.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      timeout_ms = ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
    }
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r > 0) return true;  // readable, hung up or in error: the next call says which
    if (r == 0) continue;    // re-check the clock against the deadline
    if (errno == EINTR) continue;
    *err = base::SysError("poll", errno);
    return false;
  }
}

}  // namespace

base::Error FdStream::Read(char* buf, size_t n, size_t* got) {
  *got = 0;
  if (n == 0) return base::Error();
  const int64_t ticks = deadline_.load();
  std::optional<base::Clock::time_point> deadline;
  if (ticks != kNoDeadline) deadline = base::Clock::time_point(base::Clock::duration(ticks));
  for (;;) {
    base::Error err;
    if (deadline && !waitReady(fd_, POLLIN, deadline, &err)) return err;
    ssize_t r = ::read(fd_, buf, n);
    if (r > 0) {
      *got = static_cast<size_t>(r);
      return base::Error();
    }
    if (r == 0) return ErrEOF;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!waitReady(fd_, POLLIN, deadline, &err)) return err;
      continue;
    }
    return base::SysError("read", errno);
  }
}

base::Error FdStream::Write(const char* buf, size_t n) {
  size_t done = 0;
  bool is_socket = true;
  while (done < n) {
    ssize_t r = is_socket ? ::send(fd_, buf + done, n - done, MSG_NOSIGNAL)
                          : ::write(fd_, buf + done, n - done);
    if (r >= 0) {
      done += static_cast<size_t>(r);
      continue;
    }
    if (errno == ENOTSOCK && is_socket) {
      is_socket = false;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      base::Error err;
      if (!waitReady(fd_, POLLOUT, std::nullopt, &err)) return err;
      continue;
    }
    return base::SysError("write", errno);
  }
  return base::Error();
}

base::Error FdStream::SetReadDeadline(std::optional<base::Clock::time_point> deadline) {
  deadline_.store(deadline ? deadline->time_since_epoch().count() : kNoDeadline);
  return base::Error();
}

}  // namespace korvel::brokeruds

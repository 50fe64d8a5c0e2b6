/*
 * Blocking reads and writes on one stream socket, built on poll, recv and sendmsg. Both loops
 * retry interrupted calls and otherwise leave errno for the caller, who can turn it into an error
 * value with ConnError. The read deadline is absolute, so retries do not extend it.
 */
#include "apprund/unix_conn.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>

#include "base/syserror.h"
#include "brokeruds/stream.h"

namespace korvel::apprund {

unixConn::~unixConn() { ::close(fd_); }

ssize_t unixConn::ReadSome(char* buf, size_t n) {
  for (;;) {
    int timeout_ms = -1;
    if (read_deadline_) {
      // Rounded up, so that 0.4 ms left polls for 1 ms; rounding down would give 0 and report the
      // timeout early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*read_deadline_ -
                                                                base::Clock::now());
      if (left.count() <= 0) {
        errno = ETIMEDOUT;
        return -1;
      }
      timeout_ms = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    }
    pollfd pfd{fd_, POLLIN, 0};
    int r = ::poll(&pfd, 1, timeout_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) continue;  // the deadline check above decides
    // MSG_DONTWAIT keeps a wakeup without data from blocking past the deadline: EAGAIN goes back
    // to the deadline check.
    ssize_t got = ::recv(fd_, buf, n, MSG_DONTWAIT);
    if (got >= 0) return got;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return -1;
  }
}

bool unixConn::WriteAll(const iovec* iov, int count) {
  // Copy the vector so that partial writes can advance it.
  std::array<iovec, 8> local{};
  if (count <= 0) return true;
  // More buffers than the local copy holds go out one at a time, so a failure can leave the
  // earlier ones sent.
  if (count > static_cast<int>(local.size())) {
    for (int i = 0; i < count; ++i)
      if (!WriteAll(iov + i, 1)) return false;
    return true;
  }
  std::copy(iov, iov + count, local.begin());
  iovec* cur = local.data();
  int left = count;
  while (left > 0) {
    if (cur->iov_len == 0) {
      ++cur;
      --left;
      continue;
    }
    msghdr msg{};
    msg.msg_iov = cur;
    msg.msg_iovlen = static_cast<size_t>(left);
    ssize_t sent = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto n = static_cast<size_t>(sent);
    // With buffers of 10 and 20 bytes and 15 sent, the first is dropped, n falls to 5, and the
    // second resumes at offset 5 with 15 left.
    while (left > 0 && n >= cur->iov_len) {
      n -= cur->iov_len;
      ++cur;
      --left;
    }
    if (left > 0) {
      cur->iov_base = static_cast<char*>(cur->iov_base) + n;
      cur->iov_len -= n;
    }
  }
  return true;
}

bool unixConn::WriteAll(std::string_view data) {
  iovec v{const_cast<char*>(data.data()), data.size()};
  return WriteAll(&v, 1);
}

void unixConn::Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

base::Error ConnError(std::string_view op, int code) {
  if (code == ETIMEDOUT) return brokeruds::ErrDeadline;
  return base::SysError(op, code);
}

}  // namespace korvel::apprund

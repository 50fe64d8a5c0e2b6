/*
 * Keeps an epoll set inside an Asio descriptor, so the event loop can wait for the set itself to
 * become readable and then collect the keys of connections that hung up. Without a usable set, add
 * and rearm return an error and take returns 0. A reported connection stays in the set but silent
 * until rearm.
 */
#include "apprund/hangup_set.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace korvel::apprund {

hangupSet::hangupSet(asio::io_context& io) : set_(io) {
  const int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return;
  errorCode ec;
  set_.assign(fd, ec);
  // A failed assign does not take the descriptor over, so it is closed here; ok() stays false.
  if (ec) ::close(fd);
}

namespace {

errorCode control(int set, int op, int fd, uint64_t key) {
  epoll_event ev{};
  ev.events = EPOLLRDHUP | EPOLLONESHOT;  // errors and full hang-ups are always reported
  ev.data.u64 = key;
  if (::epoll_ctl(set, op, fd, &ev) != 0)
    return errorCode(errno, asio::error::get_system_category());
  return errorCode();
}

}  // namespace

errorCode hangupSet::add(int fd, uint64_t key) {
  if (!ok()) return asio::error::bad_descriptor;
  return control(set_.native_handle(), EPOLL_CTL_ADD, fd, key);
}

errorCode hangupSet::rearm(int fd, uint64_t key) {
  if (!ok()) return asio::error::bad_descriptor;
  return control(set_.native_handle(), EPOLL_CTL_MOD, fd, key);
}

size_t hangupSet::take(uint64_t* keys, size_t n) {
  if (!ok() || n == 0) return 0;
  std::array<epoll_event, 64> evs;
  // The timeout of 0 keeps the loop from blocking. One call yields at most 64 keys, even for n =
  // 100, so a full batch may leave more waiting.
  const int got = ::epoll_wait(set_.native_handle(), evs.data(),
                               static_cast<int>(std::min(n, evs.size())), 0);
  if (got <= 0) return 0;
  for (int i = 0; i < got; ++i) keys[i] = evs[static_cast<size_t>(i)].data.u64;
  return static_cast<size_t>(got);
}

void hangupSet::close() {
  errorCode ec;
  set_.close(ec);
}

}  // namespace korvel::apprund

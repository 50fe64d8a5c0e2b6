#include "apprund/hangup_watch.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <utility>

namespace korvel::apprund {

hangupWatch::hangupWatch(asio::execution_context& ctx)
    : asio::execution_context::service(ctx), set_(static_cast<asio::io_context&>(ctx)) {}

uint64_t hangupWatch::watch(int fd, std::function<void()> onHangUp) {
  if (!set_.ok()) return 0;
  const uint64_t key = ++last_;
  if (set_.add(fd, key)) return 0;
  watched_.emplace(key, entry{fd, std::move(onHangUp)});
  arm();
  return key;
}

bool hangupWatch::rewatch(uint64_t key) {
  auto it = watched_.find(key);
  if (it == watched_.end()) return false;
  if (it->second.armed) return true;
  if (set_.rearm(it->second.fd, key)) return false;
  it->second.armed = true;
  arm();
  return true;
}

void hangupWatch::forget(uint64_t key) {
  // The set's wait is the loop's work: it must not outlive the last entry.
  if (watched_.erase(key) > 0 && watched_.empty() && armed_) set_.cancel();
}

void hangupWatch::shutdown() {
  watched_.clear();
  set_.close();
}

void hangupWatch::arm() {
  if (armed_ || !set_.ok()) return;
  armed_ = true;
  set_.onReady([this](const errorCode& ec) {
    armed_ = false;
    if (!ec) {
      std::array<uint64_t, 64> keys;
      size_t n = 0;
      do {
        n = set_.take(keys.data(), keys.size());
        for (size_t i = 0; i < n; ++i) report(keys[i]);
      } while (n == keys.size());
    }
    // (Also after a cancel by forget: a connection may have come since.)
    if (!watched_.empty()) arm();
  });
}

void hangupWatch::report(uint64_t key) {
  auto it = watched_.find(key);
  if (it == watched_.end()) return;
  it->second.armed = false;
  // Bytes still to be read come before the end of the stream.
  char byte;
  const ssize_t n = ::recv(it->second.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) return;
  std::function<void()> fn = std::move(it->second.onHangUp);
  watched_.erase(it);
  fn();
}

}  // namespace korvel::apprund

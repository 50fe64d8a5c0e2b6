// An epoll set of connections watched only for their peer hanging up, for
// connections that wait with no read pending (the upstream client's idle
// connections).
//
//   hangupSet set(io);
//   if (set.ok()) set.add(sock.native_handle(), key);    // once per connection
//   set.onReady([&](const errorCode& ec) {                // on the loop
//     uint64_t keys[64];
//     size_t n = set.take(keys, 64);                      // the keys that hung up
//     ...; set.onReady(...) again to go on watching
//   });
//
// A connection is added once, for a hang-up or an error (EPOLLRDHUP,
// one-shot): that is one system call per connection and none per use,
// where a read left pending on an idle connection costs one each time it
// goes idle. The kernel takes a connection out of the set when its
// descriptor is closed, so a closed connection is never reported; each key
// is reported at most once. Used on its loop's thread only.
#ifndef KORVEL_APPRUND_HANGUP_SET_H_
#define KORVEL_APPRUND_HANGUP_SET_H_

#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstdint>
#include <utility>

#include "apprund/asio.h"

namespace korvel::apprund {

class hangupSet {
 public:
  explicit hangupSet(asio::io_context& io);
  hangupSet(const hangupSet&) = delete;
  hangupSet& operator=(const hangupSet&) = delete;

  // False when no epoll set could be made (out of descriptors).
  bool ok() const { return set_.is_open(); }
  // Watches `fd` (a connected stream socket) under `key`.
  errorCode add(int fd, uint64_t key);
  // Watches `fd`, added before and reported since, again.
  errorCode rearm(int fd, uint64_t key);
  // Calls `handler(errorCode)` once the set has something to report, or
  // with operation_aborted after close().
  template <typename Handler>
  void onReady(Handler&& handler) {
    set_.async_wait(asio::posix::stream_descriptor::wait_read, std::forward<Handler>(handler));
  }
  // Fills `keys` with up to `n` keys of connections that hung up; returns
  // how many.
  size_t take(uint64_t* keys, size_t n);
  // Ends a pending onReady wait with operation_aborted.
  void cancel() {
    errorCode ec;
    set_.cancel(ec);
  }
  void close();

 private:
  asio::posix::stream_descriptor set_;
};

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_HANGUP_SET_H_

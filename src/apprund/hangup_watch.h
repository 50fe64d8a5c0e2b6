// Tells a task that the app at the other end of its connection hung up,
// with no read pending on the connection: the loop's one hang-up set
// (hangup_set.h) watches every registered connection.
//
//   hangupWatch& w = asio::use_service<hangupWatch>(io);   // one per event loop
//   uint64_t key = w.watch(sock.native_handle(), [&] { call.cancel(); });
//   if (key == 0) ... no set could be made: watch with a pending read instead
//   ...
//   w.forget(key);    // before the socket is closed, or once no longer wanted
//
// A read pending only to watch costs a system call each time it is started
// (the read is tried at once and finds nothing); a registration costs one
// per connection. The callback runs at most once, on the loop, when the app
// shuts down its side of the connection or the connection fails, unless
// request bytes are still unread on it then: a pipelined request comes
// first, and the connection is watched again (rewatch) once it is read.
// Used on the loop's thread only.
#ifndef KORVEL_APPRUND_HANGUP_WATCH_H_
#define KORVEL_APPRUND_HANGUP_WATCH_H_

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "apprund/asio.h"
#include "apprund/hangup_set.h"

namespace korvel::apprund {

class hangupWatch : public asio::execution_context::service {
 public:
  using key_type = hangupWatch;
  static inline asio::execution_context::id id;

  explicit hangupWatch(asio::execution_context& ctx);

  // Watches `fd`, a connected stream socket, until it hangs up or forget;
  // returns its key, or 0 when it cannot be watched.
  uint64_t watch(int fd, std::function<void()> onHangUp);
  // Makes sure `key` is watched: after a report that bytes still came
  // first, its connection is watched again (one system call); otherwise
  // nothing is done. False when the key is gone or cannot be watched.
  bool rewatch(uint64_t key);
  // Stops watching (a key already reported or 0 is ignored).
  void forget(uint64_t key);

 private:
  struct entry {
    int fd;
    std::function<void()> onHangUp;
    bool armed = true;  // false once reported with bytes still to read
  };

  void shutdown() override;
  void arm();
  void report(uint64_t key);

  hangupSet set_;
  std::unordered_map<uint64_t, entry> watched_;
  uint64_t last_ = 0;
  bool armed_ = false;
};

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_HANGUP_WATCH_H_

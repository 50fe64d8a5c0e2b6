// The one read an app connection has in flight.
//
//   connReader in(sock);
//   errorCode ec = co_await in.wait(buf);   // appends what arrived to buf
//   ...
//   in.start();                              // a read is pending from here on,
//   in.onEnd([&] { call.cancel(); });        // and watches for the app hanging up
//   ... the governed call ...
//   in.onEnd(nullptr);
//   ec = co_await in.wait(buf);              // the same read brings the next request
//
// A connection's task reads only through its reader. The read lands in the
// reader's own buffer and reaches the caller's only in wait(), so the task
// may use its buffer freely while a read is pending, and a read left
// pending while the task works on a request costs nothing more: it is the
// read of the next request, and meanwhile it tells when the app goes away
// (end of stream or an error; onEnd runs then, once). Bytes that arrive
// first (a pipelined request) end the watch. A connection kept alive for
// more requests is better watched by the loop's hang-up watch
// (watchHangUp), which costs nothing per request.
//
// wait() completes with asio::error::eof at the end of the stream. It can be
// cancelled (a deadline, the end of serving); the read itself stays pending
// until the socket is closed. The reader may be destroyed with a read
// pending: the read's completion no longer refers to it.
#ifndef KORVEL_APPRUND_CONN_READER_H_
#define KORVEL_APPRUND_CONN_READER_H_

#include <boost/beast/core/flat_buffer.hpp>
#include <functional>
#include <memory>

#include "apprund/asio.h"

namespace korvel::apprund {

class connReader {
 public:
  // `drained`: the socket's last read, before the reader, came up short (a
  // first read that finds the socket not yet in the loop's set then waits
  // for the loop's report instead of trying it; see watchedDrained).
  explicit connReader(unixSocket& sock, bool drained = false);
  ~connReader();
  connReader(const connReader&) = delete;
  connReader& operator=(const connReader&) = delete;

  // Reads of `kSmall` bytes suit requests and waiting connections; bulk
  // bodies want `kLarge`.
  static constexpr size_t kSmall = 1024;
  static constexpr size_t kLarge = 64 * 1024;

  // Starts a read of up to `want` bytes unless one is pending or its
  // result is not taken yet.
  void start(size_t want = kSmall);
  // Waits for the read (starting one of up to `want` bytes if needed) and
  // appends its bytes to `into`. Returns the read's error, eof for the end
  // of the stream, or operation_aborted when the wait was cancelled.
  awaitable<errorCode> wait(boost::beast::flat_buffer& into, size_t want = kSmall);
  // Runs `fn` once if the pending read ends the stream, or the loop's
  // hang-up watch reports it ended; null stops that.
  void onEnd(std::function<void()> fn);
  // Has the loop's hang-up watch (hangup_watch.h) tell onEnd's function
  // that the app hung up, with no read pending: for a connection that
  // carries further requests, so that one registration serves them all.
  // False when the connection cannot be watched that way.
  bool watchHangUp();
  // Whether the stream has ended (or failed) as far as reads and the
  // hang-up watch have seen.
  bool ended() const;

  struct state;

 private:
  state& made();  // the state, made on first use

  unixSocket& sock_;
  bool drained_;
  std::shared_ptr<state> s_;  // null until the first read
  uint64_t watch_key_ = 0;    // in the loop's hang-up watch, when not 0
};

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_CONN_READER_H_

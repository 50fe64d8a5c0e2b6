#include "apprund/conn_reader.h"

#include <vector>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <cstring>
#include <optional>

#include "apprund/accepted_socket.h"
#include "apprund/drained_read.h"
#include "apprund/hangup_watch.h"

namespace korvel::apprund {

// Shared with the pending read's completion, which may outlive the reader.
struct connReader::state {
  state(asio::any_io_executor e, unixSocket* s) : ex(std::move(e)), sock(s) {}
  asio::any_io_executor ex;  // the loop of the connection
  unixSocket* sock;          // the reader's socket, while the reader lives
  std::vector<char> buf;
  size_t n = 0;
  errorCode ec;
  bool pending = false;  // a read is in flight
  bool done = false;     // its result waits to be taken
  bool ended = false;    // a read saw the end of the stream or an error
  bool drained = false;  // the last read came up short
  std::function<void()> onEnd;
  // (Held in an optional: any_completion_handler's move assignment recurses
  // without end in Boost 1.81; only its move constructor is used.)
  std::optional<asio::any_completion_handler<void(errorCode)>> waiter;
  asio::cancellation_slot waiterSlot;

  // Hands `ec` to the waiting task, if one waits.
  void wake(errorCode e) {
    if (!waiter) return;
    if (waiterSlot.is_connected()) waiterSlot.clear();
    waiterSlot = asio::cancellation_slot();
    auto h = std::move(*waiter);
    waiter.reset();
    std::move(h)(e);
  }
};

connReader::connReader(unixSocket& sock, bool drained) : sock_(sock), drained_(drained) {}

connReader::~connReader() {
  if (watch_key_ != 0)
    asio::use_service<hangupWatch>(sock_.get_executor().context()).forget(watch_key_);
  if (!s_) return;
  s_->sock = nullptr;
  s_->onEnd = nullptr;
  s_->waiter.reset();
}

connReader::state& connReader::made() {
  if (!s_) {
    s_ = std::make_shared<state>(sock_.get_executor(), &sock_);
    s_->drained = drained_;
  }
  return *s_;
}

void connReader::start(size_t want) {
  made();
  if (s_->pending || s_->done) return;
  s_->pending = true;
  if (s_->buf.size() != want) s_->buf.resize(want);
  auto done = [s = s_](const errorCode& ec, size_t n) {
    // Fewer bytes than asked for: the next read waits for more to arrive.
    s->drained = !ec && n > 0 && n < s->buf.size();
    if (s->drained && s->sock) markDrained(*s->sock);
    s->pending = false;
    s->done = true;
    s->ec = ec;
    s->n = n;
    if (ec || n == 0) {
      s->ended = true;
      if (auto fn = std::move(s->onEnd)) {
        s->onEnd = nullptr;
        fn();
      }
    }
    s->wake(errorCode());
  };
  if (errorCode ec = s_->drained ? watchedDrained(sock_) : watchedByLoop(sock_); ec) {
    asio::post(s_->ex, [done = std::move(done), ec] { done(ec, 0); });
    return;
  }
  sock_.async_read_some(asio::buffer(s_->buf), std::move(done));
}

void connReader::onEnd(std::function<void()> fn) { made().onEnd = std::move(fn); }

bool connReader::watchHangUp() {
  auto& watch = asio::use_service<hangupWatch>(sock_.get_executor().context());
  if (watch_key_ != 0) return watch.rewatch(watch_key_);
  made();
  watch_key_ = watch.watch(sock_.native_handle(), [w = std::weak_ptr<state>(s_)] {
    std::shared_ptr<state> s = w.lock();
    if (!s) return;
    s->ended = true;
    if (auto fn = std::move(s->onEnd)) {
      s->onEnd = nullptr;
      fn();
    }
  });
  return watch_key_ != 0;
}

bool connReader::ended() const { return s_ && s_->ended; }

awaitable<errorCode> connReader::wait(boost::beast::flat_buffer& into, size_t want) {
  if (!made().done) {
    start(want);
    // (The initiation captures only `this`: GCC 12 destroys temporaries of
    // a co_await expression twice, which a captured shared_ptr would not
    // survive.)
    auto [woken] = co_await asio::async_initiate<decltype(nothrow), void(errorCode)>(
        [this](auto handler) {
          std::shared_ptr<state> s = s_;
          auto slot = asio::get_associated_cancellation_slot(handler);
          s->waiter.emplace(std::move(handler));
          if (slot.is_connected()) {
            s->waiterSlot = slot;
            slot.assign([s](asio::cancellation_type) {
              // Completed from the loop rather than from inside the emitter.
              if (!s->waiter) return;
              s->waiterSlot = asio::cancellation_slot();
              auto h = std::move(*s->waiter);
              s->waiter.reset();
              asio::post(s->ex, [h = std::move(h)]() mutable {
                std::move(h)(asio::error::operation_aborted);
              });
            });
          }
        },
        nothrow);
    if (woken) co_return woken;
  }
  s_->done = false;
  if (s_->ec) co_return s_->ec;
  if (s_->n == 0) co_return asio::error::eof;
  auto mb = into.prepare(s_->n);
  std::memcpy(mb.data(), s_->buf.data(), s_->n);
  into.commit(s_->n);
  co_return errorCode();
}

}  // namespace korvel::apprund

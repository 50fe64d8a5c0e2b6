/*
 * Keeps deadlines in a linked list sorted by expiry and serves them with one asio timer, set for
 * the first. A new earliest entry rearms the timer, while a removal leaves it waiting unless the
 * loop is being released and the list is empty. When it fires, passed entries are run and it is
 * set for the next one.
 */
#include "apprund/loop_deadlines.h"

#include <utility>

namespace korvel::apprund {

loopDeadlines::loopDeadlines(asio::execution_context& ctx)
    : asio::execution_context::service(ctx), timer_(static_cast<asio::io_context&>(ctx)) {}

void loopDeadlines::entry::cancel() {
  if (list_ != nullptr) list_->unlink(*this);
}

void loopDeadlines::add(entry& e, clock::time_point at, std::function<void()> onPassed) {
  e.at_ = at;
  e.onPassed_ = std::move(onPassed);
  e.passed_ = false;
  e.list_ = this;
  // From the back: deadlines of one limit come in order.
  entry* after = last_;
  while (after != nullptr && after->at_ > at) after = after->prev_;
  e.prev_ = after;
  e.next_ = after != nullptr ? after->next_ : first_;
  (e.next_ != nullptr ? e.next_->prev_ : last_) = &e;
  (after != nullptr ? after->next_ : first_) = &e;
  // A timer still set for a removed entry may fire early; it then finds nothing due and is armed
  // again.
  if (!pending_ || (&e == first_ && at < timer_.expiry())) arm();
}

void loopDeadlines::unlink(entry& e) {
  (e.prev_ != nullptr ? e.prev_->next_ : first_) = e.next_;
  (e.next_ != nullptr ? e.next_->prev_ : last_) = e.prev_;
  e.prev_ = e.next_ = nullptr;
  e.list_ = nullptr;
  if (released_ && first_ == nullptr) stop();
}

void loopDeadlines::release() {
  released_ = true;
  if (first_ == nullptr) stop();
}

void loopDeadlines::arm() {
  pending_ = true;
  const uint64_t wait = ++wait_;
  // (Setting the expiry cancels an earlier wait; its handler does nothing.)
  if (first_->at_ != timer_.expiry()) timer_.expires_at(first_->at_);
  timer_.async_wait([this, wait](const errorCode& ec) {
    // Cancelling cannot recall a handler already queued, so stale ones are told by their number.
    if (wait != wait_) return;
    pending_ = false;
    if (!ec) fire();
  });
}

void loopDeadlines::stop() {
  if (!pending_) return;
  pending_ = false;
  ++wait_;
  timer_.cancel();
}

void loopDeadlines::fire() {
  const clock::time_point now = clock::now();
  while (first_ != nullptr && first_->at_ <= now) {
    entry& e = *first_;
    // Unlinked, marked and emptied of its callback first, since the call may destroy e.
    unlink(e);
    e.passed_ = true;
    std::function<void()> fn = std::move(e.onPassed_);
    fn();  // may destroy e
  }
  // A callback that added a deadline may have armed the timer already.
  if (first_ != nullptr && !pending_) arm();
}

void loopDeadlines::shutdown() {
  while (first_ != nullptr) unlink(*first_);
}

}  // namespace korvel::apprund

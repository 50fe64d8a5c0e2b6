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
  if (waits_ == 0) {
    arm();
  } else if (&e == first_ && at < timer_.expiry()) {
    timer_.expires_at(at);  // the pending wait completes as cancelled
    arm();
  }
}

void loopDeadlines::unlink(entry& e) {
  (e.prev_ != nullptr ? e.prev_->next_ : first_) = e.next_;
  (e.next_ != nullptr ? e.next_->prev_ : last_) = e.prev_;
  e.prev_ = e.next_ = nullptr;
  e.list_ = nullptr;
  if (released_ && first_ == nullptr) timer_.cancel();
}

void loopDeadlines::release() {
  released_ = true;
  if (first_ == nullptr) timer_.cancel();
}

void loopDeadlines::arm() {
  ++waits_;
  if (first_->at_ != timer_.expiry()) timer_.expires_at(first_->at_);
  timer_.async_wait([this](const errorCode& ec) {
    --waits_;
    if (ec != asio::error::operation_aborted) fire();
  });
}

void loopDeadlines::fire() {
  const clock::time_point now = clock::now();
  while (first_ != nullptr && first_->at_ <= now) {
    entry& e = *first_;
    unlink(e);
    e.passed_ = true;
    std::function<void()> fn = std::move(e.onPassed_);
    fn();  // may destroy e
  }
  if (first_ != nullptr && waits_ == 0) arm();
}

void loopDeadlines::shutdown() {
  while (first_ != nullptr) unlink(*first_);
}

}  // namespace korvel::apprund

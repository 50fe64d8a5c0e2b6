// Deadlines that seldom pass, kept by one timer per event loop: a wait for
// a connection's first byte is ended when its deadline passes, without a
// timer of its own.
//
//   loopDeadlines::entry deadline;                  // lives as long as the wait
//   asio::use_service<loopDeadlines>(io).add(deadline, now + limit, [&] { sock.cancel(); });
//   auto [ec] = co_await sock.async_wait(...);      // aborted once the deadline passed
//   if (deadline.passed()) ...                      // also when the wait won the race
//
// A timer of its own costs a wait a system call whenever it becomes the
// loop's earliest, a second wait raced against the first, and its frames.
// Here a deadline is put in a list kept in the order of expiry and the
// loop's timer is armed only when none is pending: it fires at the first
// deadline, runs what has passed, and is armed for the next. A deadline
// removed before it passes (the usual case) costs no system call, and the
// timer is left waiting when the list empties (cancelling it would cost
// the next deadline a system call to arm it again) until release().
//
// The callback runs on the loop, at most once, and is not run once the
// entry was destroyed or cancelled. Entries added in order of expiry (one
// limit for all, as here) are added at the back at once. Used on the
// loop's thread only.
#ifndef KORVEL_APPRUND_LOOP_DEADLINES_H_
#define KORVEL_APPRUND_LOOP_DEADLINES_H_

#include <chrono>
#include <cstdint>
#include <functional>

#include "apprund/asio.h"

namespace korvel::apprund {

class loopDeadlines : public asio::execution_context::service {
 public:
  using key_type = loopDeadlines;
  static inline asio::execution_context::id id;
  using clock = std::chrono::steady_clock;

  // One deadline; taken out of the list when destroyed. Not copyable.
  class entry {
   public:
    entry() = default;
    ~entry() { cancel(); }
    entry(const entry&) = delete;
    entry& operator=(const entry&) = delete;

    // Takes the deadline out of the list; its callback will not run.
    void cancel();
    // Whether the deadline has passed (its callback has run).
    bool passed() const { return passed_; }

   private:
    friend class loopDeadlines;
    loopDeadlines* list_ = nullptr;  // while in the list
    entry* prev_ = nullptr;
    entry* next_ = nullptr;
    clock::time_point at_;
    std::function<void()> onPassed_;
    bool passed_ = false;
  };

  explicit loopDeadlines(asio::execution_context& ctx);

  // Runs `onPassed` on the loop once `at` has passed, unless `e` is
  // cancelled or destroyed first. `e` must not be in a list.
  void add(entry& e, clock::time_point at, std::function<void()> onPassed);
  // The loop is finishing: from now on the timer is not left waiting
  // while no deadline is kept, so that the loop's run() can return.
  void release();

 private:
  void shutdown() override;
  void unlink(entry& e);
  void arm();
  void stop();
  void fire();

  asio::steady_timer timer_;
  entry* first_ = nullptr;
  entry* last_ = nullptr;
  bool pending_ = false;  // the latest wait is pending
  uint64_t wait_ = 0;     // the latest wait; earlier ones are stale
  bool released_ = false;
};

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_LOOP_DEADLINES_H_

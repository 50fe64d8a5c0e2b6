// Counts running tasks and lets one thread wait until none is left.
//
//   waitGroup wg;
//   wg.Add();
//   asio::post(pool, [&wg] { work(); wg.Done(); });
//   wg.Wait();   // every task posted so far has ended
//
// Invariant: the count never goes below zero (Done without Add is a bug).
#ifndef KORVEL_APPRUND_WAIT_GROUP_H_
#define KORVEL_APPRUND_WAIT_GROUP_H_

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace korvel::apprund {

class waitGroup {
 public:
  void Add() {
    std::lock_guard lock(mu_);
    ++count_;
  }

  void Done() {
    bool zero;
    {
      std::lock_guard lock(mu_);
      assert(count_ > 0);
      zero = --count_ == 0;
    }
    if (zero) cv_.notify_all();
  }

  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ == 0; });
  }

  // True when the count reached zero by `deadline`.
  template <typename Clock, typename Duration>
  bool WaitUntil(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [&] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_WAIT_GROUP_H_

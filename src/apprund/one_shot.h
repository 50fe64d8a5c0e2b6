// A one-shot signal: fired once, waited on by any number of threads.
//
//   oneShot done;
//   std::thread worker([&done] { work(); done.Fire(); });
//   if (!done.WaitFor(std::chrono::seconds(10))) { ... timed out ... }
//   worker.join();
//
// Fire may be called any number of times from any thread; only the first
// call has an effect, so it doubles as a "call at most once" guard.
#ifndef KORVEL_APPRUND_ONE_SHOT_H_
#define KORVEL_APPRUND_ONE_SHOT_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace korvel::apprund {

class oneShot {
 public:
  // Returns true for the call that fired the signal, false for later ones.
  bool Fire() {
    {
      std::lock_guard lock(mu_);
      if (fired_) return false;
      fired_ = true;
    }
    cv_.notify_all();
    return true;
  }

  bool Fired() const {
    std::lock_guard lock(mu_);
    return fired_;
  }

  void Wait() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return fired_; });
  }

  // True when the signal fired by `deadline`.
  template <typename Clock, typename Duration>
  bool WaitUntil(std::chrono::time_point<Clock, Duration> deadline) const {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [&] { return fired_; });
  }

  // True when the signal fired within `d`.
  template <typename Rep, typename Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return fired_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
};

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_ONE_SHOT_H_

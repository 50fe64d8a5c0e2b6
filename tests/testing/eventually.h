// Bounded waits on an observable fact, for tests: poll until it holds or the
// bound passes, never a fixed sleep that hopes the event has happened.
//
//   ASSERT_TRUE(Eventually([&] { return app.Probes() >= 2; }));
//   ASSERT_TRUE(Eventually([&] { return IsBlocked(waiter_tid); }, 5s));
//
// IsBlocked reads the thread's state in /proc: true while it sleeps in the
// kernel (a futex, a read, poll, sigwait), which is how a test sees that
// another thread has reached a wait before it goes on.
//
// Header-only so that tests of the base library, which does not link the
// shared fixtures, can use it too.
#ifndef KORVEL_TESTING_EVENTUALLY_H_
#define KORVEL_TESTING_EVENTUALLY_H_

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace korvel::testing {

// Generous: only a hang, or an event that never comes, reaches it.
inline constexpr std::chrono::seconds kPatience{30};

// Polls `fact` (every millisecond at first, then less often) until it holds
// or `bound` has passed; returns its last value.
inline bool Eventually(const std::function<bool()>& fact,
                       std::chrono::milliseconds bound = kPatience) {
  const auto end = std::chrono::steady_clock::now() + bound;
  auto pause = std::chrono::microseconds(1000);
  while (std::chrono::steady_clock::now() < end) {
    if (fact()) return true;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
  return fact();
}

// The calling thread's kernel id, for IsBlocked.
inline pid_t ThisThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Whether thread `tid` of this process (or, when `pid` is given, of that
// process) is asleep in the kernel right now.
inline bool IsBlocked(pid_t tid, pid_t pid = 0) {
  const std::string dir = pid == 0 ? "/proc/self" : "/proc/" + std::to_string(pid);
  std::ifstream f(dir + "/task/" + std::to_string(tid) + "/stat");
  std::string stat;
  std::getline(f, stat);
  const size_t paren = stat.rfind(')');  // the name may hold blanks and ')'
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S';
}

}  // namespace korvel::testing

#endif  // KORVEL_TESTING_EVENTUALLY_H_

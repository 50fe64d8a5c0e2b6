#include "apprund/loop_deadlines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace korvel::apprund {
namespace {

using namespace std::chrono_literals;
using deadlineClock = loopDeadlines::clock;

TEST(LoopDeadlines, PassedDeadlinesRunOnceInOrderAndOthersNever) {
  asio::io_context io;
  auto& list = asio::use_service<loopDeadlines>(io);
  const auto t0 = deadlineClock::now();
  std::string ran;
  loopDeadlines::entry later, first, second, cancelled;
  // The timer is armed for the hour first; an earlier deadline re-arms it.
  list.add(later, t0 + 1h, [&] { ran += "later "; });
  list.add(second, t0 - 1ms, [&] { ran += "second "; });
  list.add(first, t0 - 2ms, [&] { ran += "first "; });  // goes before `second`
  list.add(cancelled, t0 - 3ms, [&] { ran += "cancelled "; });
  cancelled.cancel();
  {
    loopDeadlines::entry destroyed;
    list.add(destroyed, t0 - 3ms, [&] { ran += "destroyed "; });
  }
  for (int i = 0; i < 100 && ran.size() < std::string("first second ").size(); ++i)
    io.run_one_for(100ms);
  io.poll();
  EXPECT_EQ(ran, "first second ");
  EXPECT_TRUE(first.passed());
  EXPECT_TRUE(second.passed());
  EXPECT_FALSE(later.passed());
  EXPECT_FALSE(cancelled.passed());
}

TEST(LoopDeadlines, TimerMovesOnToTheNextDeadlineAndEntriesAreReusable) {
  asio::io_context io;
  auto& list = asio::use_service<loopDeadlines>(io);
  std::string ran;
  loopDeadlines::entry a, b;
  list.add(a, deadlineClock::now() - 1ms, [&] {
    ran += "a ";
    // Added from a callback, soon after: the timer must be armed for it.
    list.add(a, deadlineClock::now() + 5ms, [&] { ran += "a-again "; });
  });
  list.add(b, deadlineClock::now() + 10ms, [&] { ran += "b "; });
  for (int i = 0; i < 100 && !b.passed(); ++i) io.run_one_for(100ms);
  EXPECT_EQ(ran, "a a-again b ");
}

TEST(LoopDeadlines, ReleaseLetsTheLoopFinishOnceNoDeadlineIsKept) {
  asio::io_context io;
  auto& list = asio::use_service<loopDeadlines>(io);
  std::optional<loopDeadlines::entry> e;
  e.emplace();
  list.add(*e, deadlineClock::now() + 1h, [] {});
  e.reset();  // the timer stays armed for the hour...
  io.poll();
  EXPECT_FALSE(io.stopped()) << "the loop had no work left before release";
  list.release();  // ...until the loop is to finish
  io.run_for(10s);
  EXPECT_TRUE(io.stopped()) << "a timer still kept the loop running";

  // After release a deadline still runs, also one added as the list has
  // just emptied (and the timer's wait was cancelled), and then the loop
  // finishes.
  io.restart();
  const auto now = deadlineClock::now();
  {
    loopDeadlines::entry brief;
    list.add(brief, now + 1ms, [] {});
  }
  bool ran = false;
  loopDeadlines::entry late;
  list.add(late, now + 2ms, [&] { ran = true; });
  io.run_for(10s);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(io.stopped());
}

}  // namespace
}  // namespace korvel::apprund

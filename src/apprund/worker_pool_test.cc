#include "apprund/worker_pool.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>

#include "apprund/one_shot.h"

namespace korvel::apprund {
namespace {

using namespace std::chrono_literals;

// The work runs on a thread of the pool while the loop goes on serving, and
// the task comes back to its loop afterwards.
TEST(OnWorker, RunsOffTheLoopAndComesBack) {
  asio::io_context io{1};
  asio::thread_pool pool{1};
  oneShot loopServed, done;
  std::thread::id loopThread, workThread, afterThread;
  int got = 0;
  auto task = [&]() -> awaitable<void> {
    loopThread = std::this_thread::get_id();
    got = co_await onWorker(pool, [&] {
      workThread = std::this_thread::get_id();
      // Blocks until the loop has run another handler meanwhile.
      asio::post(io, [&] { loopServed.Fire(); });
      return loopServed.WaitFor(10s) ? 7 : -1;
    });
    afterThread = std::this_thread::get_id();
    done.Fire();
  };
  asio::co_spawn(io, task(), asio::detached);
  std::thread loop([&] { io.run(); });
  EXPECT_TRUE(done.WaitFor(10s));
  loop.join();
  pool.join();
  EXPECT_EQ(got, 7);
  EXPECT_NE(workThread, loopThread);
  EXPECT_EQ(afterThread, loopThread);
}

}  // namespace
}  // namespace korvel::apprund

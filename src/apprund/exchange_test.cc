/*
 * Drives the registry with clocks the tests move by hand, so expiry is exact to the millisecond
 * and needs no sleeping.
 */
#include "apprund/exchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace korvel::apprund {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;

TEST(ExchangeRegistry, HandleResolvesOnlyBeforeItsDeadline) {
  Time now = std::chrono::system_clock::now();
  // The clock captures `now` by reference, so changing the variable below moves the registry's
  // time.
  exchangeRegistry reg([&] { return now; });
  reg.put("h", {.invocationID = "inv-1", .tap = "tap-1", .deadline = now + 1ms});

  exchangeContext ec;
  ASSERT_TRUE(reg.resolve("h", &ec));
  EXPECT_EQ(ec.invocationID, "inv-1");
  EXPECT_EQ(ec.tap, "tap-1");
  EXPECT_FALSE(reg.resolve("other", &ec));

  now += 1ms;  // the deadline equals now: no longer live, and removed
  EXPECT_FALSE(reg.resolve("h", &ec));
  now -= 1h;  // even with the clock turned back, an expired handle stays gone
  EXPECT_FALSE(reg.resolve("h", &ec));

  reg.put("r", {.invocationID = "i", .tap = "t", .deadline = now + 1h});
  reg.revoke("r");
  EXPECT_FALSE(reg.resolve("r", &ec));
}

TEST(ExchangeRegistry, ConcurrentLookupsAndExpiry) {
  Time start = std::chrono::system_clock::now();
  // Atomic because the lookup threads read the clock while another thread advances it.
  std::atomic<int64_t> offset_ms{0};
  exchangeRegistry reg([&] { return start + std::chrono::milliseconds(offset_ms.load()); });
  for (int i = 0; i < 50; ++i)
    reg.put("h" + std::to_string(i), {.invocationID = "i", .tap = "t",
                                      .deadline = start + std::chrono::milliseconds(i)});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      exchangeContext ec;
      // Results are ignored here: whether a handle is still live depends on how the threads
      // interleave.
      for (int round = 0; round < 50; ++round)
        for (int i = 0; i < 50; ++i) reg.resolve("h" + std::to_string(i), &ec);
    });
  threads.emplace_back([&] {
    for (int i = 0; i <= 50; ++i) offset_ms.store(i);
  });
  for (auto& t : threads) t.join();
  exchangeContext ec;
  // The clock has stopped at start + 50 ms and the latest deadline is start + 49 ms, so every
  // handle must fail, whether or not a thread already deleted it.
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(reg.resolve("h" + std::to_string(i), &ec)) << i;
}

}  // namespace
}  // namespace korvel::apprund

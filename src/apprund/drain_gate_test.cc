/*
 * Checks that the gate's signal fires only when the gate is closed and the last admitted exchange
 * has left, and that a closed gate admits no more.
 */
#include "apprund/drain_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace korvel::apprund {
namespace {

TEST(DrainGate, WaitOutWithNothingLiveHasFiredAndClosesTheGate) {
  localDrainGate gate;
  ASSERT_TRUE(gate.enter());
  gate.leave();
  auto quiet = gate.waitOut();
  EXPECT_TRUE(quiet->Fired());
  EXPECT_FALSE(gate.enter());
}

TEST(DrainGate, FiresWhenTheLastLiveExchangeLeaves) {
  localDrainGate gate;
  ASSERT_TRUE(gate.enter());
  ASSERT_TRUE(gate.enter());
  auto quiet = gate.waitOut();
  EXPECT_FALSE(quiet->Fired());
  EXPECT_FALSE(gate.enter()) << "closed gate admitted an exchange";
  gate.leave();
  EXPECT_FALSE(quiet->Fired()) << "fired while one exchange was still live";
  gate.leave();
  EXPECT_TRUE(quiet->Fired());
}

TEST(DrainGate, LeavingBeforeCloseDoesNotFire) {
  localDrainGate gate;
  ASSERT_TRUE(gate.enter());
  gate.leave();  // live drops to zero while open
  ASSERT_TRUE(gate.enter());
  auto quiet = gate.waitOut();
  EXPECT_FALSE(quiet->Fired());
  gate.leave();
  EXPECT_TRUE(quiet->Fired());
}

TEST(DrainGate, ConcurrentExchangesDrainToZero) {
  localDrainGate gate;
  std::vector<std::thread> threads;
  std::atomic<int> admitted{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 1000; ++j) {
        // A refusal is how each thread learns that the gate has closed, unless its 1000 rounds are
        // over first.
        if (!gate.enter()) return;
        admitted.fetch_add(1);
        gate.leave();
      }
    });
  // Close the gate while exchanges are coming and going.
  while (admitted.load() == 0) std::this_thread::yield();
  // Exchanges may or may not be live at this moment, so the signal can come back already fired or
  // be fired by the last leave().
  auto quiet = gate.waitOut();
  // The bounded wait makes a lost signal a test failure after five seconds instead of a hang.
  EXPECT_TRUE(quiet->WaitFor(std::chrono::seconds(5)));
  for (auto& t : threads) t.join();
  EXPECT_FALSE(gate.enter());
  EXPECT_GT(admitted.load(), 0);
}

}  // namespace
}  // namespace korvel::apprund

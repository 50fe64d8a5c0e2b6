#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "testing/eventually.h"

namespace korvel::base {
namespace {

using namespace std::chrono_literals;
using korvel::testing::Eventually;
using korvel::testing::IsBlocked;
using korvel::testing::kPatience;
using korvel::testing::ThisThreadId;

TEST(ContextTest, BackgroundIsNeverDone) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Err().ok());
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_FALSE(bg.WaitFor(1ms));
}

TEST(ContextTest, CancelPropagatesDownNotUp) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [sibling, cancel_sibling] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithTimeout(sibling, 1h);

  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(Is(child.Err(), ErrCanceled));
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(sibling.Done());

  cancel_parent();
  cancel_parent();  // idempotent
  EXPECT_TRUE(Is(parent.Err(), ErrCanceled));
  EXPECT_TRUE(sibling.WaitFor(kPatience));
  EXPECT_TRUE(grandchild.WaitFor(kPatience));
  EXPECT_TRUE(Is(grandchild.Err(), ErrCanceled));
  // A child made from an ended parent is ended from the start.
  auto [late, cancel_late] = WithCancel(parent);
  EXPECT_TRUE(Is(late.Err(), ErrCanceled));
  cancel_sibling();
  cancel_grandchild();
  cancel_late();
}

TEST(ContextTest, DeadlineFiresAndRunsCallbacks) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  ASSERT_TRUE(ctx.Deadline().has_value());
  auto [child, cancel_child] = WithCancel(ctx);
  EXPECT_EQ(child.Deadline(), ctx.Deadline());  // inherited
  std::atomic<int> ran{0};
  auto sub = ctx.OnDone([&] { ran++; });
  auto child_sub = child.OnDone([&] { ran++; });

  ctx.Wait();
  EXPECT_TRUE(Is(ctx.Err(), ErrDeadlineExceeded));
  EXPECT_TRUE(child.WaitFor(kPatience));
  EXPECT_TRUE(Is(child.Err(), ErrDeadlineExceeded));
  EXPECT_TRUE(Eventually([&] { return ran.load() == 2; }));
  cancel();  // after the deadline: the first cause stays
  EXPECT_TRUE(Is(ctx.Err(), ErrDeadlineExceeded));
  cancel_child();
}

TEST(ContextTest, DeadlinesClampAndPastDeadlineEndsAtOnce) {
  auto [outer, c1] = WithTimeout(Context::Background(), 1h);
  auto [inner, c2] = WithTimeout(outer, 2h);  // cannot outlive its parent
  EXPECT_EQ(inner.Deadline(), outer.Deadline());
  auto [tighter, c3] = WithTimeout(outer, 1min);
  EXPECT_LT(*tighter.Deadline(), *outer.Deadline());

  auto [past, c4] = WithDeadline(Context::Background(), Clock::now() - 1s);
  EXPECT_TRUE(past.Done());
  EXPECT_TRUE(Is(past.Err(), ErrDeadlineExceeded));
  c1(), c2(), c3(), c4();
}

TEST(ContextTest, OnDoneAfterEndRunsAtOnceOnCaller) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  std::thread::id ran_on;
  auto sub = ctx.OnDone([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(ContextTest, DestroyedSubscriptionNeverRuns) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  bool ran = false;
  {
    auto sub = ctx.OnDone([&] { ran = true; });
  }
  Context::Subscription moved_from;
  {
    auto sub = ctx.OnDone([&] { ran = true; });
    moved_from = std::move(sub);
    moved_from = Context::Subscription();  // replacing unregisters too
  }
  cancel();
  EXPECT_FALSE(ran);
}

// Callbacks run one after another on the cancelling thread. A Subscription
// destroyed on another thread while an earlier callback runs must keep its
// own callback from running afterwards (its captures may be gone by then).
TEST(ContextTest, SubscriptionDroppedWhileEarlierCallbackRuns) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<bool> first_started{false}, release_first{false}, second_ran{false};
  auto first = ctx.OnDone([&] {
    first_started = true;
    EXPECT_TRUE(Eventually([&] { return release_first.load(); }));
  });
  auto second = std::make_unique<Context::Subscription>(ctx.OnDone([&] { second_ran = true; }));
  std::thread canceller([&, cancel = cancel] { cancel(); });
  EXPECT_TRUE(Eventually([&] { return first_started.load(); }));
  second.reset();
  release_first = true;
  canceller.join();
  EXPECT_FALSE(second_ran.load());
}

// Destroying a Subscription whose callback is running elsewhere waits for
// the callback to finish. The callback holds on until the destroying thread
// is seen asleep inside the destructor (it waits, as it should) or has come
// back from it (it did not wait); only then does it finish.
TEST(ContextTest, SubscriptionDestructorWaitsForRunningCallback) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<bool> started{false}, finished{false}, returned{false};
  std::atomic<pid_t> destroyer{0};
  auto sub = std::make_unique<Context::Subscription>(ctx.OnDone([&] {
    started = true;
    EXPECT_TRUE(Eventually([&] {
      return returned.load() || (destroyer.load() != 0 && IsBlocked(destroyer.load()));
    }));
    finished = true;
  }));
  std::thread canceller([&, cancel = cancel] { cancel(); });
  EXPECT_TRUE(Eventually([&] { return started.load(); }));
  destroyer = ThisThreadId();
  sub.reset();
  const bool finished_at_return = finished.load();
  returned = true;
  canceller.join();
  EXPECT_TRUE(finished_at_return) << "the destructor returned while the callback still ran";
}

TEST(ContextTest, WithoutCancelIgnoresParent) {
  auto [parent, cancel] = WithTimeout(Context::Background(), 1h);
  Context detached = WithoutCancel(parent);
  auto [child, cancel_child] = WithCancel(detached);
  cancel();
  EXPECT_TRUE(parent.Done());
  EXPECT_FALSE(detached.Done());
  EXPECT_FALSE(detached.Deadline().has_value());
  EXPECT_FALSE(child.Done());
  cancel_child();
  EXPECT_FALSE(detached.Done());
}

// Many threads cancel, derive and subscribe at once; every callback runs
// exactly once and every context ends. Meant for the thread sanitizer.
TEST(ContextTest, ConcurrentCancelIsSafe) {
  for (int round = 0; round < 20; ++round) {
    auto [root, cancel_root] = WithCancel(Context::Background());
    constexpr int kThreads = 8;
    std::atomic<int> ran{0};
    std::atomic<bool> go{false};
    std::vector<Context> children;
    std::vector<CancelFunc> cancels;
    for (int i = 0; i < kThreads; ++i) {
      auto [c, f] = WithCancel(root);
      children.push_back(c);
      cancels.push_back(f);
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i, cancel_root = cancel_root] {
        while (!go) std::this_thread::yield();
        auto [grandchild, cancel_grandchild] = WithCancel(children[i]);
        std::atomic<bool> mine{false};
        auto keep = grandchild.OnDone([&] {
          ran++;
          mine = true;
        });
        { auto dropped = children[(i + 1) % kThreads].OnDone([] {}); }
        if (i % 2 == 0) cancels[i]();
        if (i == kThreads - 1) cancel_root();
        cancels[(i + 3) % kThreads]();
        EXPECT_TRUE(grandchild.WaitFor(kPatience));
        EXPECT_TRUE(Eventually([&] { return mine.load(); }));
        cancel_grandchild();
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(ran.load(), kThreads);
    EXPECT_TRUE(root.Done());
    for (const Context& c : children) EXPECT_TRUE(c.Done());
  }
}

}  // namespace
}  // namespace korvel::base

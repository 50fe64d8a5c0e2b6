// Cancellation contexts.
//
// A Context tells blocking work when to give up: when it is cancelled, or when
// its deadline passes. Contexts form a tree: cancelling a parent cancels every
// child; a child may have an earlier deadline than its parent.
//
//   auto [ctx, cancel] = WithTimeout(parent, std::chrono::seconds(10));
//   ...
//   if (ctx.Done()) return ctx.Err();        // ErrCanceled or ErrDeadlineExceeded
//   auto sub = ctx.OnDone([&] { wake(); });   // runs once when ctx ends
//
// Context is a cheap, copyable handle; copies share state. CancelFunc may be
// called any number of times from any thread. A CancelFunc that is never
// called keeps the child attached to its parent until the parent ends.
#ifndef KORVEL_BASE_CONTEXT_H_
#define KORVEL_BASE_CONTEXT_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace korvel::base {

using Clock = std::chrono::steady_clock;

inline const Error ErrCanceled = NewError("context canceled");
inline const Error ErrDeadlineExceeded = NewError("context deadline exceeded");

class Context {
 public:
  struct State;

  // Unregisters an OnDone callback when destroyed; after that returns the
  // callback is not running and will not run.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept;
    Subscription& operator=(Subscription&&) noexcept;
    ~Subscription();

   private:
    friend class Context;
    std::shared_ptr<State> state_;
    uint64_t id_ = 0;
  };

  // Never cancelled, no deadline.
  static Context Background();

  bool Done() const;
  // ok while not done; then ErrCanceled or ErrDeadlineExceeded.
  Error Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until done, or until `d` has passed; returns Done().
  bool WaitFor(Clock::duration d) const;
  void Wait() const;

  // Runs `fn` once when the context ends, on the thread that ends it (at
  // once, on this thread, when it has already ended). `fn` must not block.
  [[nodiscard]] Subscription OnDone(std::function<void()> fn) const;

 private:
  friend std::pair<Context, std::function<void()>> WithCancel(const Context&);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context&,
                                                                Clock::time_point);
  friend Context WithoutCancel(const Context&);
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

using CancelFunc = std::function<void()>;

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);
// A context that is never cancelled by `parent` (nor has its deadline).
Context WithoutCancel(const Context& parent);

}  // namespace korvel::base

#endif  // KORVEL_BASE_CONTEXT_H_

/*
 * Implements the context tree as shared State objects, each guarding its error and callback map
 * with one mutex. A child registers with its parent through OnDone, so ending the parent runs a
 * callback that ends the child with the parent's error. Cancel functions, the timer thread and
 * parent callbacks all meet in State::Finish, and reach the child through weak pointers. The child
 * in turn owns the subscription that detaches it from the parent.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace korvel::base {

struct Context::State : std::enable_shared_from_this<State> {
  std::mutex mu;
  std::condition_variable cv;
  Error err;  // set once, when done
  std::optional<Clock::time_point> deadline;
  // Starts at 1 because id 0 means no callback, both in running_id and in Subscription.
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t running_id = 0;               // callback being run by Finish
  std::thread::id running_thread;
  Subscription parent_sub;               // detaches from the parent

  bool done() {
    std::lock_guard lock(mu);
    return !err.ok();
  }

  // Ends the context with `why` (first call wins) and runs the callbacks in
  // registration order. Each callback stays in `callbacks` until it is taken
  // to run, so a Subscription destroyed meanwhile removes it and it never runs.
  void Finish(const Error& why) {
    {
      std::lock_guard lock(mu);
      // A later caller returns at once, perhaps while the first is still running callbacks.
      if (!err.ok()) return;
      err = why;
      running_thread = std::this_thread::get_id();
    }
    cv.notify_all();
    for (;;) {
      std::function<void()> fn;
      {
        // Retaken for each callback, so a destructor can remove a later one meanwhile. OnDone adds
        // nothing once err is set, so the loop ends.
        std::lock_guard lock(mu);
        if (callbacks.empty()) break;
        auto it = callbacks.begin();
        // Set in the same lock hold as the erase, so a Subscription finds its callback either
        // still in the map or marked as running.
        running_id = it->first;
        fn = std::move(it->second);
        callbacks.erase(it);
      }
      fn();
      fn = nullptr;  // release captures before waking a waiting Subscription
      {
        std::lock_guard lock(mu);
        running_id = 0;
      }
      cv.notify_all();
    }
    // Detaching locks the parent's mutex and may wait for its callback, so drop is destroyed after
    // this mutex is released.
    Subscription drop;
    {
      std::lock_guard lock(mu);
      running_thread = {};
      drop = std::move(parent_sub);
    }
    cv.notify_all();
  }
};

namespace {

// One thread for every deadline in the process, started on first use and
// joined when the program ends (static destruction). A deadline context made
// during static destruction is a bug.
class Timers {
 public:
  static Timers& Get() {
    static Timers t;
    return t;
  }

  ~Timers() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // Notifies on each call because the new deadline may be earlier than the one the thread sleeps
  // towards.
  void Add(Clock::time_point when, std::weak_ptr<Context::State> s) {
    std::lock_guard lock(mu_);
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    queue_.push({when, std::move(s)});
    cv_.notify_one();
  }

 private:
  struct Entry {
    Clock::time_point when;
    std::weak_ptr<Context::State> state;
    // Together with std::greater this puts the earliest deadline on top of the queue.
    bool operator>(const Entry& o) const { return when > o.when; }
  };

  void loop() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      Clock::time_point next = queue_.top().when;
      if (Clock::now() < next) {
        cv_.wait_until(lock, next);
        continue;
      }
      Entry e = queue_.top();
      queue_.pop();
      // Finish runs callbacks, and one that makes a deadline context calls Add, which needs this
      // mutex. A slow callback delays the deadlines behind it.
      lock.unlock();
      if (auto s = e.state.lock()) s->Finish(ErrDeadlineExceeded);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

Context::Subscription::Subscription(Subscription&& o) noexcept
    : state_(std::move(o.state_)), id_(o.id_) {
  o.id_ = 0;
}

Context::Subscription& Context::Subscription::operator=(Subscription&& o) noexcept {
  if (this != &o) {
    // Takes over the old registration and unregisters it at the end of this block, which may wait
    // for its callback.
    Subscription drop(std::move(*this));
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

Context::Subscription::~Subscription() {
  if (!state_ || id_ == 0) return;
  std::function<void()> dropped;  // destroyed after the lock is released
  std::unique_lock lock(state_->mu);
  if (auto it = state_->callbacks.find(id_); it != state_->callbacks.end()) {
    dropped = std::move(it->second);
    state_->callbacks.erase(it);
  }
  // Wait out a run of this very callback on another thread.
  state_->cv.wait(lock, [&] {
    // On the finishing thread the callback itself is destroying its subscription, and waiting
    // would deadlock.
    return state_->running_id != id_ || state_->running_thread == std::this_thread::get_id();
  });
}

Context Context::Background() {
  static const Context bg(std::make_shared<State>());
  return bg;
}

bool Context::Done() const { return state_->done(); }

Error Context::Err() const {
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::optional<Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

bool Context::WaitFor(Clock::duration d) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, d, [&] { return !state_->err.ok(); });
}

void Context::Wait() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return !state_->err.ok(); });
}

Context::Subscription Context::OnDone(std::function<void()> fn) const {
  Subscription sub;
  {
    std::lock_guard lock(state_->mu);
    // Checked and registered under one lock, so Finish either sees the new entry or has already
    // set err, and fn runs below.
    if (state_->err.ok()) {
      sub.state_ = state_;
      sub.id_ = state_->next_id++;
      state_->callbacks.emplace(sub.id_, std::move(fn));
      return sub;
    }
  }
  fn();
  return sub;
}

namespace {

std::shared_ptr<Context::State> NewChild(const Context& parent,
                                         std::optional<Clock::time_point> deadline) {
  auto child = std::make_shared<Context::State>();
  child->deadline = deadline;
  std::weak_ptr<Context::State> weak = child;
  // The parent sets its error before running callbacks, so parent.Err() is not ok here.
  Context::Subscription sub = parent.OnDone([weak, parent] {
    if (auto c = weak.lock()) c->Finish(parent.Err());
  });
  std::lock_guard lock(child->mu);
  // The parent may already have ended the child. Then Finish may be past the point where it takes
  // parent_sub, so sub is dropped here instead, after the later-declared lock is released.
  if (child->err.ok()) child->parent_sub = std::move(sub);
  return child;
}

}  // namespace

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto s = NewChild(parent, parent.Deadline());
  std::weak_ptr<Context::State> weak = s;
  return {Context(s), [weak] {
            if (auto c = weak.lock()) c->Finish(ErrCanceled);
          }};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto pd = parent.Deadline();
  // With a parent due in 1h and a request for 2h, the child keeps the 1h deadline and ends through
  // the parent, without a timer entry.
  if (pd && *pd <= deadline) return WithCancel(parent);
  auto s = NewChild(parent, deadline);
  // A deadline already past ends the context before it is returned; if the parent had ended first,
  // its error stays.
  if (Clock::now() >= deadline) {
    s->Finish(ErrDeadlineExceeded);
  } else {
    Timers::Get().Add(deadline, s);
  }
  std::weak_ptr<Context::State> weak = s;
  return {Context(s), [weak] {
            if (auto c = weak.lock()) c->Finish(ErrCanceled);
          }};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

Context WithoutCancel(const Context&) { return Context(std::make_shared<Context::State>()); }

}  // namespace korvel::base

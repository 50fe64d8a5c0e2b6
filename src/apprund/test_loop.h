// A private event loop for tests of the proxy's tasks.
//
//   testLoop loop(p);                                // loop, upstream client, workers
//   brokeruds::Response r = loop.run(handleRequest(loop.env(), req));
//   loop.run(task, [&] { return platform.Received().size() == 1; });   // then cancel it
//
// run() drives the loop on the calling thread until the task has ended and
// returns its value. With a condition, the task is cancelled (terminal, as
// the end of serving does) once the condition holds; the condition is
// checked every few milliseconds for at most 30 seconds.
#ifndef KORVEL_APPRUND_TEST_LOOP_H_
#define KORVEL_APPRUND_TEST_LOOP_H_

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include "apprund/asio.h"
#include "apprund/proxy.h"
#include "apprund/upstream_client.h"

namespace korvel::apprund {

class testLoop {
 public:
  explicit testLoop(const proxy& p) : client_(io_, p.client), env_{p, client_, workers_} {}
  ~testLoop() { workers_.join(); }

  const servingEnv& env() const { return env_; }
  upstreamClient& client() { return client_; }
  asio::io_context& io() { return io_; }

  template <typename T>
  T run(awaitable<T> task, std::function<bool()> cancelWhen = nullptr) {
    std::optional<T> out;
    drive([&]() -> awaitable<void> { out = co_await std::move(task); }, std::move(cancelWhen));
    return std::move(*out);
  }
  void run(awaitable<void> task, std::function<bool()> cancelWhen = nullptr) {
    drive([&]() -> awaitable<void> { co_await std::move(task); }, std::move(cancelWhen));
  }

 private:
  template <typename Body>
  void drive(Body body, std::function<bool()> cancelWhen) {
    bool done = false;
    asio::cancellation_signal stop;
    if (io_.stopped()) io_.restart();  // it stops whenever it runs out of work
    auto entry = [&]() -> awaitable<void> {
      co_await asio::this_coro::throw_if_cancelled(false);
      co_await body();
    };
    asio::co_spawn(io_, entry(),
                   asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr e) {
                     done = true;
                     if (e) std::rethrow_exception(e);
                   }));
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool cancelled = false;
    while (!done) {
      if (cancelWhen && !cancelled) {
        io_.run_one_for(std::chrono::milliseconds(5));
        if (!done && cancelWhen()) {
          cancelled = true;
          stop.emit(asio::cancellation_type::terminal);
        }
        if (std::chrono::steady_clock::now() > giveUp) {
          ADD_FAILURE() << "the cancel condition never held";
          cancelled = true;
          stop.emit(asio::cancellation_type::terminal);
        }
      } else if (io_.run_one() == 0 && !done) {
        ADD_FAILURE() << "the task waits on nothing";
        return;
      }
    }
  }

  asio::io_context io_{1};
  asio::thread_pool workers_{1};
  upstreamClient client_;
  servingEnv env_;
};

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_TEST_LOOP_H_

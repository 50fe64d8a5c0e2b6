// Blocking file work of the governed calls, off the event loop.
//
//   std::string merged;
//   std::optional<Response> refused = co_await onWorker(env.workers, [&] {
//     return attachResultFile(p, outPath, params, &merged);
//   });
//
// The task resumes on a thread of the pool, runs `fn` there and resumes on
// its own loop again. `fn` must not touch anything of the loop.
#ifndef KORVEL_APPRUND_WORKER_POOL_H_
#define KORVEL_APPRUND_WORKER_POOL_H_

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <type_traits>

#include "apprund/asio.h"

namespace korvel::apprund {

template <typename Fn>
auto onWorker(asio::thread_pool& pool, Fn fn) -> awaitable<std::invoke_result_t<Fn&>> {
  auto loop = co_await asio::this_coro::executor;
  // (The handler must be bound to the pool: a plain post(pool, ...) would
  // only pass through the pool and resume the task on its own executor.)
  co_await asio::post(asio::bind_executor(pool, asio::use_awaitable));
  if constexpr (std::is_void_v<std::invoke_result_t<Fn&>>) {
    fn();
    co_await asio::post(loop, asio::use_awaitable);
  } else {
    auto result = fn();
    co_await asio::post(loop, asio::use_awaitable);
    co_return result;
  }
}

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_WORKER_POOL_H_

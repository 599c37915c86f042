// Runs blocking work on a thread pool from inside an Asio coroutine and resumes the coroutine on
// its own executor with the result, so that an I/O thread never waits for the work. The work must
// not throw; wrap it where it might.
#pragma once

#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane {

template <class R, class F>
boost::asio::awaitable<R> OnPool(boost::asio::thread_pool& pool, F fn) {
  namespace asio = boost::asio;
  auto initiate = [&pool](auto handler, F f) {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::post(
        pool, [f = std::move(f), handler = std::move(handler), work = std::move(work)]() mutable {
          R result = f();
          auto home = work.get_executor();
          asio::post(home, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(R)>(
      initiate, asio::use_awaitable, std::move(fn));
}

}  // namespace corvane

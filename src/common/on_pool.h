// Runs blocking work on a thread pool from inside an Asio coroutine and resumes the coroutine on
// its own executor with the result, so that an I/O thread never waits for the work.
//
// Work that throws never ends the process or leaves its caller waiting: the throw is logged once,
// as "<failureLog>: <what>", and the coroutine resumes with `onFailure`, the value its caller
// already treats as a failed step (no answer from a hook, a 500 from a route).
//
//   RouteReply reply = co_await OnPool(pool, [&] { return routes.Handle(r); }, internalError,
//                                      "[engine] UYARI: yönetim API'si isteği hata verdi");
#pragma once

#include <exception>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.h"

namespace corvane {

// `failureLog` must outlive the work (a literal does).
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> OnPool(boost::asio::thread_pool& pool, F work,
                                 std::type_identity_t<R> onFailure, std::string_view failureLog) {
  namespace asio = boost::asio;
  auto guarded = [work = std::move(work), onFailure = std::move(onFailure),
                  failureLog]() mutable -> R {
    try {
      return R(work());
    } catch (const std::exception& e) {
      log::Printf("{}: {}", failureLog, e.what());
    } catch (...) {
      log::Printf("{}: bilinmeyen hata", failureLog);
    }
    return std::move(onFailure);
  };
  auto initiate = [&pool](auto handler, auto fn) {
    auto home = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::post(pool, [fn = std::move(fn), handler = std::move(handler),
                      home = std::move(home)]() mutable {
      R result = fn();
      auto executor = home.get_executor();
      asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(R)>(
      initiate, asio::use_awaitable, std::move(guarded));
}

}  // namespace corvane

// Work handed to a pool from a coroutine: its value comes back on the coroutine's own thread, and
// work that throws yields the caller's failure value with one log line, never a crash.
#include "common/on_pool.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/log.h"

namespace corvane {
namespace {

namespace asio = boost::asio;

// Runs `body` as a coroutine on a fresh io_context and returns when it has finished.
template <class Body>
void runCoroutine(Body body) {
  asio::io_context io;
  asio::co_spawn(io, std::move(body), asio::detached);
  io.run();
}

TEST(OnPool, ReturnsTheWorksValueOnTheCallersThread) {
  asio::thread_pool pool(2);
  std::thread::id workThread, resumedOn;
  std::optional<std::string> got;
  const std::thread::id caller = std::this_thread::get_id();
  runCoroutine([&]() -> asio::awaitable<void> {
    got = co_await OnPool(
        pool,
        [&] {
          workThread = std::this_thread::get_id();
          return std::string("bitti");
        },
        std::string("hata"), "[test] UYARI: iş hata verdi");
    resumedOn = std::this_thread::get_id();
  });
  EXPECT_EQ(got, "bitti");
  EXPECT_NE(workThread, caller);
  EXPECT_EQ(resumedOn, caller);
}

TEST(OnPool, WorkThatThrowsYieldsTheFailureValueAndOneLogLine) {
  asio::thread_pool pool(1);
  log::LogCapture logs;
  std::vector<int> got;
  runCoroutine([&]() -> asio::awaitable<void> {
    got.push_back(co_await OnPool(
        pool, []() -> int { throw std::runtime_error("disk dolu"); }, -1,
        "[test] UYARI: iş hata verdi"));
    got.push_back(co_await OnPool(
        pool, []() -> int { throw 42; }, -2, "[test] UYARI: iş hata verdi"));
    // The pool and the caller go on as before.
    got.push_back(co_await OnPool(
        pool, [] { return 7; }, -3, "[test] UYARI: iş hata verdi"));
  });
  EXPECT_EQ(got, (std::vector<int>{-1, -2, 7}));
  EXPECT_EQ(logs.Lines(),
            (std::vector<std::string>{"[test] UYARI: iş hata verdi: disk dolu",
                                      "[test] UYARI: iş hata verdi: bilinmeyen hata"}));
}

}  // namespace
}  // namespace corvane

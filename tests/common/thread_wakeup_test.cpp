// The standard library's hand-offs that every stoppable wait of ours rests on: a stop token's
// callbacks, and the semaphore that a callback's removal waits on when another thread runs it.
// The standard library of the Windows build once lost wake-ups there, so that a task's stop hung
// now and then; these runs hang within a few thousand hand-offs when that happens, and a watchdog
// turns the hang into a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <stop_token>
#include <thread>

namespace {

// Runs work on its own thread; false when it has not finished in time. The thread is left behind
// then (it cannot be cancelled); the failed test says why.
bool FinishesWithin(std::chrono::seconds limit, std::function<void()> work) {
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  std::thread runner([done, work = std::move(work)] {
    work();
    std::lock_guard lock(done->mu);
    done->done = true;
    done->cv.notify_all();
  });
  std::unique_lock lock(done->mu);
  const bool finished = done->cv.wait_for(lock, limit, [&] { return done->done; });
  lock.unlock();
  if (finished) {
    runner.join();
  } else {
    runner.detach();
  }
  return finished;
}

TEST(ThreadWakeups, SemaphoreHandOffsAreNeverLost) {
  EXPECT_TRUE(FinishesWithin(std::chrono::seconds(60), [] {
    std::binary_semaphore ping{0}, pong{0};
    constexpr int kRounds = 10'000;
    std::thread other([&] {
      for (int i = 0; i < kRounds; ++i) {
        ping.acquire();
        pong.release();
      }
    });
    for (int i = 0; i < kRounds; ++i) {
      ping.release();
      pong.acquire();
    }
    other.join();
  })) << "a semaphore release did not wake its waiter";
}

TEST(ThreadWakeups, AStopCallbackRemovedWhileTheStopRunsItReturns) {
  // The owner removes its callback the moment the stop starts running it, as a condition wait
  // that times out just as the task is stopped does.
  EXPECT_TRUE(FinishesWithin(std::chrono::seconds(60), [] {
    for (int round = 0; round < 300; ++round) {
      std::stop_source source;
      std::atomic<bool> registered = false, running = false;
      std::thread owner([&] {
        std::stop_callback callback(source.get_token(), [&] {
          running = true;
          // A callback that takes a little while, by a varying amount, so the removal meets it
          // at different points.
          const auto until =
              std::chrono::steady_clock::now() + std::chrono::microseconds(round % 50);
          while (std::chrono::steady_clock::now() < until) {
          }
        });
        registered = true;
        while (!running) std::this_thread::yield();
      });  // the callback is removed here, while the stop may still run it
      while (!registered) std::this_thread::yield();
      source.request_stop();
      owner.join();
    }
  })) << "removing a running stop callback hung";
}

}  // namespace

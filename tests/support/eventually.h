// Waiting in tests for what another thread or process does: polls a condition until it holds or
// the time is up. The last look decides, so a condition that comes true at the deadline counts.
#pragma once

#include <chrono>
#include <thread>

namespace corvane::testsupport {

template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(step);
  }
  return pred();
}

}  // namespace corvane::testsupport

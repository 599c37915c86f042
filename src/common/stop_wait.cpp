#include "common/stop_wait.h"

#include <condition_variable>
#include <mutex>

namespace corvane {

bool WaitForStop(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // Nothing but the stop request wakes it: the predicate never holds.
  cv.wait_for(lock, stop, duration, [] { return false; });
  return stop.stop_requested();
}

}  // namespace corvane

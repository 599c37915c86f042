#include "trayapp/waiting.h"

#include <condition_variable>
#include <mutex>

namespace corvane::trayapp {

bool SleepUnlessStopped(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace corvane::trayapp

// Waits for the signal that ends console mode: Ctrl+C or termination (SIGINT, SIGTERM on Linux;
// Ctrl+C, Ctrl+Break, closing the console window, log-off and shut-down on Windows). Install it
// before any thread starts, so that every later thread inherits the blocked signals on Linux.
#pragma once

#include <memory>

namespace corvane::app {

class InterruptWaiter {
 public:
  InterruptWaiter();
  ~InterruptWaiter();
  InterruptWaiter(const InterruptWaiter&) = delete;
  InterruptWaiter& operator=(const InterruptWaiter&) = delete;

  // Blocks until the first signal arrives (one pending signal is kept).
  void Wait();
  // Tells a Windows close/log-off/shut-down handler that the clean-up is done, so the system may
  // end the process; does nothing elsewhere.
  void Done();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvane::app

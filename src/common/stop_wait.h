// The one way our background loops wait between passes: a pause that ends early when their task is
// asked to stop, so that a stop never waits out a period.
#pragma once

#include <chrono>
#include <stop_token>

namespace corvane {

// Waits for `duration` or until `stop` is requested, whichever comes first. True when stop was
// requested (before or during the wait): the caller's loop should end.
bool WaitForStop(std::stop_token stop, std::chrono::milliseconds duration);

}  // namespace corvane

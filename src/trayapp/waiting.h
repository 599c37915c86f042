// How the tray's loops wait between passes: a pause that ends early when the task is asked to
// stop. Injected, so that tests see each loop's period without spending it.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

namespace corvane::trayapp {

// Waits for the duration; false when stop was asked (before or during the wait).
using Pause = std::function<bool(std::stop_token, std::chrono::milliseconds)>;

// The real pause: a condition wait that the stop request wakes.
bool SleepUnlessStopped(std::stop_token stop, std::chrono::milliseconds duration);

}  // namespace corvane::trayapp

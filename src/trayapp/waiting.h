// How the tray's loops wait between passes: a pause that ends early when the task is asked to
// stop. Injected, so that tests see each loop's period without spending it.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "common/stop_wait.h"

namespace corvane::trayapp {

// Waits for the duration; true when stop was asked (before or during the wait), as WaitForStop.
using Pause = std::function<bool(std::stop_token, std::chrono::milliseconds)>;

}  // namespace corvane::trayapp

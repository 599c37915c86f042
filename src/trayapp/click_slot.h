// Hands menu clicks to the one task that runs the actions, without a queue: a click is taken only
// while that task waits for one, and dropped otherwise. Both facilities (Win32 and the tests' fake)
// deliver clicks through it, so the rule "a click during a running action is discarded" holds the
// same way everywhere.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

#include "trayapp/tray_facility.h"

namespace corvane::trayapp {

class ClickSlot {
 public:
  // Whether the click was taken (someone waited and no click was pending yet).
  bool Offer(ItemId id);
  // Blocks until a click is offered; none when stop is requested first.
  std::optional<ItemId> Wait(std::stop_token stop);
  // Whether a task waits right now (tests wait for this before clicking).
  bool Waiting() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  bool waiting_ = false;
  std::optional<ItemId> pending_;
};

}  // namespace corvane::trayapp

#include "trayapp/click_slot.h"

#include <chrono>

namespace corvane::trayapp {

bool ClickSlot::Offer(ItemId id) {
  {
    std::lock_guard lock(mu_);
    if (!waiting_ || pending_) return false;
    pending_ = id;
  }
  cv_.notify_all();
  return true;
}

std::optional<ItemId> ClickSlot::Wait(std::stop_token stop) {
  std::unique_lock lock(mu_);
  waiting_ = true;
  // Bounded waits: a stop whose wake-up is lost (seen under Wine) still ends the wait.
  while (!pending_ && !stop.stop_requested()) {
    cv_.wait_for(lock, stop, std::chrono::milliseconds(100),
                 [this] { return pending_.has_value(); });
  }
  waiting_ = false;
  std::optional<ItemId> click = pending_;
  pending_.reset();
  return click;
}

bool ClickSlot::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_ && !pending_;
}

}  // namespace corvane::trayapp

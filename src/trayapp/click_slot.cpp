#include "trayapp/click_slot.h"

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
  cv_.wait(lock, stop, [this] { return pending_.has_value(); });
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

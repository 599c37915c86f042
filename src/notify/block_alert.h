// Tells the user at the desktop that a transfer to an AI service was stopped and why. A call
// returns at once; at most one alert is on the screen, and alerts that come while one is shown or
// shortly after it has gone are dropped, not queued.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::notify {

class BlockAlerts {
 public:
  virtual ~BlockAlerts() = default;
  virtual void BlockAlert(std::string_view host, const std::vector<std::string>& reasons) = 0;
};

}  // namespace corvane::notify

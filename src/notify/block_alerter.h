// Block alerts with the process-wide throttle: one alert on the screen at a time, then 5 quiet
// seconds counted from the moment its task ended; alerts meanwhile are dropped (logged), never
// queued. Each alert runs on a task of its own that tries the three ways in order; the object ends
// a popup still on the screen and waits for its task when it goes away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "notify/block_alert.h"

namespace corvane::platform {
class ProcessRunner;
}

namespace corvane::notify {

struct AlerterOptions {
  // Must outlive the alerter.
  platform::ProcessRunner* runner = nullptr;
  std::filesystem::path tempDir;
  // The throttle's clock; tests move it by hand.
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

class BlockAlerter final : public BlockAlerts {
 public:
  explicit BlockAlerter(AlerterOptions options);
  // Ends a popup still shown and waits for its task; no BlockAlert call may still be running.
  ~BlockAlerter() override;
  BlockAlerter(const BlockAlerter&) = delete;
  BlockAlerter& operator=(const BlockAlerter&) = delete;

  void BlockAlert(std::string_view host, const std::vector<std::string>& reasons) override;

  // Waits until no alert task is running (for an orderly end and for tests).
  void WaitIdle();

 private:
  void runTask(std::stop_token stop, std::string title, std::string body);

  AlerterOptions options_;
  std::mutex popupMu_;
  std::condition_variable idle_;
  bool popupActive_ = false;                                            // guarded by popupMu_
  std::optional<std::chrono::steady_clock::time_point> popupClosedAt_;  // guarded by popupMu_
  // The last alert's task; only BlockAlert (when no task runs) and the destructor touch it.
  std::mutex taskMu_;
  std::jthread task_;
};

}  // namespace corvane::notify

#include "notify/block_alerter.h"

#include "common/log.h"
#include "notify/alert_text.h"
#include "notify/alert_ways.h"

namespace corvane::notify {

namespace {
constexpr auto kQuietTime = std::chrono::seconds(5);
}  // namespace

BlockAlerter::BlockAlerter(AlerterOptions options) : options_(std::move(options)) {}

BlockAlerter::~BlockAlerter() {
  std::lock_guard lock(taskMu_);
  if (task_.joinable()) {
    task_.request_stop();
    task_.join();
  }
}

void BlockAlerter::BlockAlert(std::string_view host, const std::vector<std::string>& reasons) {
  {
    std::lock_guard lock(popupMu_);
    const bool quiet = popupClosedAt_ && options_.now() - *popupClosedAt_ < kQuietTime;
    if (popupActive_ || quiet) {
      log::Printf("[notify] Popup zaten gösterildi, tekrar açılmadı: {}", host);
      return;
    }
    popupActive_ = true;
  }
  std::string body = alertBody(host, reasons);
  // The previous task has cleared popupActive, so it is over or about to return.
  std::lock_guard lock(taskMu_);
  if (task_.joinable()) task_.join();
  task_ = std::jthread([this, body = std::move(body)](std::stop_token stop) mutable {
    runTask(stop, std::string(kAlertTitle), std::move(body));
  });
}

void BlockAlerter::runTask(std::stop_token stop, std::string title, std::string body) {
  const AlertHost host{*options_.runner, options_.tempDir, stop};
  // A popup ended because the alerts are going away is no reason to try the next way.
  if (Error err = sendWScriptPopup(host, title, body); err && !stop.stop_requested()) {
    log::Printf("[notify] wscript hatası: {}", err.message());
    if (Error err2 = sendMSHTAPopup(host, title, body); err2 && !stop.stop_requested()) {
      log::Printf("[notify] mshta hatası: {}", err2.message());
      (void)sendToast(host, title, body);
    }
  }
  std::lock_guard lock(popupMu_);
  popupActive_ = false;
  popupClosedAt_ = options_.now();
  idle_.notify_all();
}

void BlockAlerter::WaitIdle() {
  std::unique_lock lock(popupMu_);
  idle_.wait(lock, [this] { return !popupActive_; });
}

}  // namespace corvane::notify

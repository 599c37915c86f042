#include "app/desktop_stand_ins.h"

#include <string>

#include "common/log.h"

namespace corvane::app {
namespace {

class SilentDialogs final : public ui::Dialogs {
 public:
  void Info(std::string_view title, std::string_view message) override {
    log::Printf("[tray] {}: {}", title, message);
  }
  bool Confirm(std::string_view, std::string_view) override { return false; }
  std::string AskText(std::string_view, std::string_view, std::string_view) override { return {}; }
  std::string AskPassword(std::string_view, std::string_view) override { return {}; }
};

class LoggedAlerts final : public notify::BlockAlerts {
 public:
  void BlockAlert(std::string_view host, const std::vector<std::string>& reasons) override {
    log::Printf("[notify] {}: {} neden", host, reasons.size());
  }
};

}  // namespace

std::unique_ptr<ui::Dialogs> MakeTemporaryDialogs() {
  return std::make_unique<SilentDialogs>();
}

std::unique_ptr<notify::BlockAlerts> MakeTemporaryBlockAlerts() {
  return std::make_unique<LoggedAlerts>();
}

}  // namespace corvane::app

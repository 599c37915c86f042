// No desktop here: every dialog is "not shown", which the callers read as cancelled.
#include "ui/native_dialogs.h"

namespace corvane::ui {
namespace {

class NoDesktopDialogs final : public Dialogs {
 public:
  void Info(std::string_view, std::string_view) override {}
  bool Confirm(std::string_view, std::string_view) override { return false; }
  std::string AskText(std::string_view, std::string_view, std::string_view) override { return {}; }
  std::string AskPassword(std::string_view, std::string_view) override { return {}; }
};

}  // namespace

std::unique_ptr<Dialogs> MakeNativeDialogs() {
  return std::make_unique<NoDesktopDialogs>();
}

}  // namespace corvane::ui

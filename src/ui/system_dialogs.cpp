#include "ui/system_dialogs.h"

#include "platform/process.h"
#include "platform/temp_file.h"
#include "ui/native_dialogs.h"
#include "ui/powershell_dialogs.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace corvane::ui {
namespace {

// Wine's powershell.exe is a placeholder that starts, shows nothing and ends with code 0: on Wine
// there is no PowerShell host to start, whatever the file system holds.
bool noPowerShellHost() {
#ifdef _WIN32
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

class SystemDialogs final : public Dialogs {
 public:
  SystemDialogs()
      : native_(MakeNativeDialogs()),
        scripted_(platform::SystemProcessRunner(), platform::UserTempDir(), native_.get()) {}

  void Info(std::string_view title, std::string_view message) override {
    pick().Info(title, message);
  }
  bool Confirm(std::string_view title, std::string_view message) override {
    return pick().Confirm(title, message);
  }
  std::string AskText(std::string_view title, std::string_view prompt,
                      std::string_view initial) override {
    return pick().AskText(title, prompt, initial);
  }
  std::string AskPassword(std::string_view title, std::string_view prompt) override {
    return pick().AskPassword(title, prompt);
  }

 private:
  Dialogs& pick() { return noHost_ ? *native_ : static_cast<Dialogs&>(scripted_); }

  std::unique_ptr<Dialogs> native_;
  PowerShellDialogs scripted_;
  bool noHost_ = noPowerShellHost();
};

}  // namespace

std::unique_ptr<Dialogs> MakeSystemDialogs() {
  return std::make_unique<SystemDialogs>();
}

}  // namespace corvane::ui

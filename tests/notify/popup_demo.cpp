// The block popup as the product builds it, shown by Wine's script host for the desktop
// screenshots. The product writes its script in UTF-16LE and starts the host with "//U", which
// Wine's script host rejects; this program hands the host the same script in the system's ANSI
// code page instead (Windows-1254 when Wine runs with a Turkish locale, which has every Turkish
// letter), so the same text reaches the screen. The reasons are those of the screenshots'
// stand-in service: quotes, "<" and "&". Waits until the popup is dismissed.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "notify/alert_text.h"
#include "notify/alert_ways.h"
#include "platform/process.h"
#include "platform/win32/wide.h"

namespace {

using namespace corvane;

// The script is our own UTF-8 (fixed texts), so widening it cannot fail.
std::string ansiScript(const std::string& script) {
  const std::wstring wide = platform::win32::Widen(script).value_or(std::wstring());
  const int n = static_cast<int>(wide.size());
  const int m = WideCharToMultiByte(CP_ACP, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(m), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain() {
  const std::vector<std::string> reasons = {
      "Gizli proje adı \"Kuzey <Yıldızı>\" & 'müşteri' listesi", "T.C. Kimlik Numarası"};
  const std::string script =
      notify::WScriptPopupScript(notify::kAlertTitle, notify::alertBody("chatgpt.com", reasons));
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / "corvane_notify_demo.vbs";
  std::ofstream(file, std::ios::binary) << ansiScript(script);
  auto runner = platform::MakeProcessRunner();
  auto run = runner->Run({.Program = "wscript.exe",
                          .Args = {"//nologo", PathText(file)},
                          .HideWindow = false,
                          .Wait = true});
  std::filesystem::remove(file);
  return run && run->ExitCode == 0 ? 0 : 1;
}

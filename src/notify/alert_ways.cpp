#include "notify/alert_ways.h"

#include <fmt/format.h>

#include "common/path_text.h"
#include "notify/alert_text.h"
#include "platform/process.h"
#include "platform/temp_file.h"

namespace corvane::notify {

// Reads the (sanitized) texts from its own environment: one line with " | " between the body's
// lines, 5 seconds, the title, the information icon; then the host window closes.
const std::string_view kMSHTACommand =
    "vbscript:Execute(\"Set e=CreateObject(\"\"WScript.Shell\"\").Environment(\"\"Process\"\"):"
    "CreateObject(\"\"WScript.Shell\"\").Popup e(\"\"CVN_MSG\"\"),5,e(\"\"CVN_TITLE\"\"),64 : "
    "close\")";

// The texts come from the environment and are escaped for XML by the script itself (the same five
// entities as escapeXML), so the toast shows them literally, line feeds kept.
const std::string_view kToastScript =
    "\n"
    "[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, "
    "ContentType = WindowsRuntime] | Out-Null\n"
    "[Windows.Data.Xml.Dom.XmlDocument, Windows.Data.Xml.Dom.XmlDocument, "
    "ContentType = WindowsRuntime] | Out-Null\n"
    "$x = New-Object Windows.Data.Xml.Dom.XmlDocument\n"
    "$x.LoadXml('<toast duration=\"short\"><visual><binding template=\"ToastGeneric\"><text>' + "
    "[Security.SecurityElement]::Escape($env:CVN_TITLE) + '</text><text>' + "
    "[Security.SecurityElement]::Escape($env:CVN_MSG) + "
    "'</text></binding></visual></toast>')\n"
    "$t = New-Object Windows.UI.Notifications.ToastNotification $x\n"
    "[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier('Corvane')"
    ".Show($t)\n";

namespace {

// One VBScript string expression: each line sanitized and quoted, joined by line breaks.
std::string vbLines(std::string_view body) {
  std::string expr;
  size_t start = 0;
  while (true) {
    size_t nl = body.find('\n', start);
    if (!expr.empty()) expr += " & vbCrLf & ";
    expr += '"' + sanitize(body.substr(start, nl - start)) + '"';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return expr;
}

Error exitError(std::string_view program, const platform::ProcessResult& r) {
  if (r.ExitCode == 0) return {};
  return errText(fmt::format("{} çıkış kodu {}", program, r.ExitCode));
}

}  // namespace

std::string WScriptPopupScript(std::string_view title, std::string_view body) {
  // 0x51040: OK only, information icon, system modal, to the foreground, always on top.
  constexpr int kStyle = 331840;
  return fmt::format(
      "Set oShell = CreateObject(\"WScript.Shell\")\r\noShell.Popup {}, 0, \"{}\", {}\r\n",
      vbLines(body), sanitize(title), kStyle);
}

Error sendWScriptPopup(const AlertHost& host, std::string_view title, std::string_view body) {
  auto file = platform::TempFile::Create(host.tempDir, "corvane_notify_", ".vbs");
  if (!file) return file.error();
  if (Error err = file->WriteAndClose(utf16LE(WScriptPopupScript(title, body)))) return err;
  auto run = host.runner.Run({.Program = "wscript.exe",
                              .Args = {"//nologo", "//U", PathText(file->Path())},
                              .HideWindow = false,
                              .Wait = true,
                              .Stop = host.stop});
  if (!run) return run.error();
  return exitError("wscript.exe", *run);
}

Error sendMSHTAPopup(const AlertHost& host, std::string_view title, std::string_view body) {
  auto run = host.runner.Run({.Program = "mshta.exe",
                              .Args = {std::string(kMSHTACommand)},
                              .Env = {{"CVN_TITLE", sanitize(title)}, {"CVN_MSG", sanitize(body)}},
                              .HideWindow = true,
                              .Wait = false});
  if (!run) return run.error();
  return {};
}

Error sendToast(const AlertHost& host, std::string_view title, std::string_view body) {
  auto run =
      host.runner.Run({.Program = "powershell",
                       .Args = {"-WindowStyle", "Hidden", "-NonInteractive", "-ExecutionPolicy",
                                "Bypass", "-Command", std::string(kToastScript)},
                       .Env = {{"CVN_TITLE", std::string(title)}, {"CVN_MSG", std::string(body)}},
                       .HideWindow = true,
                       .Wait = true,
                       .Stop = host.stop});
  if (!run) return run.error();
  return exitError("powershell", *run);
}

}  // namespace corvane::notify

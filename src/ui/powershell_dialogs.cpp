#include "ui/powershell_dialogs.h"

#include "common/path_text.h"
#include "common/utf8.h"
#include "platform/process.h"
#include "platform/temp_file.h"

namespace corvane::ui {

const std::string_view kInfoScript =
    "Add-Type -AssemblyName System.Windows.Forms;[Windows.Forms.MessageBox]::Show($env:CVN_MSG,"
    "$env:CVN_TITLE,'OK','Information')|Out-Null";

const std::string_view kConfirmScript =
    "Add-Type -AssemblyName System.Windows.Forms;$r=[Windows.Forms.MessageBox]::Show($env:CVN_MSG,"
    "$env:CVN_TITLE,'YesNo','Question');[Console]::Out.Write($r)";

// The two prompts differ only in sizes, places and the field. They answer in UTF-8 whatever the
// console's code page is: the console's own (an OEM code page) would turn a password such as
// "Şifre-1" into bytes that no hash of it ever matches. Only OK writes, with no line end.
const std::string_view kAskTextScript =
    "Add-Type -AssemblyName System.Windows.Forms\r\n"
    "Add-Type -AssemblyName System.Drawing\r\n"
    "[Console]::OutputEncoding=New-Object Text.UTF8Encoding $false\r\n"
    "$f=New-Object Windows.Forms.Form\r\n"
    "$f.Text=$env:CVN_TITLE\r\n"
    "$f.Size=New-Object Drawing.Size(460,180)\r\n"
    "$f.StartPosition='CenterScreen'\r\n"
    "$f.TopMost=$true\r\n"
    "$f.FormBorderStyle='FixedDialog'\r\n"
    "$f.MaximizeBox=$false\r\n"
    "$f.MinimizeBox=$false\r\n"
    "$l=New-Object Windows.Forms.Label\r\n"
    "$l.Text=$env:CVN_PROMPT\r\n"
    "$l.AutoSize=$true\r\n"
    "$l.Location=New-Object Drawing.Point(15,15)\r\n"
    "$f.Controls.Add($l)\r\n"
    "$t=New-Object Windows.Forms.TextBox\r\n"
    "$t.Location=New-Object Drawing.Point(15,45)\r\n"
    "$t.Width=420\r\n"
    "$t.Text=$env:CVN_DEF\r\n"
    "$f.Controls.Add($t)\r\n"
    "$o=New-Object Windows.Forms.Button\r\n"
    "$o.Text='Tamam'\r\n"
    "$o.Location=New-Object Drawing.Point(260,90)\r\n"
    "$o.DialogResult=[Windows.Forms.DialogResult]::OK\r\n"
    "$f.Controls.Add($o)\r\n"
    "$c=New-Object Windows.Forms.Button\r\n"
    "$c.Text='\xC4\xB0ptal'\r\n"
    "$c.Location=New-Object Drawing.Point(355,90)\r\n"
    "$c.DialogResult=[Windows.Forms.DialogResult]::Cancel\r\n"
    "$f.Controls.Add($c)\r\n"
    "$f.AcceptButton=$o\r\n"
    "$f.CancelButton=$c\r\n"
    "if($f.ShowDialog() -eq [Windows.Forms.DialogResult]::OK){[Console]::Out.Write($t.Text)}\r\n";

const std::string_view kAskPasswordScript =
    "Add-Type -AssemblyName System.Windows.Forms\r\n"
    "Add-Type -AssemblyName System.Drawing\r\n"
    "[Console]::OutputEncoding=New-Object Text.UTF8Encoding $false\r\n"
    "$f=New-Object Windows.Forms.Form\r\n"
    "$f.Text=$env:CVN_TITLE\r\n"
    "$f.Size=New-Object Drawing.Size(380,170)\r\n"
    "$f.StartPosition='CenterScreen'\r\n"
    "$f.TopMost=$true\r\n"
    "$f.FormBorderStyle='FixedDialog'\r\n"
    "$f.MaximizeBox=$false\r\n"
    "$f.MinimizeBox=$false\r\n"
    "$l=New-Object Windows.Forms.Label\r\n"
    "$l.Text=$env:CVN_PROMPT\r\n"
    "$l.AutoSize=$true\r\n"
    "$l.Location=New-Object Drawing.Point(15,15)\r\n"
    "$f.Controls.Add($l)\r\n"
    "$t=New-Object Windows.Forms.TextBox\r\n"
    "$t.Location=New-Object Drawing.Point(15,45)\r\n"
    "$t.Width=340\r\n"
    "$t.UseSystemPasswordChar=$true\r\n"
    "$f.Controls.Add($t)\r\n"
    "$o=New-Object Windows.Forms.Button\r\n"
    "$o.Text='Tamam'\r\n"
    "$o.Location=New-Object Drawing.Point(180,85)\r\n"
    "$o.DialogResult=[Windows.Forms.DialogResult]::OK\r\n"
    "$f.Controls.Add($o)\r\n"
    "$c=New-Object Windows.Forms.Button\r\n"
    "$c.Text='\xC4\xB0ptal'\r\n"
    "$c.Location=New-Object Drawing.Point(275,85)\r\n"
    "$c.DialogResult=[Windows.Forms.DialogResult]::Cancel\r\n"
    "$f.Controls.Add($c)\r\n"
    "$f.AcceptButton=$o\r\n"
    "$f.CancelButton=$c\r\n"
    "if($f.ShowDialog() -eq [Windows.Forms.DialogResult]::OK){[Console]::Out.Write($t.Text)}\r\n";

namespace {}  // namespace

Result<std::string> RunPS(platform::ProcessRunner& runner, const std::filesystem::path& tempDir,
                          std::string_view script, const EnvVars& env) {
  auto file = platform::TempFile::Create(tempDir, "corvane_dlg_", ".ps1");
  if (!file) return std::string();
  // The byte-order mark makes Windows PowerShell read the script as UTF-8 ("İptal"). A failed
  // write is not fatal: the host then runs what is there (or nothing) and answers empty.
  std::string bytes = "\xEF\xBB\xBF";
  bytes += script;
  (void)file->WriteAndClose(bytes);

  auto run = runner.Run({.Program = "powershell.exe",
                         .Args = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle",
                                  "Hidden", "-File", PathText(file->Path())},
                         .Env = env,
                         .HideWindow = true,
                         .CaptureOutput = true,
                         .Wait = true});
  if (!run) return fail(run.error());
  std::string answer = std::move(run->Output);
  while (!answer.empty() && (answer.back() == '\r' || answer.back() == '\n')) answer.pop_back();
  return answer;
}

PowerShellDialogs::PowerShellDialogs(platform::ProcessRunner& runner, std::filesystem::path tempDir,
                                     Dialogs* fallback)
    : runner_(runner), tempDir_(std::move(tempDir)), fallback_(fallback) {}

void PowerShellDialogs::Info(std::string_view title, std::string_view message) {
  auto r = RunPS(runner_, tempDir_, kInfoScript,
                 {{"CVN_TITLE", std::string(title)}, {"CVN_MSG", std::string(message)}});
  if (!r && fallback_) fallback_->Info(title, message);
}

bool PowerShellDialogs::Confirm(std::string_view title, std::string_view message) {
  auto r = RunPS(runner_, tempDir_, kConfirmScript,
                 {{"CVN_TITLE", std::string(title)}, {"CVN_MSG", std::string(message)}});
  if (!r) return fallback_ && fallback_->Confirm(title, message);
  return utf8::TrimSpace(*r) == "Yes";
}

std::string PowerShellDialogs::AskText(std::string_view title, std::string_view prompt,
                                       std::string_view initial) {
  auto r = RunPS(runner_, tempDir_, kAskTextScript,
                 {{"CVN_TITLE", std::string(title)},
                  {"CVN_PROMPT", std::string(prompt)},
                  {"CVN_DEF", std::string(initial)}});
  if (!r) return fallback_ ? fallback_->AskText(title, prompt, initial) : std::string();
  return std::move(*r);
}

std::string PowerShellDialogs::AskPassword(std::string_view title, std::string_view prompt) {
  auto r = RunPS(runner_, tempDir_, kAskPasswordScript,
                 {{"CVN_TITLE", std::string(title)}, {"CVN_PROMPT", std::string(prompt)}});
  if (!r) return fallback_ ? fallback_->AskPassword(title, prompt) : std::string();
  return std::move(*r);
}

}  // namespace corvane::ui

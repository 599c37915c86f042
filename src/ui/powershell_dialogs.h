// The dialogs as small Windows Forms scripts of the PowerShell host: each script is written to a
// temporary file and run hidden, every text it shows travels in an environment variable of that
// one process (never in the script), and the answer is what the script writes to standard output.
// When the host cannot be started at all (missing, or blocked by the company's policy), the same
// dialog is shown by the fallback instead, so that a blocked PowerShell never means a silent "no".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "ui/dialogs.h"

namespace corvane::platform {
class ProcessRunner;
}

namespace corvane::ui {

using EnvVars = std::vector<std::pair<std::string, std::string>>;

// The scripts, exactly as they are written to the temporary file (after the byte-order mark).
extern const std::string_view kInfoScript;
extern const std::string_view kConfirmScript;
extern const std::string_view kAskTextScript;
extern const std::string_view kAskPasswordScript;

// Runs `script` with the PowerShell host through `runner`, from a new "corvane_dlg_*.ps1" file in
// `tempDir` that is deleted before returning, and gives its standard output without trailing
// carriage returns and line feeds. An error only when the host could not be started; every other
// failure (no temporary file, an error exit, a script error) is the empty answer.
Result<std::string> RunPS(platform::ProcessRunner& runner, const std::filesystem::path& tempDir,
                          std::string_view script, const EnvVars& env);

class PowerShellDialogs final : public Dialogs {
 public:
  // `runner` and `fallback` must outlive this object; `fallback` may be null (then a host that
  // cannot be started gives the empty answer).
  PowerShellDialogs(platform::ProcessRunner& runner, std::filesystem::path tempDir,
                    Dialogs* fallback);

  void Info(std::string_view title, std::string_view message) override;
  bool Confirm(std::string_view title, std::string_view message) override;
  std::string AskText(std::string_view title, std::string_view prompt,
                      std::string_view initial) override;
  std::string AskPassword(std::string_view title, std::string_view prompt) override;

 private:
  platform::ProcessRunner& runner_;
  std::filesystem::path tempDir_;
  Dialogs* fallback_;
};

}  // namespace corvane::ui

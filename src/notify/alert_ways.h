// The three ways of showing a block alert, each a standard Windows program started as a child:
// a script-host popup that stays until dismissed, a self-closing popup of the HTML application
// host, and a toast. Text from outside (a reason may quote what the local model wrote, which the
// user's prompt can steer) reaches the self-closing popup and the toast only as environment
// variables read by fixed scripts, never as script text or on a command line.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvane::platform {
class ProcessRunner;
}

namespace corvane::notify {

// The fixed script texts, as the programs receive them.
extern const std::string_view kMSHTACommand;
extern const std::string_view kToastScript;

// What the ways run with: the program runner, the folder for the popup's script file, and the
// stop signal that ends a popup still on the screen (the alerts are going away).
struct AlertHost {
  platform::ProcessRunner& runner;
  std::filesystem::path tempDir;
  std::stop_token stop;
};

// The popup's script as the script host reads it from the file (which holds it in UTF-16LE): one
// Popup call, the body's lines sanitized inside double-quoted strings.
std::string WScriptPopupScript(std::string_view title, std::string_view body);

// The VBScript popup from a "corvane_notify_*.vbs" file (deleted before returning), shown until
// dismissed. An error when the file could not be made or written, the script host could not be
// started or ended with a non-zero code.
Error sendWScriptPopup(const AlertHost& host, std::string_view title, std::string_view body);
// Starts the self-closing popup (5 seconds) and returns; an error only when it could not start.
Error sendMSHTAPopup(const AlertHost& host, std::string_view title, std::string_view body);
// Shows a toast and returns when its script has ended; an error when it failed.
Error sendToast(const AlertHost& host, std::string_view title, std::string_view body);

}  // namespace corvane::notify

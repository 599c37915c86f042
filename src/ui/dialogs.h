// The four small modal dialogs of the desktop (a message, a yes/no question, a text prompt and a
// password prompt), as the tray and the uninstall confirmation use them. Every call blocks until
// the dialog is closed; no call reports an error: whatever went wrong, the answer is empty (and a
// question counts as No), so callers never tell "cancelled" from "could not be shown".
#pragma once

#include <string>
#include <string_view>

namespace corvane::ui {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void Info(std::string_view title, std::string_view message) = 0;
  // True only for "Yes".
  virtual bool Confirm(std::string_view title, std::string_view message) = 0;
  // The entered text, or empty.
  virtual std::string AskText(std::string_view title, std::string_view prompt,
                              std::string_view initial) = 0;
  // The entered text, or empty; the characters are never shown.
  virtual std::string AskPassword(std::string_view title, std::string_view prompt) = 0;
};

}  // namespace corvane::ui

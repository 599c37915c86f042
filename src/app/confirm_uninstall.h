// "confirm-uninstall": the removal of the product asks the person at the desktop for the
// administrator's or the super-user's password first; the installer reads the exit code.
#pragma once

#include "app/setup_commands.h"

namespace corvane::ui {
class Dialogs;
}

namespace corvane::app {

// 0 when an accepted password was entered; 1 when the prompt was cancelled or left empty (nothing
// more is shown) or the password was wrong (after one message saying so). One attempt only.
int ConfirmUninstall(ui::Dialogs& dialogs, const Machine& machine);

}  // namespace corvane::app

// The dialogs as the product shows them on the user's desktop: the PowerShell scripts, run from
// the user's temporary folder with the system's tool directories, and the native dialogs when the
// PowerShell host cannot be started.
#pragma once

#include <memory>

#include "ui/dialogs.h"

namespace corvane::ui {

std::unique_ptr<Dialogs> MakeSystemDialogs();

}  // namespace corvane::ui

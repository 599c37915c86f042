// TEMPORARY stand-ins for the desktop dialogs and block alerts, used by the tray command only until
// the dialog runner and the block alerts are part of the build; then the tray takes
// ui::MakeSystemDialogs() and notify::MakeSystemBlockAlerts() and this file goes. Until then every
// prompt answers empty (each flow ends without a request, as when dialogs cannot be shown) and an
// alert is only logged.
#pragma once

#include <memory>

#include "notify/block_alert.h"
#include "ui/dialogs.h"

namespace corvane::app {

std::unique_ptr<ui::Dialogs> MakeTemporaryDialogs();
std::unique_ptr<notify::BlockAlerts> MakeTemporaryBlockAlerts();

}  // namespace corvane::app

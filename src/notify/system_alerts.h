// Block alerts as the tray raises them on the user's desktop: the system's script hosts, the
// user's temporary folder, the real clock.
#pragma once

#include <memory>

#include "notify/block_alert.h"

namespace corvane::notify {

std::unique_ptr<BlockAlerts> MakeSystemBlockAlerts();

}  // namespace corvane::notify

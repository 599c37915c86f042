#include "notify/system_alerts.h"

#include "notify/block_alerter.h"
#include "platform/process.h"
#include "platform/temp_file.h"

namespace corvane::notify {

std::unique_ptr<BlockAlerts> MakeSystemBlockAlerts() {
  return std::make_unique<BlockAlerter>(AlerterOptions{.runner = &platform::SystemProcessRunner(),
                                                       .tempDir = platform::UserTempDir()});
}

}  // namespace corvane::notify

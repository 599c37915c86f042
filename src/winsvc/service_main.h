// Service mode of the executable: the log goes to the service's log file, then the dispatcher
// runs the handler until the service stops.
#pragma once

#include <filesystem>

#include "platform/process.h"

namespace corvane::winsvc {

// Sends the process log to "corvane.log" in the data folder's "logs" folder (appended to, never
// truncated) and writes the start banner there. The data folder is protected first (an error is
// ignored); when the log folder or file cannot be made, the log stays on standard error.
void setupServiceLogging();
void setupServiceLogging(const std::filesystem::path& dataDir, platform::ProcessRunner& runner);

// The banner line that opens each run in the log file.
std::string ServiceBanner();

// setupServiceLogging, then Run. A dispatcher that cannot run (the process was not started by the
// service control manager) is a fatal log line "servis calistirilamadi: <error>" and exit code 1.
// Returns 0 once the service has stopped.
int runService();

}  // namespace corvane::winsvc

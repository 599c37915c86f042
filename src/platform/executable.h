// The path of the running executable, as the service's command line names it.
#pragma once

#include <filesystem>

#include "common/error.h"

namespace corvane::platform {

// Absolute, as the system reports it (GetModuleFileNameW; /proc/self/exe elsewhere).
Result<std::filesystem::path> ExecutablePath();

}  // namespace corvane::platform

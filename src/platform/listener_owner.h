// Which process is the product's own: the running service's process id (the control API's
// client talks only to a listener owned by it) and this executable's path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvane::platform {

// The full path of this process's executable; empty when it cannot be read.
std::string OwnExecutablePath();

// The process id of the installed service when it runs, or an error.
Result<std::uint32_t> ServiceProcessId(std::string_view serviceName);

}  // namespace corvane::platform

// The machine's host name as the operating system reports it, for the management console's
// heartbeat: the DNS host name on Windows (not the NetBIOS name), gethostname elsewhere.
#pragma once

#include <string>

namespace corvane::platform {

// Empty when the name cannot be read.
std::string HostName();

}  // namespace corvane::platform

// Which program listens on a local TCP port: before our clients send a password to the control
// API they make sure that the listener is the product itself and not another program that took
// the port first.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace corvane::platform {

// The process listening on 127.0.0.1 (or every address) at `port`: its id and, when the system
// lets us read it, its executable's full path (empty otherwise).
struct ListenerOwner {
  std::uint32_t pid = 0;
  std::string image;
};

// Windows: the system's TCP table with owning processes. Elsewhere not available (an error).
Result<ListenerOwner> FindListenerOwner(std::uint16_t port);

// The full path of this process's executable; empty when it cannot be read.
std::string OwnExecutablePath();

// The process id of the installed service when it runs, or an error.
Result<std::uint32_t> ServiceProcessId(std::string_view serviceName);

}  // namespace corvane::platform

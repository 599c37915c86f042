// The last user who logged on to the machine, as the sign-in screen remembers it, for the
// management console's heartbeat: local accounts as the bare name, domain accounts as
// "DOMAIN\user".
#pragma once

#include <string>

#include "platform/registry.h"

namespace corvane::cloud {

// Empty when the value cannot be read.
std::string loggedOnUser(platform::Registry& registry);

}  // namespace corvane::cloud

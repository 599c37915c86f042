// A registry held in memory, for tests: the same rules as the real one (see registry.h), no
// persistence, safe to share between threads.
#pragma once

#include <memory>
#include <string>

#include "platform/registry.h"

namespace corvane::platform {

// HKCU is HKU\<currentUserSid>, as on Windows.
std::unique_ptr<Registry> NewMemoryRegistry(std::string currentUserSid = "S-1-5-21-0-0-0-1000");

}  // namespace corvane::platform

// Checks shared by both process adapters: what a Command must satisfy before anything is started,
// and the error texts for a program that cannot be found or started.
#pragma once

#include <string_view>

#include "common/error.h"
#include "platform/process.h"

namespace corvane::platform::detail {

Error CheckCommand(const Command& command);

// "program başlatılamadı "<program>": <cause>"
Error StartError(std::string_view program, Error cause);

// The value of the last entry named `name` in `env` (exact name), or null.
const std::string* FindEnv(const std::vector<std::pair<std::string, std::string>>& env,
                           std::string_view name, bool ignoreCase);

}  // namespace corvane::platform::detail

// Locking down the data folder. On Windows only the system account and the Administrators group
// may reach it, set with the system tools icacls and takeown (started as child processes, each
// argument passed as one argument, no shell). On Linux the folders are owner-only (0700).
#pragma once

#include <filesystem>

#include "common/error.h"
#include "platform/process.h"

namespace corvane::secure {

// Creates DataDir, LogDir and CADir and sets their rights; run again on every start, so rights
// changed by hand are put back. Fails when the folders cannot be created (Linux) or when the first
// icacls run fails (Windows).
Error ProtectDataDir();
Error ProtectDataDir(const std::filesystem::path& dataDir, platform::ProcessRunner& runner);

// Windows: ownership of the path and everything below it to the Administrators group, through
// takeown; its result (a missing takeown included) is ignored. Nothing on Linux.
void takeOwn(const std::filesystem::path& path, platform::ProcessRunner& runner);

// The Windows procedure: create the folders, takeown, icacls. Compiled everywhere so that the
// exact tool arguments are tested on every platform with a recording runner.
Error protectWithTools(const std::filesystem::path& dataDir, platform::ProcessRunner& runner);
void takeOwnWithTool(const std::filesystem::path& path, platform::ProcessRunner& runner);

}  // namespace corvane::secure

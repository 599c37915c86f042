// Ends the other running copies of one executable, found by their full image path, so that an
// uninstall or upgrade can replace the file they hold open (the trays of every session, and any
// command still running from it). Matching the path rather than the file name spares programs
// that merely share the name, and the caller's own process is never ended.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>

#include "common/error.h"

namespace corvane::trayapp::win32 {

// Ends every other process whose image is `exe` (compared without regard to case) and waits up to
// `wait` for each to be gone. The number ended; processes that could not be opened are skipped.
Result<int> EndProcessesOf(const std::filesystem::path& exe, std::chrono::milliseconds wait);

// The running program's own path.
std::filesystem::path OwnExecutable();

}  // namespace corvane::trayapp::win32

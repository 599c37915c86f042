// Locking down the data folder. Before anything in it is used, the folder is checked against the
// trust rule (secure/folder_trust.h): a folder that someone else made, owns, links elsewhere or may
// still change is moved aside whole, never followed, and a fresh one is made with its protection
// in the same call. On Windows the system tools takeown and icacls then put back our rights on a
// trusted folder (started as child processes, each argument passed as one argument, no shell). On
// Linux the folders are owner-only (0700).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/error.h"
#include "platform/process.h"

namespace corvane::secure {

// A folder that was not trusted and where it went.
struct MovedAside {
  std::filesystem::path to;
  std::string why;
};

// A data folder that is not trusted and could not be moved aside: nothing in it may be used.
const Error& ErrDataDirDistrusted();

// Checks DataDir (moving it aside when it cannot be trusted), creates it, LogDir and CADir, and
// sets their rights; run again on every start, so rights changed by hand are put back and a
// folder planted since the last start is noticed. Fails with ErrDataDirDistrusted() (wrapped)
// when an untrusted folder stays in place, when the folders cannot be created (Linux) or when the
// first icacls run fails (Windows). `moved` learns where an untrusted folder went.
Error ProtectDataDir();
Error ProtectDataDir(const std::filesystem::path& dataDir, platform::ProcessRunner& runner,
                     std::optional<MovedAside>* moved = nullptr);

// The trust check and move alone: makes DataDir with the protected descriptor when it is missing,
// moves it aside when it is not trusted. Compiled everywhere.
Error checkDataDir(const std::filesystem::path& dataDir, std::optional<MovedAside>* moved);

// Windows: ownership of the path and everything below it to the Administrators group, through
// takeown; its result (a missing takeown included) is ignored. Nothing on Linux.
void takeOwn(const std::filesystem::path& path, platform::ProcessRunner& runner);

// The Windows procedure: create the folders, takeown, icacls. Compiled everywhere so that the
// exact tool arguments are tested on every platform with a recording runner.
Error protectWithTools(const std::filesystem::path& dataDir, platform::ProcessRunner& runner);
void takeOwnWithTool(const std::filesystem::path& path, platform::ProcessRunner& runner);

}  // namespace corvane::secure

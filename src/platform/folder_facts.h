// The data folder as the file system shows it, read and made without ever following a link: the
// facts the trust rule (secure/folder_trust.h) judges, a fresh folder made with its protection in
// the same call, and a folder moved aside whole. Windows reads security descriptors as SDDL; POSIX
// describes owner and mode bits in the same form, so one rule serves both.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace corvane::platform {

struct FolderEntryFacts {
  std::string relativePath;   // "" for the folder itself, "/"-separated below it
  bool reparsePoint = false;  // a junction, symbolic link or other reparse point: never entered
  // The owner and DACL in SDDL form; nullopt when they could not be read.
  std::optional<std::string> sddl;
};

// Owned by Administrators, inheritance from the parent cut, full control for the system account
// and Administrators only, handed down to every file and folder below.
inline constexpr std::string_view kProtectedFolderSddl =
    "O:BAG:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// More entries than a data folder ever holds: a tree beyond this is not ours.
inline constexpr size_t kMaxFolderEntries = 20000;

// The folder and everything below it, the folder first; reparse points are listed, not entered.
// ErrNotExist() (platform/registry.h's) when the folder is missing; an error when more than
// kMaxFolderEntries entries are found.
Result<std::vector<FolderEntryFacts>> InspectFolderTree(const std::filesystem::path& dir);

// Makes one folder (its parent must exist) with `sddl` as its descriptor on Windows, mode 0700 on
// POSIX. Fails when something already stands at the path.
Error CreateProtectedFolder(const std::filesystem::path& dir, std::string_view sddl);

// Renames `from` (a link is renamed itself, never its target) to `to`, which must not exist.
Error MoveAside(const std::filesystem::path& from, const std::filesystem::path& to);

// The SID of this process's user when it runs elevated and is not the system account (on POSIX:
// the user of an unprivileged process, whose own files are all it can have made); empty otherwise.
std::string OwnElevatedUserSid();

}  // namespace corvane::platform

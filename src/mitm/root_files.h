// Whole-file reads and crash-safe replacement for the root's files: a new version is written to a
// temporary file in the same folder, flushed and renamed over the old one, so a crash leaves the
// old file or the new one, never half of either. Key files are created readable by the owner only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvane::mitm::files {

enum class Access { OwnerOnly, Readable };

// The file's bytes; nullopt when it does not exist.
Result<std::optional<std::string>> ReadIfExists(const std::filesystem::path& file);

// Replaces `file` (or creates it) with `bytes`. OwnerOnly: mode 0600 on POSIX; on Windows a
// protected DACL granting SYSTEM, Administrators and the creating user only.
Error Replace(const std::filesystem::path& file, std::string_view bytes, Access access);

}  // namespace corvane::mitm::files

// Whole-file reads of the root's files, which a writer may replace at any moment (they are written
// with platform/atomic_file.h): a reader sees the old version or the new one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/error.h"

namespace corvane::mitm::files {

// The file's bytes; nullopt when it does not exist.
Result<std::optional<std::string>> ReadIfExists(const std::filesystem::path& file);

}  // namespace corvane::mitm::files

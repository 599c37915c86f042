// Where the Linux stand-ins for machine-wide Windows facilities (registry, ROOT store) keep their
// files: inside the product's data folder, so that pointing ProgramData at a temporary folder
// (tests, trying the guard out) keeps the whole installation there.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace corvane::platform {

// "$ProgramData/Corvane" when ProgramData is set and not empty, "/var/lib/corvane" otherwise: the
// same rule as the product's data folder on Linux.
inline std::filesystem::path StandInDir() {
  const char* v = std::getenv("ProgramData");
  if (v && *v) return std::filesystem::path(v) / "Corvane";
  return "/var/lib/corvane";
}

}  // namespace corvane::platform

// Where the service keeps its files: the "Corvane" folder under the machine's ProgramData folder,
// with the log and root-certificate folders inside it. Pure path computations; nothing is created.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::secure {

// The data folder for a given ProgramData value. Empty or absent: "C:\ProgramData\Corvane" on
// Windows; on Linux "/var/lib/corvane", since a relative folder named "C:\ProgramData" below the
// working directory would be no machine-wide place at all.
std::filesystem::path DataDirFor(const std::optional<std::string>& programData);

// From the ProgramData environment variable.
std::filesystem::path DataDir();
// DataDir() / "logs".
std::filesystem::path LogDir();
// DataDir() / "ca".
std::filesystem::path CADir();
// DataDir() / "corvane-ca.cer": the public copy of the proxy's root certificate.
std::filesystem::path PublicCACertPath();

}  // namespace corvane::secure

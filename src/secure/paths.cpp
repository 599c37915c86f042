#include "secure/paths.h"

#include <cstdlib>

#include "common/path_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace corvane::secure {

namespace {

// The ProgramData variable, read as UTF-16 on Windows so that a non-ASCII folder name survives.
std::optional<std::string> programDataEnv() {
#ifdef _WIN32
  const wchar_t* v = ::_wgetenv(L"ProgramData");
  if (v == nullptr) return std::nullopt;
  return PathText(std::filesystem::path(v));
#else
  const char* v = std::getenv("ProgramData");
  if (v == nullptr) return std::nullopt;
  return std::string(v);
#endif
}

}  // namespace

std::filesystem::path DataDirFor(const std::optional<std::string>& programData) {
  if (!programData || programData->empty()) {
#ifdef _WIN32
    return std::filesystem::path(L"C:\\ProgramData") / L"Corvane";
#else
    return std::filesystem::path("/var/lib/corvane");
#endif
  }
  const std::u8string u8(programData->begin(), programData->end());
  return std::filesystem::path(u8) / "Corvane";
}

std::filesystem::path DataDir() {
  return DataDirFor(programDataEnv());
}

std::filesystem::path LogDir() {
  return DataDir() / "logs";
}

std::filesystem::path CADir() {
  return DataDir() / "ca";
}

std::filesystem::path PublicCACertPath() {
  return DataDir() / "corvane-ca.cer";
}

}  // namespace corvane::secure

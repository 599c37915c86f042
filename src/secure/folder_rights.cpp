#include "secure/folder_rights.h"

#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/path_text.h"
#include "secure/paths.h"

namespace corvane::secure {

namespace {

// The folder and its missing parents, owner-only on POSIX (the mode applies to the folders made
// here; existing ones are fixed by the caller).
Error makeDir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return errText(fmt::format("{} oluşturulamadı: {}", PathText(dir), ec.message()));
#ifndef _WIN32
  if (::chmod(dir.c_str(), 0700) != 0) {
    ec.assign(errno, std::generic_category());
    return errText(fmt::format("{} izinleri ayarlanamadı: {}", PathText(dir), ec.message()));
  }
#endif
  return {};
}

// A system tool run hidden and awaited, each argument passed as one argument.
platform::Command tool(std::string program, std::vector<std::string> args) {
  platform::Command c;
  c.Program = std::move(program);
  c.Args = std::move(args);
  return c;
}

}  // namespace

void takeOwnWithTool(const std::filesystem::path& path, platform::ProcessRunner& runner) {
  (void)runner.Run(tool("takeown", {"/F", PathText(path), "/A", "/R", "/D", "Y"}));
}

Error protectWithTools(const std::filesystem::path& dataDir, platform::ProcessRunner& runner) {
  for (const auto& dir : {dataDir, dataDir / "logs", dataDir / "ca"}) {
    if (makeDir(dir)) {
      takeOwnWithTool(dataDir, runner);
      (void)makeDir(dir);
    }
  }
  takeOwnWithTool(dataDir, runner);
  const std::string dir = PathText(dataDir);
  auto r = runner.Run(tool("icacls", {dir, "/inheritance:r", "/grant:r", "*S-1-5-18:(OI)(CI)F",
                                      "/grant:r", "*S-1-5-32-544:(OI)(CI)F", "/C", "/Q"}));
  if (!r) return wrapErr("icacls", r.error());
  if (r->ExitCode != 0) return errText(fmt::format("icacls çıkış kodu {}", r->ExitCode));
  (void)runner.Run(tool("icacls", {PathText(dataDir / "*"), "/reset", "/T", "/C", "/Q"}));
  return {};
}

void takeOwn(const std::filesystem::path& path, platform::ProcessRunner& runner) {
#ifdef _WIN32
  takeOwnWithTool(path, runner);
#else
  (void)path;
  (void)runner;
#endif
}

Error ProtectDataDir(const std::filesystem::path& dataDir, platform::ProcessRunner& runner) {
#ifdef _WIN32
  return protectWithTools(dataDir, runner);
#else
  (void)runner;
  for (const auto& dir : {dataDir, dataDir / "logs", dataDir / "ca"}) {
    if (Error e = makeDir(dir)) return e;
  }
  return {};
#endif
}

Error ProtectDataDir() {
  return ProtectDataDir(DataDir(), platform::SystemProcessRunner());
}

}  // namespace corvane::secure

#include "secure/folder_rights.h"

#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/log.h"
#include "common/path_text.h"
#include "platform/folder_facts.h"
#include "platform/registry.h"
#include "secure/folder_trust.h"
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

// A free sibling name for an untrusted folder: "<name>.untrusted-YYYYMMDD-HHMMSS[-N]".
std::filesystem::path asidePath(const std::filesystem::path& dataDir) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  const std::string base = fmt::format(
      "{}.untrusted-{:04}{:02}{:02}-{:02}{:02}{:02}", PathText(dataDir.filename()),
      utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::filesystem::path candidate = dataDir.parent_path() / PathFromText(base);
  std::error_code ec;
  for (int n = 2; std::filesystem::symlink_status(candidate, ec).type() !=
                  std::filesystem::file_type::not_found;
       ++n) {
    candidate = dataDir.parent_path() / PathFromText(fmt::format("{}-{}", base, n));
  }
  return candidate;
}

Error createFresh(const std::filesystem::path& dataDir) {
  std::error_code ec;
  if (dataDir.has_parent_path()) std::filesystem::create_directories(dataDir.parent_path(), ec);
  return platform::CreateProtectedFolder(dataDir, kDataFolderSddl);
}

}  // namespace

const Error& ErrDataDirDistrusted() {
  static const Error e = errText("veri dizinine güvenilmiyor");
  return e;
}

Error checkDataDir(const std::filesystem::path& dataDir, std::optional<MovedAside>* moved) {
  auto tree = platform::InspectFolderTree(dataDir);
  if (!tree && tree.error().Is(platform::ErrNotExist())) {
    Error e = createFresh(dataDir);
    // Another process (the service and a setup command) may have made it in between: then it is
    // judged like any folder found.
    if (!e) return {};
    tree = platform::InspectFolderTree(dataDir);
    if (!tree && tree.error().Is(platform::ErrNotExist())) return e;
  }
  std::string why =
      tree ? WhyTreeDistrusted(*tree, {.ownElevatedUserSid = platform::OwnElevatedUserSid()})
           : tree.error().message();
  if (why.empty()) return {};
  const std::filesystem::path aside = asidePath(dataDir);
  if (Error e = platform::MoveAside(dataDir, aside)) {
    log::Printf("[engine] UYARI: veri dizinine güvenilmiyor ({}) ve kenara alınamadı: {}", why,
                e.message());
    return wrapErr(fmt::format("{}: {}", PathText(dataDir), why), ErrDataDirDistrusted());
  }
  log::Printf("[engine] UYARI: veri dizinine güvenilmiyor ({}); kenara alındı: {}", why,
              PathText(aside));
  if (moved != nullptr) *moved = MovedAside{.to = aside, .why = why};
  return createFresh(dataDir);
}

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

Error ProtectDataDir(const std::filesystem::path& dataDir, platform::ProcessRunner& runner,
                     std::optional<MovedAside>* moved) {
  if (Error e = checkDataDir(dataDir, moved)) return e;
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

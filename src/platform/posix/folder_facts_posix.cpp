// POSIX: owner and mode bits written as the SDDL the trust rule reads. The owner gets full
// control, a group or everyone with the write bit gets write; root stands for the system account
// and group 0 for Administrators, as elsewhere in the stand-ins.
#include "platform/folder_facts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "platform/posix/file_registry.h"
#include "platform/registry.h"

namespace corvane::platform {
namespace {

Error sysErr(std::string_view what, const std::filesystem::path& path, int err) {
  return errText(fmt::format("{} {}: {}", path.string(), what, std::strerror(err)));
}

std::string groupSid(gid_t gid) {
  return gid == 0 ? std::string("S-1-5-32-544") : fmt::format("S-1-5-21-0-0-1-{}", gid);
}

std::string describe(const struct stat& st) {
  std::string sddl =
      fmt::format("O:{}D:P(A;;FA;;;{})", PosixUserSid(st.st_uid), PosixUserSid(st.st_uid));
  if ((st.st_mode & S_IWGRP) != 0) sddl += fmt::format("(A;;FW;;;{})", groupSid(st.st_gid));
  if ((st.st_mode & S_IWOTH) != 0) sddl += "(A;;FW;;;WD)";
  return sddl;
}

Error walk(const std::filesystem::path& dir, const std::string& relative,
           std::vector<FolderEntryFacts>& out) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (out.size() >= kMaxFolderEntries) {
      return errText(fmt::format("{}: {} girdiden fazlası var", dir.string(), kMaxFolderEntries));
    }
    const std::filesystem::path path = it->path();
    const std::string name =
        relative.empty() ? path.filename().string() : relative + "/" + path.filename().string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      out.push_back({.relativePath = name, .reparsePoint = false, .sddl = std::nullopt});
      continue;
    }
    out.push_back(
        {.relativePath = name, .reparsePoint = S_ISLNK(st.st_mode), .sddl = describe(st)});
    if (S_ISDIR(st.st_mode)) {
      if (Error e = walk(path, name, out)) return e;
    }
  }
  if (ec) return sysErr("okunamadı", dir, ec.value());
  return {};
}

}  // namespace

Result<std::vector<FolderEntryFacts>> InspectFolderTree(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return fail(ErrNotExist());
    return fail(sysErr("okunamadı", dir, errno));
  }
  std::vector<FolderEntryFacts> out;
  out.push_back({.relativePath = "", .reparsePoint = S_ISLNK(st.st_mode), .sddl = describe(st)});
  if (S_ISDIR(st.st_mode)) {
    if (Error e = walk(dir, "", out)) return fail(e);
  }
  return out;
}

Error CreateProtectedFolder(const std::filesystem::path& dir, std::string_view) {
  if (::mkdir(dir.c_str(), 0700) != 0) return sysErr("oluşturulamadı", dir, errno);
  // The mode given to mkdir passes through the umask; 0700 is meant whole.
  if (::chmod(dir.c_str(), 0700) != 0) return sysErr("izinleri ayarlanamadı", dir, errno);
  return {};
}

Error MoveAside(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return sysErr("taşınamadı", to, EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return sysErr("taşınamadı", from, errno);
  return {};
}

std::string OwnElevatedUserSid() {
  const uid_t uid = ::geteuid();
  return uid == 0 ? std::string() : PosixUserSid(uid);
}

}  // namespace corvane::platform

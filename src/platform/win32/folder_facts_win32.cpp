// Windows: descriptors read through handles opened on the entry itself (a reparse point is opened,
// never followed), converted to SDDL; a fresh folder gets its descriptor in CreateDirectoryW, so
// no moment exists in which it carries the parent's rights.
#include "platform/folder_facts.h"

// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <fmt/format.h>

#include "common/path_text.h"
#include "platform/registry.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace corvane::platform {
namespace {

struct LocalFreeFn {
  void operator()(void* p) const { ::LocalFree(p); }
};
template <typename T>
using LocalPtr = std::unique_ptr<T, LocalFreeFn>;

struct FindCloseFn {
  void operator()(HANDLE h) const { ::FindClose(h); }
};

Error pathErr(std::string_view what, const std::filesystem::path& path, DWORD code) {
  return wrapErr(fmt::format("{} {}", PathText(path), what), win32::SystemError(code));
}

// Owner and DACL of the entry itself, or nullopt when they cannot be read.
std::optional<std::string> descriptorOf(const std::filesystem::path& path) {
  win32::UniqueHandle h(::CreateFileW(
      path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) h.release();
  if (!h) return std::nullopt;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (::GetSecurityInfo(h.get(), SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        nullptr, nullptr, &raw) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  LocalPtr<void> sd(raw);
  LPWSTR text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          sd.get(), SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
          nullptr)) {
    return std::nullopt;
  }
  LocalPtr<wchar_t> owned(text);
  return win32::Narrow(text);
}

Error walk(const std::filesystem::path& dir, const std::string& relative,
           std::vector<FolderEntryFacts>& out) {
  WIN32_FIND_DATAW data{};
  const std::wstring pattern = (dir / L"*").wstring();
  HANDLE raw = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                  nullptr, 0);
  if (raw == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return {};
    return pathErr("okunamadı", dir, code);
  }
  std::unique_ptr<void, FindCloseFn> find(raw);
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (out.size() >= kMaxFolderEntries) {
      return errText(fmt::format("{}: {} girdiden fazlası var", PathText(dir), kMaxFolderEntries));
    }
    const std::filesystem::path path = dir / std::wstring(name);
    const std::string rel =
        relative.empty() ? win32::Narrow(name) : relative + "/" + win32::Narrow(name);
    const bool reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    out.push_back({.relativePath = rel, .reparsePoint = reparse, .sddl = descriptorOf(path)});
    if (!reparse && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if (Error e = walk(path, rel, out)) return e;
    }
  } while (::FindNextFileW(find.get(), &data));
  const DWORD code = ::GetLastError();
  if (code != ERROR_NO_MORE_FILES) return pathErr("okunamadı", dir, code);
  return {};
}

}  // namespace

Result<std::vector<FolderEntryFacts>> InspectFolderTree(const std::filesystem::path& dir) {
  const DWORD attributes = ::GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return fail(ErrNotExist());
    return fail(pathErr("okunamadı", dir, code));
  }
  std::vector<FolderEntryFacts> out;
  const bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  out.push_back({.relativePath = "", .reparsePoint = reparse, .sddl = descriptorOf(dir)});
  if (!reparse && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (Error e = walk(dir, "", out)) return fail(e);
  }
  return out;
}

Error CreateProtectedFolder(const std::filesystem::path& dir, std::string_view sddl) {
  auto wide = win32::Widen(sddl);
  if (!wide) return wide.error();
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide->c_str(), SDDL_REVISION_1, &raw,
                                                              nullptr)) {
    return pathErr("oluşturulamadı", dir, ::GetLastError());
  }
  LocalPtr<void> sd(raw);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, sd.get(), FALSE};
  if (!::CreateDirectoryW(dir.c_str(), &attributes)) {
    return pathErr("oluşturulamadı", dir, ::GetLastError());
  }
  return {};
}

Error MoveAside(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail.
  if (!::MoveFileExW(from.c_str(), to.c_str(), 0)) {
    return pathErr("taşınamadı", from, ::GetLastError());
  }
  return {};
}

std::string OwnElevatedUserSid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  win32::UniqueHandle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) ||
      elevation.TokenIsElevated == 0) {
    return {};
  }
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return {};
  }
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return {};
  }
  LocalPtr<wchar_t> owned(text);
  std::string sid = win32::Narrow(text);
  return sid == "S-1-5-18" ? std::string() : sid;
}

}  // namespace corvane::platform

// A process's user from its token: the user's SID, whether it is SYSTEM, and whether the token
// holds the Administrators group in force (an elevated administrator; a filtered token carries
// the group for denial only).
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <vector>

#include <fmt/format.h>

#include "platform/caller_identity.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace corvane::platform {
namespace {

Result<std::vector<unsigned char>> tokenInfo(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD size = 0;
  GetTokenInformation(token, what, nullptr, 0, &size);
  if (size == 0) return fail(win32::SystemError(GetLastError()));
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, what, buffer.data(), size, &size)) {
    return fail(win32::SystemError(GetLastError()));
  }
  return buffer;
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  unsigned char known[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof known;
  return CreateWellKnownSid(type, nullptr, known, &size) && EqualSid(sid, known);
}

}  // namespace

Result<ProcessUser> UserOfProcess(std::uint32_t pid) {
  win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process)
    return fail(
        wrapErr(fmt::format("işlem {} açılamadı", pid), win32::SystemError(GetLastError())));
  win32::UniqueHandle token;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, token.out())) {
    return fail(wrapErr(fmt::format("işlem {} erişim belirteci açılamadı", pid),
                        win32::SystemError(GetLastError())));
  }
  auto user = tokenInfo(token.get(), TokenUser);
  if (!user) return fail(user.error());
  PSID sid = reinterpret_cast<const TOKEN_USER*>(user->data())->User.Sid;
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return fail(win32::SystemError(GetLastError()));
  ProcessUser result{.key = win32::Narrow(text)};
  LocalFree(text);
  result.system = isWellKnown(sid, WinLocalSystemSid);

  auto groups = tokenInfo(token.get(), TokenGroups);
  if (!groups) return fail(groups.error());
  const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(groups->data());
  for (DWORD i = 0; i < list->GroupCount; ++i) {
    const SID_AND_ATTRIBUTES& g = list->Groups[i];
    if ((g.Attributes & SE_GROUP_ENABLED) == 0 || (g.Attributes & SE_GROUP_USE_FOR_DENY_ONLY)) {
      continue;
    }
    if (isWellKnown(g.Sid, WinBuiltinAdministratorsSid)) result.admin = true;
  }
  result.admin = result.admin || result.system;
  return result;
}

}  // namespace corvane::platform

#include "platform/listener_owner.h"

#include <windows.h>

#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace corvane::platform {

std::string OwnExecutablePath() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  return win32::Narrow(path);
}

Result<std::uint32_t> ServiceProcessId(std::string_view serviceName) {
  auto name = win32::Widen(serviceName);
  if (!name) return fail(name.error());
  win32::UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return fail(win32::SystemError(GetLastError()));
  win32::UniqueService service(OpenServiceW(manager.get(), name->c_str(), SERVICE_QUERY_STATUS));
  if (!service) return fail(win32::SystemError(GetLastError()));
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                            reinterpret_cast<LPBYTE>(&status), sizeof status, &needed)) {
    return fail(win32::SystemError(GetLastError()));
  }
  if (status.dwCurrentState != SERVICE_RUNNING || status.dwProcessId == 0) {
    return fail(errText("servis çalışmıyor"));
  }
  return static_cast<std::uint32_t>(status.dwProcessId);
}

}  // namespace corvane::platform

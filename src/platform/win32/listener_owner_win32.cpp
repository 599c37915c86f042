#include "platform/listener_owner.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <vector>

#include <fmt/format.h>

#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace corvane::platform {
namespace {

// The TCP table changes between the size query and the read; a few rounds settle it.
Result<std::vector<unsigned char>> listenerTable() {
  std::vector<unsigned char> buffer;
  DWORD size = 0;
  for (int round = 0; round < 4; ++round) {
    const DWORD rc = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE,
                                         AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (rc == NO_ERROR) return buffer;
    if (rc != ERROR_INSUFFICIENT_BUFFER) return fail(win32::SystemError(rc));
    buffer.resize(size);
  }
  return fail(errText("TCP tablosu okunamadı"));
}

std::string imageOf(DWORD pid) {
  HANDLE raw = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (raw == nullptr) return {};
  win32::UniqueHandle process(raw);
  std::wstring path(32768, L'\0');
  DWORD length = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &length)) return {};
  path.resize(length);
  return win32::Narrow(path);
}

}  // namespace

Result<ListenerOwner> FindListenerOwner(std::uint16_t port) {
  auto table = listenerTable();
  if (!table) return fail(table.error());
  const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table->data());
  const DWORD loopback = htonl(INADDR_LOOPBACK);
  for (DWORD i = 0; table->size() >= sizeof(DWORD) && i < rows->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = rows->table[i];
    if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
    if (row.dwLocalAddr != loopback && row.dwLocalAddr != htonl(INADDR_ANY)) continue;
    return ListenerOwner{.pid = row.dwOwningPid, .image = imageOf(row.dwOwningPid)};
  }
  return fail(errText(fmt::format("127.0.0.1:{} dinleyen bir program yok", port)));
}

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

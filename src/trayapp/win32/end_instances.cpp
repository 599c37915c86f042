#include "trayapp/win32/end_instances.h"

#include <tlhelp32.h>

#include <string>

#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace corvane::trayapp::win32 {
namespace {

std::wstring imagePath(HANDLE process) {
  std::wstring buf(32768, L'\0');
  DWORD size = static_cast<DWORD>(buf.size());
  if (!::QueryFullProcessImageNameW(process, 0, buf.data(), &size)) return {};
  buf.resize(size);
  return buf;
}

bool samePath(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

std::filesystem::path OwnExecutable() {
  std::wstring buf(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return buf;
}

Result<int> EndProcessesOf(const std::filesystem::path& exe, std::chrono::milliseconds wait) {
  const std::wstring target = std::filesystem::absolute(exe).wstring();
  HANDLE raw = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (raw == INVALID_HANDLE_VALUE) {
    return std::unexpected(platform::win32::SystemError(::GetLastError()));
  }
  platform::win32::UniqueHandle snapshot(raw);
  const DWORD self = ::GetCurrentProcessId();
  int ended = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self || entry.th32ProcessID == 0) continue;
    platform::win32::UniqueHandle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                      entry.th32ProcessID));
    if (!process.get()) continue;
    if (!samePath(imagePath(process.get()), target)) continue;
    if (!::TerminateProcess(process.get(), 1)) continue;
    ::WaitForSingleObject(process.get(), static_cast<DWORD>(wait.count()));
    ++ended;
  }
  return ended;
}

}  // namespace corvane::trayapp::win32

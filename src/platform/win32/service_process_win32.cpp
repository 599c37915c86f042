// The service side on Windows: the control dispatcher, whose handler only queues the manager's
// requests (it must return at once), and the body running on the dispatcher's service thread;
// and the check whether services.exe started this process.
#include <windows.h>

#include <tlhelp32.h>

#include <atomic>
#include <string>

#include "platform/service_process.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace corvane::platform {
namespace {

using win32::Narrow;
using win32::SystemError;
using win32::UniqueHandle;

// What the dispatcher's callbacks share; the dispatcher offers no context to ServiceMain, so one
// run at a time lives here.
struct Dispatch {
  std::wstring name;
  ServiceBody body;
  ServiceRequests requests;
  SERVICE_STATUS_HANDLE status = nullptr;
  DWORD registerError = 0;
  std::atomic<bool> mainStarted{false};
  UniqueHandle mainDone;
};

Dispatch* g_dispatch = nullptr;

DWORD WINAPI onControl(DWORD control, DWORD eventType, LPVOID, LPVOID context) {
  static_cast<Dispatch*>(context)->requests.Push({control, eventType});
  return NO_ERROR;
}

void report(Dispatch& d, const ServiceStatus& s) {
  SERVICE_STATUS st{};
  st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  st.dwCurrentState = static_cast<DWORD>(s.State);
  st.dwControlsAccepted = s.ControlsAccepted;
  st.dwWin32ExitCode = s.Win32ExitCode;
  st.dwServiceSpecificExitCode = s.ServiceSpecificExitCode;
  ::SetServiceStatus(d.status, &st);
}

void WINAPI serviceMain(DWORD argc, LPWSTR* argv) {
  Dispatch& d = *g_dispatch;
  d.mainStarted = true;
  d.status = ::RegisterServiceCtrlHandlerExW(d.name.c_str(), onControl, &d);
  if (!d.status) {
    d.registerError = ::GetLastError();
    ::SetEvent(d.mainDone.get());
    return;
  }
  std::vector<std::string> args;
  for (DWORD i = 0; i < argc; ++i) args.push_back(Narrow(argv[i]));

  bool stoppedReported = false;
  const StatusReporter reporter = [&d, &stoppedReported](const ServiceStatus& s) {
    // After "stopped" the manager may let the process go; nothing more is said.
    if (stoppedReported) return;
    stoppedReported = s.State == ServiceState::Stopped;
    report(d, s);
  };
  const ServiceExit exit = d.body(args, d.requests, reporter);
  if (!stoppedReported) {
    ServiceStatus last{.State = ServiceState::Stopped};
    if (exit.ServiceSpecific) {
      last.Win32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
      last.ServiceSpecificExitCode = exit.Code;
    } else {
      last.Win32ExitCode = exit.Code;
    }
    reporter(last);
  }
  ::SetEvent(d.mainDone.get());
}

// The full image path of a process, or empty when it cannot be read.
std::wstring imagePath(DWORD pid) {
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return {};
  std::wstring path(MAX_PATH * 4, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!::QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) return {};
  path.resize(size);
  return path;
}

}  // namespace

Error RunServiceDispatcher(std::string_view name, ServiceBody body) {
  auto wname = win32::Widen(name);
  if (!wname) return wname.error();
  Dispatch d;
  d.name = *wname;
  d.body = std::move(body);
  d.mainDone = UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!d.mainDone) return SystemError(::GetLastError());
  g_dispatch = &d;
  SERVICE_TABLE_ENTRYW table[] = {{d.name.data(), serviceMain}, {nullptr, nullptr}};
  const BOOL ok = ::StartServiceCtrlDispatcherW(table);
  const DWORD code = ok ? 0 : ::GetLastError();
  // The dispatcher returns once the service reported "stopped"; the service thread may still be
  // on its way out and uses `d` until it signals.
  if (d.mainStarted) ::WaitForSingleObject(d.mainDone.get(), INFINITE);
  g_dispatch = nullptr;
  if (!ok) return SystemError(code);
  if (d.registerError) return SystemError(d.registerError);
  return {};
}

Result<bool> StartedByServiceManager() {
  HANDLE raw = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (raw == INVALID_HANDLE_VALUE) return fail(SystemError(::GetLastError()));
  UniqueHandle snapshot(raw);
  const DWORD self = ::GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  if (parent == 0) return false;
  // services.exe by its full path, so that a program of the same name elsewhere does not count.
  wchar_t systemDir[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(systemDir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return fail(SystemError(::GetLastError()));
  const std::wstring expected = std::wstring(systemDir, n) + L"\\services.exe";
  const std::wstring actual = imagePath(parent);
  return !actual.empty() &&
         ::CompareStringOrdinal(actual.c_str(), -1, expected.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace corvane::platform

// The service control manager through advapi32. Every SC_HANDLE lives in a UniqueService, so it
// is closed on every path, early returns included.
#include <windows.h>

#include <cstdint>
#include <vector>

#include "platform/service_manager.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace corvane::platform {
namespace {

using win32::Narrow;
using win32::SystemError;
using win32::UniqueService;
using win32::Widen;

Error lastError() {
  return SystemError(::GetLastError());
}

// A buffer the query functions fill, aligned for the structures they put at its start.
using Buffer = std::vector<std::uint64_t>;

// Calls query(buffer, size, &needed) until the buffer is large enough.
template <typename Query>
Result<Buffer> queryInto(Query query) {
  Buffer buf(64);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD needed = 0;
    const DWORD size = static_cast<DWORD>(buf.size() * sizeof(std::uint64_t));
    if (query(reinterpret_cast<LPBYTE>(buf.data()), size, &needed)) return buf;
    const DWORD code = ::GetLastError();
    if (code != ERROR_INSUFFICIENT_BUFFER) return fail(SystemError(code));
    buf.resize(needed / sizeof(std::uint64_t) + 1);
  }
  return fail(SystemError(ERROR_INSUFFICIENT_BUFFER));
}

std::string narrowOrEmpty(const wchar_t* s) {
  return s ? Narrow(s) : std::string();
}

class Win32Service final : public Service {
 public:
  Win32Service(UniqueService handle, std::string name)
      : h_(std::move(handle)), name_(std::move(name)) {}

  Error Start(const std::vector<std::string>& args) override {
    std::vector<std::wstring> wide;
    for (const std::string& a : args) {
      auto w = Widen(a);
      if (!w) return w.error();
      wide.push_back(std::move(*w));
    }
    std::vector<LPCWSTR> argv;
    for (const std::wstring& w : wide) argv.push_back(w.c_str());
    if (!::StartServiceW(h_.get(), static_cast<DWORD>(argv.size()),
                         argv.empty() ? nullptr : argv.data())) {
      return lastError();
    }
    return {};
  }

  Result<ServiceStatus> Query() override {
    SERVICE_STATUS_PROCESS p{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(h_.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&p),
                                sizeof p, &needed)) {
      return fail(lastError());
    }
    return ServiceStatus{.State = static_cast<ServiceState>(p.dwCurrentState),
                         .ControlsAccepted = p.dwControlsAccepted,
                         .Win32ExitCode = p.dwWin32ExitCode,
                         .ServiceSpecificExitCode = p.dwServiceSpecificExitCode,
                         .ProcessId = p.dwProcessId};
  }

  Error Control(std::uint32_t control) override {
    SERVICE_STATUS status{};
    if (!::ControlService(h_.get(), control, &status)) return lastError();
    return {};
  }

  Error Delete() override {
    if (!::DeleteService(h_.get())) return lastError();
    return {};
  }

  Result<ServiceDefinition> Definition() override {
    auto config = queryInto([&](LPBYTE b, DWORD size, DWORD* needed) {
      return ::QueryServiceConfigW(h_.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(b), size,
                                   needed);
    });
    if (!config) return fail(config.error());
    const auto* c = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(config->data());
    ServiceDefinition d{
        .Name = name_,
        .DisplayName = narrowOrEmpty(c->lpDisplayName),
        .CommandLine = narrowOrEmpty(c->lpBinaryPathName),
        .Type = static_cast<ServiceType>(c->dwServiceType),
        .StartType = static_cast<ServiceStartType>(c->dwStartType),
        .ErrorControl = static_cast<ServiceErrorControl>(c->dwErrorControl),
        .Account = narrowOrEmpty(c->lpServiceStartName),
        .LoadOrderGroup = narrowOrEmpty(c->lpLoadOrderGroup),
    };
    // A list of texts, each ended by a NUL, the whole ended by another.
    for (const wchar_t* dep = c->lpDependencies; dep && *dep; dep += wcslen(dep) + 1) {
      d.Dependencies.push_back(Narrow(dep));
    }

    auto description = queryInto([&](LPBYTE b, DWORD size, DWORD* needed) {
      return ::QueryServiceConfig2W(h_.get(), SERVICE_CONFIG_DESCRIPTION, b, size, needed);
    });
    if (!description) return fail(description.error());
    d.Description = narrowOrEmpty(
        reinterpret_cast<const SERVICE_DESCRIPTIONW*>(description->data())->lpDescription);

    SERVICE_DELAYED_AUTO_START_INFO delayed{};
    DWORD needed = 0;
    if (::QueryServiceConfig2W(h_.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO,
                               reinterpret_cast<LPBYTE>(&delayed), sizeof delayed, &needed)) {
      d.DelayedAutoStart = delayed.fDelayedAutostart != FALSE;
    } else if (const DWORD code = ::GetLastError(); code != ERROR_INVALID_LEVEL) {
      // A manager without the level (older systems) has no delayed start at all.
      return fail(SystemError(code));
    }
    return d;
  }

  Error SetRecovery(const RecoveryPolicy& policy) override {
    std::vector<SC_ACTION> actions;
    for (const RecoveryAction& a : policy.Actions) {
      actions.push_back({static_cast<SC_ACTION_TYPE>(a.Kind), static_cast<DWORD>(a.Delay.count())});
    }
    SERVICE_FAILURE_ACTIONSW fa{};
    fa.dwResetPeriod = static_cast<DWORD>(policy.ResetPeriod.count());
    fa.cActions = static_cast<DWORD>(actions.size());
    fa.lpsaActions = actions.empty() ? nullptr : actions.data();
    if (!::ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &fa)) {
      return lastError();
    }
    return {};
  }

  Result<RecoveryPolicy> Recovery() override {
    auto buf = queryInto([&](LPBYTE b, DWORD size, DWORD* needed) {
      return ::QueryServiceConfig2W(h_.get(), SERVICE_CONFIG_FAILURE_ACTIONS, b, size, needed);
    });
    if (!buf) return fail(buf.error());
    const auto* fa = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buf->data());
    RecoveryPolicy p{.ResetPeriod = std::chrono::seconds(fa->dwResetPeriod)};
    for (DWORD i = 0; fa->lpsaActions && i < fa->cActions; ++i) {
      p.Actions.push_back({static_cast<RecoveryKind>(fa->lpsaActions[i].Type),
                           std::chrono::milliseconds(fa->lpsaActions[i].Delay)});
    }
    return p;
  }

 private:
  UniqueService h_;
  std::string name_;  // as opened; the manager's configuration does not carry it
};

class Win32Manager final : public ServiceManager {
 public:
  explicit Win32Manager(UniqueService scm) : scm_(std::move(scm)) {}

  Result<ServicePtr> Open(std::string_view name, ServiceAccess access) override {
    auto wname = Widen(name);
    if (!wname) return fail(wname.error());
    const DWORD rights = access == ServiceAccess::Full
                             ? SERVICE_ALL_ACCESS
                             : SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG;
    UniqueService h(::OpenServiceW(scm_.get(), wname->c_str(), rights));
    if (!h) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_SERVICE_DOES_NOT_EXIST) return fail(ErrServiceNotExist());
      return fail(SystemError(code));
    }
    return std::make_unique<Win32Service>(std::move(h), std::string(name));
  }

  Result<ServicePtr> Create(const ServiceDefinition& d) override {
    auto name = Widen(d.Name);
    auto display = Widen(d.DisplayName);
    auto description = Widen(d.Description);
    auto commandLine = Widen(d.CommandLine);
    auto account = Widen(d.Account);
    auto group = Widen(d.LoadOrderGroup);
    for (const auto* w : {&name, &display, &description, &commandLine, &account, &group}) {
      if (!*w) return fail(w->error());
    }
    std::wstring dependencies;
    for (const std::string& dep : d.Dependencies) {
      auto w = Widen(dep);
      if (!w) return fail(w.error());
      dependencies.append(*w).push_back(L'\0');
    }
    dependencies.push_back(L'\0');

    UniqueService h(::CreateServiceW(
        scm_.get(), name->c_str(), display->c_str(), SERVICE_ALL_ACCESS, static_cast<DWORD>(d.Type),
        static_cast<DWORD>(d.StartType), static_cast<DWORD>(d.ErrorControl), commandLine->c_str(),
        group->empty() ? nullptr : group->c_str(), nullptr,
        d.Dependencies.empty() ? nullptr : dependencies.c_str(),
        account->empty() ? nullptr : account->c_str(), nullptr));
    if (!h) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_SERVICE_EXISTS || code == ERROR_SERVICE_MARKED_FOR_DELETE) {
        return fail(ErrServiceExists());
      }
      return fail(SystemError(code));
    }
    // The rest of the definition; a part that cannot be set takes the new service away again.
    auto undo = [&h](DWORD code) {
      ::DeleteService(h.get());
      return fail(SystemError(code));
    };
    if (!description->empty()) {
      SERVICE_DESCRIPTIONW desc{description->data()};
      if (!::ChangeServiceConfig2W(h.get(), SERVICE_CONFIG_DESCRIPTION, &desc)) {
        return undo(::GetLastError());
      }
    }
    if (d.DelayedAutoStart) {
      SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};
      if (!::ChangeServiceConfig2W(h.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed)) {
        return undo(::GetLastError());
      }
    }
    return std::make_unique<Win32Service>(std::move(h), d.Name);
  }

 private:
  UniqueService scm_;
};

}  // namespace

Result<ServiceManagerPtr> ConnectServiceManager(ServiceAccess access) {
  const DWORD rights = access == ServiceAccess::Full ? SC_MANAGER_ALL_ACCESS : SC_MANAGER_CONNECT;
  UniqueService scm(::OpenSCManagerW(nullptr, nullptr, rights));
  if (!scm) return fail(lastError());
  return std::make_unique<Win32Manager>(std::move(scm));
}

}  // namespace corvane::platform

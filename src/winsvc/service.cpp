#include "winsvc/service.h"

#include <thread>

#include "common/path_text.h"
#include "platform/cmdline.h"
#include "platform/listener_owner.h"
#include "platform/service_process.h"

namespace corvane::winsvc {

using platform::ServiceAccess;
using platform::ServiceState;

const Error& ErrAlreadyInstalled() {
  static const Error e = errText("servis zaten kurulu");
  return e;
}

const Error& ErrNotInstalled() {
  static const Error e = errText("servis kurulu değil");
  return e;
}

Result<std::filesystem::path> Scm::defaultExecutable() {
  const std::string path = platform::OwnExecutablePath();
  if (path.empty()) return fail(errText("çalışan programın yolu belirlenemedi"));
  return PathFromText(path);
}

platform::ServiceDefinition DefinitionFor(const std::filesystem::path& exe) {
  return {
      .Name = std::string(kServiceName),
      .DisplayName = std::string(kDisplayName),
      .Description = std::string(kDescription),
      .CommandLine = platform::BuildCommandLine(PathText(exe), {std::string(kServiceArg)}),
      .Type = platform::ServiceType::OwnProcess,
      .StartType = platform::ServiceStartType::Auto,
      .DelayedAutoStart = false,
      .ErrorControl = platform::ServiceErrorControl::Ignore,
  };
}

platform::RecoveryPolicy Recovery() {
  using platform::RecoveryKind;
  using std::chrono::seconds;
  return {.Actions = {{RecoveryKind::Restart, seconds(5)},
                      {RecoveryKind::Restart, seconds(5)},
                      {RecoveryKind::Restart, seconds(10)}},
          .ResetPeriod = seconds(86400)};
}

Error ServicesAvailable() {
#ifdef _WIN32
  return {};
#else
  return platform::ErrServicesUnsupported();
#endif
}

namespace {

// Opens the product's service; a missing one is ErrNotInstalled().
Result<platform::ServicePtr> openService(platform::ServiceManager& scm, ServiceAccess access) {
  auto service = scm.Open(kServiceName, access);
  if (!service && service.error().Is(platform::ErrServiceNotExist())) {
    return fail(ErrNotInstalled());
  }
  return service;
}

}  // namespace

Error Install(const Scm& scm) {
  auto exe = scm.executable();
  if (!exe) return exe.error();
  std::error_code ec;
  if (auto absolute = std::filesystem::absolute(*exe, ec); !ec) *exe = absolute;

  auto manager = scm.connect(ServiceAccess::Full);
  if (!manager) return manager.error();
  if (auto existing = (*manager)->Open(kServiceName, ServiceAccess::Query)) {
    return ErrAlreadyInstalled();
  }
  auto service = (*manager)->Create(DefinitionFor(*exe));
  if (!service) {
    if (service.error().Is(platform::ErrServiceExists())) return ErrAlreadyInstalled();
    return service.error();
  }
  // Without recovery actions the service still runs; it is only not restarted after a crash.
  (void)(*service)->SetRecovery(Recovery());
  return {};
}

Error Start(const Scm& scm) {
  auto manager = scm.connect(ServiceAccess::Full);
  if (!manager) return manager.error();
  auto service = openService(**manager, ServiceAccess::Full);
  if (!service) return service.error();
  return (*service)->Start({std::string(kServiceArg)});
}

Error Uninstall(const Scm& scm) {
  auto manager = scm.connect(ServiceAccess::Full);
  if (!manager) return manager.error();
  auto service = openService(**manager, ServiceAccess::Full);
  if (!service) return service.error();
  platform::Service& s = **service;

  // The manager refuses a stop while the service is still starting (it accepts no controls
  // then); without a second try the engine would come up and run on in a service marked for
  // deletion. A stop that was accepted is never sent twice: some managers end the process then.
  bool stopAccepted = !s.Control(platform::kControlStop);
  for (int i = 0; i < scm.polls; ++i) {
    auto status = s.Query();
    if (status && status->State == ServiceState::Stopped) break;
    if (status && !stopAccepted && status->State == ServiceState::Running &&
        (status->ControlsAccepted & platform::kAcceptStop)) {
      stopAccepted = !s.Control(platform::kControlStop);
    }
    std::this_thread::sleep_for(scm.pollInterval);
  }
  return s.Delete();
}

bool Running(const Scm& scm) {
  auto manager = scm.connect(ServiceAccess::Query);
  if (!manager) return false;
  auto service = (*manager)->Open(kServiceName, ServiceAccess::Query);
  if (!service) return false;
  auto status = (*service)->Query();
  return status && status->State == ServiceState::Running;
}

bool IsWindowsService() {
  auto started = platform::StartedByServiceManager();
  return started && *started;
}

}  // namespace corvane::winsvc

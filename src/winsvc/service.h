// The product's Windows service: its registration and removal for the "install-service" and
// "uninstall-service" commands, the running check for "status", and the service-mode entry. The
// service runs the engine under the local system account, starts with the machine and is
// restarted by the service control manager when its process fails.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "common/error.h"
#include "platform/service_manager.h"

namespace corvane::winsvc {

inline constexpr std::string_view kServiceName = "CorvaneService";
inline constexpr std::string_view kDisplayName = "Corvane — Yapay Zeka Güvenlik Geçidi";
inline constexpr std::string_view kDescription =
    "Yapay zeka servislerine gönderilen içerikleri KVKK/veri sızıntısı açısından denetler ve "
    "engeller.";
// The argument that makes the executable the service, on its command line and as start argument.
inline constexpr std::string_view kServiceArg = "service";

// "servis zaten kurulu", "servis kurulu değil": recognised with Error::Is().
const Error& ErrAlreadyInstalled();
const Error& ErrNotInstalled();

// What the operations talk to: the machine's service manager and executable in the product;
// tests hand in an in-memory manager, another executable path and a short poll.
struct Scm {
  std::function<Result<platform::ServiceManagerPtr>(platform::ServiceAccess)> connect =
      platform::ConnectServiceManager;
  std::function<Result<std::filesystem::path>()> executable = defaultExecutable;
  // Uninstall waits up to polls x pollInterval for the service to stop.
  int polls = 20;
  std::chrono::milliseconds pollInterval{300};

  static Result<std::filesystem::path> defaultExecutable();
};

// The service as Install registers it, for the executable at `exe` (absolute).
platform::ServiceDefinition DefinitionFor(const std::filesystem::path& exe);
// Restart after 5 s, 5 s, then 10 s; the failure count is cleared after a day without failure.
platform::RecoveryPolicy Recovery();

// None on Windows; elsewhere the error every service operation answers with.
Error ServicesAvailable();

// Registers the service for the running executable. Errors: the executable path cannot be
// determined, the manager cannot be reached, ErrAlreadyInstalled(), the creation fails. The
// recovery actions are set after the creation; a failure there is ignored.
Error Install(const Scm& scm = {});
// Starts the installed service with the start argument "service". ErrNotInstalled() when missing.
Error Start(const Scm& scm = {});
// Stops the service, waits for it to stop, and deletes it whether it stopped or not (a service
// marked for deletion goes once it stops). A stop refused while the service is still starting is
// sent again once it runs. ErrNotInstalled() when missing; otherwise the deletion's result.
Error Uninstall(const Scm& scm = {});
// True when the service exists and runs; every failure gives false. Needs no administrator.
bool Running(const Scm& scm = {});

// Whether the service control manager started this process; an error of the check counts as no.
bool IsWindowsService();

}  // namespace corvane::winsvc

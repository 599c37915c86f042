// The service control manager as the product's service needs it: create a service with its whole
// definition, open it, start it, query and stop it, delete it, and read the definition back.
// Windows gets the real manager; elsewhere connecting fails, since services exist only there;
// tests use the in-memory manager of memory_service_manager.h, which keeps the same rules.
//
// Contract shared by the implementations:
//   - Opening a missing service fails with ErrServiceNotExist(); creating one whose name is taken
//     (or still marked for deletion) fails with ErrServiceExists().
//   - Delete marks the service for deletion; the manager removes it once it has stopped and the
//     last handle to it is closed.
//   - A control the service does not accept in its current state fails; it is never queued.
//   - Every manager and service handle is closed when the object owning it is destroyed.
// Texts are UTF-8. Objects may be used from one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace corvane::platform {

// The Win32 values, so that they pass through unchanged.
enum class ServiceState : std::uint32_t {
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
  ContinuePending = 5,
  PausePending = 6,
  Paused = 7,
};

// Bits of ServiceStatus::ControlsAccepted.
inline constexpr std::uint32_t kAcceptStop = 0x1;
inline constexpr std::uint32_t kAcceptPauseContinue = 0x2;
inline constexpr std::uint32_t kAcceptShutdown = 0x4;

// Control codes (any other number, e.g. a user-defined 128..255, passes as it is).
inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlPause = 2;
inline constexpr std::uint32_t kControlContinue = 3;
inline constexpr std::uint32_t kControlInterrogate = 4;
inline constexpr std::uint32_t kControlShutdown = 5;

enum class ServiceType : std::uint32_t { OwnProcess = 0x10, SharedProcess = 0x20 };
enum class ServiceStartType : std::uint32_t { Auto = 2, Demand = 3, Disabled = 4 };
enum class ServiceErrorControl : std::uint32_t { Ignore = 0, Normal = 1, Severe = 2, Critical = 3 };

struct ServiceStatus {
  ServiceState State = ServiceState::Stopped;
  std::uint32_t ControlsAccepted = 0;
  std::uint32_t Win32ExitCode = 0;
  std::uint32_t ServiceSpecificExitCode = 0;
  std::uint32_t ProcessId = 0;  // 0 while no process runs the service
};

// What a service is. Every member has an initializer, so designated initializers may leave any
// of them out.
struct ServiceDefinition {
  std::string Name{};
  std::string DisplayName{};
  std::string Description{};
  // The whole command line the manager starts, program path quoted as Windows parses it.
  std::string CommandLine{};
  ServiceType Type = ServiceType::OwnProcess;
  ServiceStartType StartType = ServiceStartType::Auto;
  bool DelayedAutoStart = false;
  ServiceErrorControl ErrorControl = ServiceErrorControl::Normal;
  // Empty when creating: the local system account. Read back as the manager names it
  // ("LocalSystem").
  std::string Account{};
  std::vector<std::string> Dependencies{};
  std::string LoadOrderGroup{};

  friend bool operator==(const ServiceDefinition&, const ServiceDefinition&) = default;
};

enum class RecoveryKind : std::uint32_t { None = 0, Restart = 1, Reboot = 2, RunCommand = 3 };

struct RecoveryAction {
  RecoveryKind Kind = RecoveryKind::None;
  std::chrono::milliseconds Delay{0};
  friend bool operator==(const RecoveryAction&, const RecoveryAction&) = default;
};

// What the manager does when the service's process ends without reporting "stopped": the n-th
// failure takes the n-th action, later ones the last; the count is cleared after ResetPeriod
// without failure.
struct RecoveryPolicy {
  std::vector<RecoveryAction> Actions{};
  std::chrono::seconds ResetPeriod{0};
  friend bool operator==(const RecoveryPolicy&, const RecoveryPolicy&) = default;
};

// What a connection or a service handle is opened for: Query reads status and configuration and
// is open to every user; Full also creates, starts, stops, changes and deletes, and needs
// administrator rights.
enum class ServiceAccess { Query, Full };

// "servis yok" / "servis zaten var": recognised with Error::Is().
const Error& ErrServiceNotExist();
const Error& ErrServiceExists();
// "windows servisleri yalnızca windows'ta var": what every operation answers elsewhere.
const Error& ErrServicesUnsupported();

// An open service; its handle closes when the object goes.
class Service {
 public:
  virtual ~Service() = default;

  // Starts the service with these start arguments (the manager adds the service name first).
  virtual Error Start(const std::vector<std::string>& args) = 0;
  virtual Result<ServiceStatus> Query() = 0;
  // Sends a control code; fails when the service does not accept it now.
  virtual Error Control(std::uint32_t control) = 0;
  virtual Error Delete() = 0;

  virtual Result<ServiceDefinition> Definition() = 0;
  virtual Error SetRecovery(const RecoveryPolicy& policy) = 0;
  virtual Result<RecoveryPolicy> Recovery() = 0;
};

using ServicePtr = std::unique_ptr<Service>;

// A connection to a service control manager.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  virtual Result<ServicePtr> Open(std::string_view name,
                                  ServiceAccess access = ServiceAccess::Full) = 0;
  // Creates the service with the definition's configuration and description. A description that
  // cannot be set deletes the new service again, so nothing half-made stays registered.
  virtual Result<ServicePtr> Create(const ServiceDefinition& definition) = 0;
};

using ServiceManagerPtr = std::unique_ptr<ServiceManager>;

// Connects to the local machine's manager (Windows); ErrServicesUnsupported() elsewhere. A Query
// connection may open services but not create them.
Result<ServiceManagerPtr> ConnectServiceManager(ServiceAccess access = ServiceAccess::Full);

}  // namespace corvane::platform

// The service's own side of the service control manager: running the process as a service (the
// dispatcher, which hands control requests to the service's body and takes its status reports)
// and telling whether the manager started this process at all.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/service_manager.h"

namespace corvane::platform {

struct ServiceRequest {
  std::uint32_t Control = 0;    // kControlStop, kControlInterrogate, ... or any other code
  std::uint32_t EventType = 0;  // for the controls that carry one
};

// Control requests on their way from the manager to the service's body, taken one at a time.
// Safe to use from any number of threads.
class ServiceRequests {
 public:
  void Push(ServiceRequest request);
  // Blocks until a request arrives; nullopt once the queue is closed and empty.
  std::optional<ServiceRequest> Next();
  // No more requests will come.
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ServiceRequest> queue_;
  bool closed_ = false;
};

// How the body ends: a service-specific code, or a Win32 one.
struct ServiceExit {
  bool ServiceSpecific = false;
  std::uint32_t Code = 0;
  friend bool operator==(const ServiceExit&, const ServiceExit&) = default;
};

using StatusReporter = std::function<void(const ServiceStatus&)>;
// The service's body: start arguments (the service name first), the control requests, and where
// its status goes. It returns when the service ends.
using ServiceBody = std::function<ServiceExit(
    const std::vector<std::string>& args, ServiceRequests& requests, const StatusReporter& report)>;

// Connects the process to the manager as the service `name` and runs `body` on a thread of its
// own; returns once the service has stopped. When the body returns without having reported the
// stopped state, the stopped state is reported with its exit code. Fails at once when the manager
// did not start this process (or, elsewhere than on Windows, with ErrServicesUnsupported()).
Error RunServiceDispatcher(std::string_view name, ServiceBody body);

// Whether the service control manager started this process: its parent is the system's own
// services.exe, which starts nothing but services. Always false elsewhere than on Windows.
Result<bool> StartedByServiceManager();

}  // namespace corvane::platform

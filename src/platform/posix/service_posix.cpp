// Services exist only on Windows: here the manager cannot be reached, no process is one of its
// services, and the dispatcher refuses to run, each with the same clear error.
#include "platform/service_manager.h"
#include "platform/service_process.h"

namespace corvane::platform {

Result<ServiceManagerPtr> ConnectServiceManager(ServiceAccess) {
  return fail(ErrServicesUnsupported());
}

Error RunServiceDispatcher(std::string_view, ServiceBody) {
  return ErrServicesUnsupported();
}

Result<bool> StartedByServiceManager() {
  return false;
}

}  // namespace corvane::platform

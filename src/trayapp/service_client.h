// What the tray asks of the service, as an interface: the control API client stands behind it in
// the product, a scripted service in the tray's tests (sessions that expire, a service that
// restarts or is gone), so that every flow can be driven without waiting for real time to pass.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "control/client.h"
#include "control/records.h"
#include "store/state.h"

namespace corvane::trayapp {

class ServiceClient {
 public:
  virtual ~ServiceClient() = default;
  virtual Result<control::StatusResponse> Status() = 0;
  // Whether it was a super-user login; on success the client keeps the session token.
  virtual Result<bool> Login(std::string_view password) = 0;
  virtual Error StartProtection() = 0;
  virtual Error StopProtection() = 0;
  virtual Error ApplySettings(const store::Settings& settings) = 0;
  virtual Result<control::EventsResponse> Events(std::int64_t after) = 0;
  virtual Result<std::string> RecoveryChallenge() = 0;
  virtual Error Recover(std::string_view response, std::string_view newPassword) = 0;
  virtual bool Authenticated() const = 0;
};

// Makes a fresh client without a session (at start and on logout).
using ClientFactory = std::function<std::shared_ptr<ServiceClient>()>;

// The control API client behind the interface.
std::shared_ptr<ServiceClient> AdaptControlClient(std::unique_ptr<control::Client> client);

// Fresh control API clients with the given options.
ClientFactory ControlClientFactory(control::ClientOptions options = {});

}  // namespace corvane::trayapp

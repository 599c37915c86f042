// The control API's client, as the tray uses it: every call is one request to
// http://127.0.0.1:8879 within 10 seconds, directly (never through a proxy), without retries. After
// a successful Login the client keeps the session token and sends it with every request that
// changes something. A lock guards the token, so one client may be shared between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/mutex.h"
#include "control/records.h"
#include "store/state.h"

namespace corvane::net {
class Client;
}

namespace corvane::control {

// A password-bearing request is sent only when this accepts the listener on the port.
using ServerCheck = std::function<Error(std::uint16_t port)>;

// On Windows: the program listening on the port must be this very executable (the service and the
// console mode are the product's one executable), or, when its path cannot be read, the running
// service's process. Elsewhere every listener is accepted.
Error CheckServerIdentity(std::uint16_t port);

struct ClientOptions {
  std::uint16_t port = 8879;
  std::chrono::milliseconds limit{10000};
  ServerCheck checkServer = CheckServerIdentity;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Result<StatusResponse> Status();
  // Whether it was a super-user login; on success the token is kept.
  Result<bool> Login(std::string_view password);
  Error StartProtection();
  Error StopProtection();
  Error ApplySettings(const store::Settings& settings);
  // The events after `after` (an empty list when the reply has none) and the newest number.
  Result<EventsResponse> Events(std::int64_t after);
  Result<std::string> RecoveryChallenge();
  Error Recover(std::string_view response, std::string_view newPassword);
  bool Authenticated() const;
  // True when the service answers its status route.
  bool Ping();

  const std::string& base() const { return base_; }

 private:
  // POST base+path with a JSON body; the reply body, or the transport error, or the 401 error.
  Result<std::string> post(std::string_view path, std::string body);
  Result<std::string> get(std::string_view pathAndQuery);
  Error action(std::string_view action);
  std::string token() const;

  ClientOptions options_;
  std::string base_;
  std::unique_ptr<net::Client> http_;
  mutable Mutex tokenMu_;
  std::string token_ CORVANE_GUARDED_BY(tokenMu_);
};

}  // namespace corvane::control

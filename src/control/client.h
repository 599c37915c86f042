// The control API's client, as the tray uses it: every call is one request to
// http://127.0.0.1:8879 within 10 seconds, directly (never through a proxy), without retries. After
// a successful Login the client keeps the session token and sends it with every request that
// changes something. A lock guards the token, so one client may be shared between threads.
// Every connection it makes is checked before a byte goes out on it (service_listener.h): a
// listener that is not the running service gets no request at all, a status query included.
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
#include "control/service_listener.h"
#include "platform/tcp_table.h"
#include "store/state.h"

namespace corvane::net {
class Client;
}

namespace corvane::control {

// Decides, for each connection the client has just made (its own endpoints), whether anything may
// be sent on it; an error refuses it and ends the call with that error.
using ServerCheck = std::function<Error(const platform::TcpConnection& ours)>;

struct ClientOptions {
  std::uint16_t port = 8879;
  std::chrono::milliseconds limit{10000};
  ServerCheck checkServer = CheckServiceListener;  // null: every listener passes (tests)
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

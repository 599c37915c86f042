// The control API's routes as plain functions of a request: what each path answers, which need a
// session, and which answers come after a pause. The HTTP server around them (server.h) owns the
// sockets, the threads and the waiting; here nothing waits and nothing is asynchronous, so every
// rule can be tested without a socket.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/mutex.h"
#include "control/handler.h"
#include "control/sessions.h"
#include "store/store.h"

namespace corvane::platform {
class Registry;
}

namespace corvane::control {

struct RouteRequest {
  std::string_view method;
  std::string_view target;  // as sent: path and query
  std::string_view token;   // the "X-Auth-Token" header, empty when absent
  std::string_view body;    // empty when it was too large to read (it then does not decode)
};

struct RouteReply {
  int status = 200;
  std::string contentType;
  std::string body;
  // How long the server waits before sending: the pause after a failed login or recovery check.
  std::chrono::milliseconds pause{0};
};

inline constexpr std::string_view kJSONType = "application/json; charset=utf-8";
inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";
inline constexpr std::chrono::milliseconds kFailurePause{1000};
inline constexpr std::string_view kInternalErrorText = "istek işlenemedi: iç hata";

// The answer when handling a request failed inside (a route threw): 500 with the usual error
// record. The fault's own text stays in the log; a caller learns nothing of the inside.
RouteReply InternalErrorReply();

// What a login and a recovery check read besides the bound operations.
struct Credentials {
  std::function<store::LoadResult()> loadState;  // the state file, read on every login
  platform::Registry* registry = nullptr;        // the super-user and recovery verifiers
};

class Routes {
 public:
  Routes(Handler handler, Credentials credentials, Sessions::NowFn now = Sessions::Clock::now);

  // The answer to one request. Runs bound operations and, for logins and recovery checks,
  // password derivations: call it where blocking is allowed.
  RouteReply Handle(const RouteRequest& request);

  // True for the requests whose handling derives passwords (about 90 ms of CPU each), which the
  // server runs apart from the others so that they cannot hold up a status query.
  static bool DerivesPasswords(std::string_view method, std::string_view target);

 private:
  RouteReply status();
  RouteReply auth(std::string_view body);
  RouteReply protection(std::string_view body);
  RouteReply settings(std::string_view body);
  RouteReply events(std::string_view target);
  RouteReply recovery(std::string_view method, std::string_view body);

  Handler handler_;
  Credentials credentials_;
  Sessions sessions_;
  // Held from a recovery check to the reset it allows, so that two requests racing with one
  // response code cannot both pass before the reset renews the challenge.
  Mutex recoveryMu_;
};

}  // namespace corvane::control

// The control API's routes as plain functions of a request: what each path answers, which need a
// session, and which password checks the throttle lets through (login_throttle.h). The HTTP server
// around them (server.h) owns the sockets and the threads; here nothing waits and nothing is
// asynchronous, so every rule can be tested without a socket.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "common/mutex.h"
#include "control/handler.h"
#include "control/login_throttle.h"
#include "control/sessions.h"
#include "control/wire.h"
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
  // The calling user (platform/caller_identity.h); empty when unknown. Password checks are
  // throttled per caller, and all unknown callers share one throttle; block events are shown to
  // their own user only.
  std::string_view caller{};
};

struct RouteReply {
  int status = 200;
  std::string contentType;
  std::string body;
  // Sent as "Retry-After" when not zero: how long a throttled caller is to wait.
  std::chrono::seconds retryAfter{0};
};

inline constexpr std::string_view kJSONType = "application/json; charset=utf-8";
inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";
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
  // `now` is the clock of the sessions and of the throttle.
  Routes(Handler handler, Credentials credentials, Sessions::NowFn now = Sessions::Clock::now);

  // A login or recovery check that the throttle let through, holding the caller's turn.
  struct PendingCheck {
    std::variant<AuthRequest, RecoveryRequest> request;
    LoginThrottle::Turn turn;
  };

  // The first step of a request, which never derives a password: every route but the password
  // checks is answered here, and so is a check refused before any derivation (a body without a
  // password, a caller the throttle holds back). Otherwise the check to run with Complete().
  std::variant<RouteReply, PendingCheck> Begin(const RouteRequest& request);
  // Runs an admitted check (password derivations, ~90 ms of CPU each): call it where blocking is
  // allowed.
  RouteReply Complete(PendingCheck check);
  // Both steps in one. Runs bound operations: call it where blocking is allowed.
  RouteReply Handle(const RouteRequest& request);

  // True for the requests whose handling derives passwords (about 90 ms of CPU each), which the
  // server runs apart from the others so that they cannot hold up a status query.
  static bool DerivesPasswords(std::string_view method, std::string_view target);
  // True for the requests whose answer depends on who calls (RouteRequest::caller): the block
  // events, which each user sees only of their own.
  static bool ScopedByCaller(std::string_view target);

 private:
  RouteReply status();
  RouteReply protection(std::string_view body);
  RouteReply settings(std::string_view body);
  RouteReply events(const RouteRequest& request);
  RouteReply login(const AuthRequest& request, LoginThrottle::Turn& turn);
  RouteReply recover(const RecoveryRequest& request, LoginThrottle::Turn& turn);

  Handler handler_;
  Credentials credentials_;
  Sessions sessions_;
  LoginThrottle throttle_;
  // Held from a recovery check to the reset it allows, so that two requests racing with one
  // response code cannot both pass before the reset renews the challenge.
  Mutex recoveryMu_;
};

}  // namespace corvane::control

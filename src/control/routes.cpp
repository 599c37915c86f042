#include "control/routes.h"

#include <optional>

#include <fmt/format.h>

#include "common/http_serving.h"
#include "control/wire.h"
#include "secure/password.h"
#include "secure/recovery.h"

namespace corvane::control {
namespace {

RouteReply json(std::string body) {
  return {.status = 200, .contentType = std::string(kJSONType), .body = std::move(body)};
}

RouteReply refusal(std::string error) {
  AuthResponse r;
  r.error = std::move(error);
  return json(EncodeAuthResponse(r));
}

// A check the throttle holds back: 429 with the route's own reply shape (a login's reply, or a
// result object) and the wait in Retry-After and in the message.
RouteReply throttled(bool login, std::chrono::seconds wait) {
  const std::string message =
      fmt::format("çok fazla deneme — {} saniye sonra yeniden deneyin", wait.count());
  RouteReply reply = login ? refusal(message) : json(EncodeResult(errText(message)));
  reply.status = 429;
  reply.retryAfter = wait;
  return reply;
}

RouteReply notFound() {
  return {.status = 404, .contentType = std::string(kTextType), .body = "404 page not found\n"};
}

RouteReply unauthorized() {
  return {
      .status = 401, .contentType = std::string(kTextType), .body = std::string(kUnauthorizedBody)};
}

}  // namespace

RouteReply InternalErrorReply() {
  return {.status = 500,
          .contentType = std::string(kJSONType),
          .body = EncodeError(kInternalErrorText)};
}

Routes::Routes(Handler handler, Credentials credentials, Sessions::NowFn now)
    : handler_(std::move(handler)),
      credentials_(std::move(credentials)),
      sessions_(now),
      throttle_(std::move(now)) {}

bool Routes::DerivesPasswords(std::string_view method, std::string_view target) {
  const std::optional<std::string> path = TargetPath(target);
  if (!path) return false;
  return *path == "/auth" || (*path == "/recovery" && method != "GET");
}

std::variant<RouteReply, Routes::PendingCheck> Routes::Begin(const RouteRequest& r) {
  const std::optional<std::string> path = TargetPath(r.target);
  if (!path) return notFound();
  if (*path == "/status") return status();
  if (*path == "/events") return events(r);
  if (*path == "/auth") {
    std::optional<AuthRequest> req = DecodeAuthRequest(r.body);
    if (!req || req->password.empty()) return refusal("şifre gerekli");
    auto turn = throttle_.Admit(r.caller);
    if (!turn) return throttled(true, turn.error().wait);
    return PendingCheck{.request = std::move(*req), .turn = std::move(*turn)};
  }
  if (*path == "/recovery") {
    if (r.method == "GET") return json(EncodeChallenge(handler_.RecoveryChallenge()));
    std::optional<RecoveryRequest> req = DecodeRecoveryRequest(r.body);
    if (!req || req->new_password.empty()) return json(EncodeResult(errText("eksik bilgi")));
    auto turn = throttle_.Admit(r.caller);
    if (!turn) return throttled(false, turn.error().wait);
    return PendingCheck{.request = std::move(*req), .turn = std::move(*turn)};
  }
  if (*path == "/protection" || *path == "/settings") {
    if (!sessions_.Valid(r.token)) return unauthorized();
    return *path == "/protection" ? protection(r.body) : settings(r.body);
  }
  return notFound();
}

RouteReply Routes::Complete(PendingCheck check) {
  if (const auto* req = std::get_if<AuthRequest>(&check.request)) return login(*req, check.turn);
  return recover(std::get<RecoveryRequest>(check.request), check.turn);
}

RouteReply Routes::Handle(const RouteRequest& r) {
  std::variant<RouteReply, PendingCheck> begun = Begin(r);
  if (auto* reply = std::get_if<RouteReply>(&begun)) return std::move(*reply);
  return Complete(std::move(std::get<PendingCheck>(begun)));
}

RouteReply Routes::status() {
  return json(EncodeStatus(handler_.Status()));
}

RouteReply Routes::login(const AuthRequest& req, LoginThrottle::Turn& turn) {
  // Read on every attempt: a password reset by another process counts at once. Without a state
  // nothing was checked, and the attempt counts neither way.
  const store::LoadResult loaded = credentials_.loadState();
  if (!loaded.Record) return refusal("kurulum durumu okunamadı");
  bool super = false;
  bool ok = false;
  if (credentials_.registry && secure::VerifySuper(*credentials_.registry, req.password)) {
    super = ok = true;
  } else {
    ok = secure::VerifyPassword(req.password, loaded.Record->AdminHash, loaded.Record->AdminSalt);
  }
  if (!ok) {
    turn.Failed();
    return refusal("şifre hatalı");
  }
  turn.Succeeded();
  AuthResponse granted;
  granted.token = sessions_.Create();
  granted.super = super;
  return json(EncodeAuthResponse(granted));
}

RouteReply Routes::protection(std::string_view body) {
  const std::string action = DecodeProtectionRequest(body).value_or(ProtectionRequest{}).action;
  if (action == "stop") return json(EncodeResult(handler_.StopProtection()));
  if (action == "start") return json(EncodeResult(handler_.StartProtection()));
  return json(EncodeResult(errText("geçersiz işlem")));
}

RouteReply Routes::settings(std::string_view body) {
  const std::optional<store::Settings> s = DecodeSettings(body);
  if (!s) return json(EncodeResult(errText("ayar verisi hatalı")));
  return json(EncodeResult(handler_.ApplySettings(*s)));
}

RouteReply Routes::events(const RouteRequest& r) {
  // No session is needed, as before; a session widens the view to every user's blocks.
  const EventsViewer viewer{.everyone = sessions_.Valid(r.token), .user = std::string(r.caller)};
  return json(EncodeEvents(handler_.Events(AfterParameter(r.target), viewer)));
}

bool Routes::ScopedByCaller(std::string_view target) {
  const std::optional<std::string> path = TargetPath(target);
  return path && *path == "/events";
}

RouteReply Routes::recover(const RecoveryRequest& req, LoginThrottle::Turn& turn) {
  MutexLock lock(recoveryMu_);
  const std::string challenge = handler_.RecoveryChallenge();
  const bool valid = credentials_.registry &&
                     secure::VerifyRecovery(*credentials_.registry, challenge, req.response);
  if (!valid) {
    lock.unlock();
    turn.Failed();
    return json(EncodeResult(errText("kurtarma yanıt kodu geçersiz")));
  }
  turn.Succeeded();
  return json(EncodeResult(handler_.ResetAdminPassword(req.new_password)));
}

}  // namespace corvane::control

#include "control/routes.h"

#include <optional>

#include "common/http_serving.h"
#include "control/wire.h"
#include "secure/password.h"
#include "secure/recovery.h"

namespace corvane::control {
namespace {

RouteReply json(std::string body, std::chrono::milliseconds pause = {}) {
  return {.status = 200,
          .contentType = std::string(kJSONType),
          .body = std::move(body),
          .pause = pause};
}

RouteReply refusal(std::string error, std::chrono::milliseconds pause = {}) {
  AuthResponse r;
  r.error = std::move(error);
  return json(EncodeAuthResponse(r), pause);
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
      sessions_(std::move(now)) {}

bool Routes::DerivesPasswords(std::string_view method, std::string_view target) {
  const std::optional<std::string> path = TargetPath(target);
  if (!path) return false;
  return *path == "/auth" || (*path == "/recovery" && method != "GET");
}

RouteReply Routes::Handle(const RouteRequest& r) {
  const std::optional<std::string> path = TargetPath(r.target);
  if (!path) return notFound();
  if (*path == "/status") return status();
  if (*path == "/auth") return auth(r.body);
  if (*path == "/events") return events(r.target);
  if (*path == "/recovery") return recovery(r.method, r.body);
  if (*path == "/protection" || *path == "/settings") {
    if (!sessions_.Valid(r.token)) return unauthorized();
    return *path == "/protection" ? protection(r.body) : settings(r.body);
  }
  return notFound();
}

RouteReply Routes::status() {
  return json(EncodeStatus(handler_.Status()));
}

RouteReply Routes::auth(std::string_view body) {
  const std::optional<AuthRequest> req = DecodeAuthRequest(body);
  if (!req || req->password.empty()) return refusal("şifre gerekli");
  // Read on every attempt: a password reset by another process counts at once. A record whose
  // signature fails still holds the administrator's verifier.
  const store::LoadResult loaded = credentials_.loadState();
  if (!loaded.Record) return refusal("kurulum durumu okunamadı");
  bool super = false;
  bool ok = false;
  if (credentials_.registry && secure::VerifySuper(*credentials_.registry, req->password)) {
    super = ok = true;
  } else {
    ok = secure::VerifyPassword(req->password, loaded.Record->AdminHash, loaded.Record->AdminSalt);
  }
  if (!ok) return refusal("şifre hatalı", kFailurePause);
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

RouteReply Routes::events(std::string_view target) {
  return json(EncodeEvents(handler_.Events(AfterParameter(target))));
}

RouteReply Routes::recovery(std::string_view method, std::string_view body) {
  if (method == "GET") return json(EncodeChallenge(handler_.RecoveryChallenge()));
  const std::optional<RecoveryRequest> req = DecodeRecoveryRequest(body);
  if (!req || req->new_password.empty()) return json(EncodeResult(errText("eksik bilgi")));
  MutexLock lock(recoveryMu_);
  const std::string challenge = handler_.RecoveryChallenge();
  const bool valid = credentials_.registry &&
                     secure::VerifyRecovery(*credentials_.registry, challenge, req->response);
  if (!valid) {
    lock.unlock();
    return json(EncodeResult(errText("kurtarma yanıt kodu geçersiz")), kFailurePause);
  }
  return json(EncodeResult(handler_.ResetAdminPassword(req->new_password)));
}

}  // namespace corvane::control

#include "control/client.h"

#include <fmt/format.h>

#include "control/wire.h"
#include "net/http_client.h"

namespace corvane::control {
namespace {

net::ClientOptions transportOptions(const ServerCheck& check) {
  net::ClientOptions options;
  if (!check) return options;
  options.checkConnection = [check](std::uintptr_t socket) -> Error {
    Result<platform::TcpConnection> ends = platform::SocketEnds(socket);
    if (!ends) return ends.error();
    return check(*ends);
  };
  return options;
}

}  // namespace

Client::Client(ClientOptions options)
    : options_(std::move(options)),
      base_(fmt::format("http://127.0.0.1:{}", options_.port)),
      http_(std::make_unique<net::Client>(transportOptions(options_.checkServer))) {}

Client::~Client() = default;

std::string Client::token() const {
  MutexLock lock(tokenMu_);
  return token_;
}

bool Client::Authenticated() const {
  return !token().empty();
}

Result<std::string> Client::get(std::string_view pathAndQuery) {
  auto res = http_->Do({.method = "GET", .url = base_ + std::string(pathAndQuery)}, options_.limit);
  if (!res) return fail(res.error());
  return std::move(res->body);
}

Result<std::string> Client::post(std::string_view path, std::string body) {
  net::Request req{.method = "POST", .url = base_ + std::string(path), .body = std::move(body)};
  req.headers.Add("Content-Type", "application/json");
  if (const std::string t = token(); !t.empty()) req.headers.Add("X-Auth-Token", t);
  auto res = http_->Do(req, options_.limit);
  if (!res) return fail(res.error());
  if (res->status == 401) return fail(errText("yetkisiz — önce giriş yapın"));
  return std::move(res->body);
}

Result<StatusResponse> Client::Status() {
  auto body = get("/status");
  if (!body) return fail(body.error());
  return DecodeStatus(*body);
}

bool Client::Ping() {
  return Status().has_value();
}

Result<bool> Client::Login(std::string_view password) {
  auto body = post("/auth", EncodeAuthRequest({.password = std::string(password)}));
  if (!body) return fail(body.error());
  AuthResponse reply;
  if (!body->empty()) {
    auto decoded = DecodeAuthResponse(*body);
    if (!decoded) return fail(decoded.error());
    reply = std::move(*decoded);
  }
  if (!reply.error.empty()) return fail(errText(reply.error));
  {
    MutexLock lock(tokenMu_);
    token_ = reply.token;
  }
  return reply.super;
}

Error Client::action(std::string_view action) {
  auto body = post("/protection", EncodeProtectionRequest({.action = std::string(action)}));
  if (!body) return body.error();
  return body->empty() ? Error() : DecodeResult(*body);
}

Error Client::StartProtection() {
  return action("start");
}

Error Client::StopProtection() {
  return action("stop");
}

Error Client::ApplySettings(const store::Settings& settings) {
  auto body = post("/settings", EncodeSettings(settings));
  if (!body) return body.error();
  return body->empty() ? Error() : DecodeResult(*body);
}

Result<EventsResponse> Client::Events(std::int64_t after) {
  auto body = get(fmt::format("/events?after={}", after));
  if (!body) return fail(body.error());
  return DecodeEvents(*body);
}

Result<std::string> Client::RecoveryChallenge() {
  auto body = get("/recovery");
  if (!body) return fail(body.error());
  return DecodeChallenge(*body);
}

Error Client::Recover(std::string_view response, std::string_view newPassword) {
  auto body = post("/recovery", EncodeRecoveryRequest({.response = std::string(response),
                                                       .new_password = std::string(newPassword)}));
  if (!body) return body.error();
  return body->empty() ? Error() : DecodeResult(*body);
}

}  // namespace corvane::control

// The control API's bodies as JSON text, both ways. Writing follows Go's encoder (members in the
// records' order, "<", ">" and "&" escaped, a line feed after the value), since the clients were
// written against it. Reading follows Go's decoder: the first JSON value of a body counts and
// whatever follows it is ignored, member names match without regard to ASCII case, unknown
// members are ignored, null leaves the zero value, and a member of the wrong JSON type (a text for
// a boolean, a fraction or an out-of-range number for an integer) makes the body undecodable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "control/records.h"
#include "store/state.h"

namespace corvane::control {

struct AuthRequest {
  std::string password;
};

struct AuthResponse {
  std::string token;  // each member is left out when empty or false
  std::string error;
  bool super = false;

  friend bool operator==(const AuthResponse&, const AuthResponse&) = default;
};

struct ProtectionRequest {
  std::string action;  // "start" or "stop"
};

struct RecoveryRequest {
  std::string response;
  std::string new_password;
};

// The 401 answer of every route that needs a session, byte for byte.
inline constexpr std::string_view kUnauthorizedBody = "{\"error\":\"yetkisiz\"}\n";

// Server replies, each ending in a line feed.
std::string EncodeStatus(const StatusResponse& status);
std::string EncodeEvents(const EventsResponse& events);
std::string EncodeAuthResponse(const AuthResponse& reply);
// {"ok":true}, or {"error":"<message>","ok":false}.
std::string EncodeResult(const Error& err);
std::string EncodeChallenge(std::string_view challenge);
// A refusal that is no route's answer: {"error":"<message>"}.
std::string EncodeError(std::string_view message);

// Client requests (no line feed needed; the server reads one value).
std::string EncodeAuthRequest(const AuthRequest& request);
std::string EncodeProtectionRequest(const ProtectionRequest& request);
std::string EncodeSettings(const store::Settings& settings);
std::string EncodeRecoveryRequest(const RecoveryRequest& request);

// Server-side reading of request bodies; nullopt when the body does not decode.
std::optional<AuthRequest> DecodeAuthRequest(std::string_view body);
std::optional<ProtectionRequest> DecodeProtectionRequest(std::string_view body);
std::optional<store::Settings> DecodeSettings(std::string_view body);
std::optional<RecoveryRequest> DecodeRecoveryRequest(std::string_view body);

// Client-side reading of replies; the error reads "yanıt çözülemedi: ..." with the reason.
Result<StatusResponse> DecodeStatus(std::string_view body);
Result<EventsResponse> DecodeEvents(std::string_view body);
Result<AuthResponse> DecodeAuthResponse(std::string_view body);
// A result object: an error only when `ok` is not true and `error` is a non-empty text; a body
// that does not decode as an object of such members is the decoder's error.
Error DecodeResult(std::string_view body);
// The `challenge` member of a JSON object of texts; empty when missing or undecodable.
std::string DecodeChallenge(std::string_view body);

// The query parameter "after" of a request target as Go's strconv.ParseInt reads it in base 10:
// missing or not a decimal integer is 0, beyond the 64-bit range the nearest limit.
std::int64_t AfterParameter(std::string_view target);

}  // namespace corvane::control

// The management console's client: one heartbeat a minute over HTTPS, carrying the protection
// switch, the product version, the machine and user names and the block events gathered since
// the last delivery; the reply carries the protection state the console wants for this machine.
//
// Every call is bounded (20 s overall, reply body included; 10 s for the TLS handshake), goes
// directly to the console (never through a proxy) and reads at most 2 MiB of a reply. One Client
// may be used from several threads, though the engine makes one heartbeat at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/event.h"
#include "common/error.h"
#include "net/tls_trust.h"

namespace corvane::net {
class Client;
}

namespace corvane::cloud {

inline constexpr size_t kMaxReplyBytes = size_t{2} << 20;

// The console no longer knows this device ("invalid_token"). Recognised by identity (Error::Is).
// Its text: "cihaz kaydı geçersiz (panelden kaldırılmış olabilir)".
const Error& ErrDeviceToken();

// Only an HTTPS endpoint whose path ends in "/api/v1" is taken as the console's base, so that a
// device token is never sent in the clear or to some other path.
Error CheckBaseURL(std::string_view base);

struct HeartbeatResponse {
  bool Protection = false;  // the protection state the console wants for this machine
};

struct ClientOptions {
  net::TlsTrust trust{};  // the machine's roots; tests trust their own CA
  std::chrono::milliseconds limit{20000};
  std::chrono::milliseconds handshakeLimit{10000};
};

class Client {
 public:
  // base: the console's HTTPS base URL ending in "/api/v1"; request paths are appended to it.
  explicit Client(std::string base, ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // POST base+"/heartbeat" with a bearer token. Errors: "panele bağlanılamadı: <cause>",
  // "panel yanıtı okunamadı: <cause>", ErrDeviceToken(), the console's own `message`, or
  // "panel hatası (HTTP <status>)". Raising `stop` ends the call at once (a connection error), so
  // that the engine's stop never waits on a slow console.
  Result<HeartbeatResponse> Heartbeat(std::string_view deviceToken, bool protection,
                                      std::string_view version, std::string_view hostname,
                                      std::string_view username, const std::vector<Event>& events,
                                      std::stop_token stop = {});

  const std::string& base() const { return base_; }

 private:
  // Reads the body of a status-200 reply; its error makes the call's "panel yanıtı okunamadı".
  using ReplyReader = std::function<Error(std::string_view body)>;
  // One call: POST base+path with the JSON body, the bearer token when there is one, and the
  // reply read by `reply` (none: the body is not looked at). Returns the errors listed above.
  Error post(std::string_view path, std::string_view token, std::string body,
             const ReplyReader& reply, std::stop_token stop);

  std::string base_;
  ClientOptions options_;
  std::unique_ptr<net::Client> http_;
};

}  // namespace corvane::cloud

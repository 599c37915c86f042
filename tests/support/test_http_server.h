// A real HTTP/1.1 server on 127.0.0.1 (port 0), plain or TLS, for tests of clients: a handler
// decides each reply, optionally after a delay, as raw bytes or by closing the connection, and
// the server records what it received. It runs on its own thread until destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/http_headers.h"

namespace corvane::testsupport {

struct ReceivedRequest {
  std::string method{};
  std::string target{};
  Headers headers{};  // in the order received
  std::string body{};
  size_t connection = 0;  // 1-based number of the connection it came on

  // The first value of the named header (case-insensitive), or empty.
  std::string Header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  Headers headers{};
  std::string body{};
  std::chrono::milliseconds delay{0};  // waited (without blocking other connections) first
  bool keepAlive = true;               // false: "Connection: close" and the connection closes
  bool closeSilently = false;          // announce keep-alive, then close anyway
  // Bytes written instead of a formed response; the connection is then held open for `hold`
  // and closed. An empty raw reply closes the connection without answering.
  std::optional<std::string> raw{};
  std::chrono::milliseconds hold{0};
  // A hostile server: after `raw`, this piece is written again and again until the client goes
  // away or `hold` has passed (for example "1;" as the chunk-size line, then endless "x").
  std::string endless{};
};

using Handler = std::function<Reply(const ReceivedRequest&)>;

struct TlsIdentity {
  std::string certChainPem{};  // leaf first
  std::string keyPem{};
};

class TestHttpServer {
 public:
  explicit TestHttpServer(Handler handler, std::optional<TlsIdentity> tls = std::nullopt);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:<port>" or "https://...".
  std::string url() const;
  size_t connectionsAccepted() const;
  std::vector<ReceivedRequest> requests() const;
  // Closes the listener and every connection; later connections are refused.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::testsupport

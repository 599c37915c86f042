// A small synchronous HTTP/1.1 client for http:// and https:// URLs, shared by every part of the
// system that talks to a server (local model, control API, management console).
//
// Do() sends one request and returns the whole response, or an error, within the time limit given
// for that call; the limit covers name lookup, connecting, the TLS handshake, sending and reading
// the whole body, and the call never blocks past it. Idle keep-alive connections are pooled per
// scheme, host and port and reused by later calls; a GET, HEAD, OPTIONS or TRACE that a pooled
// connection loses before any answer is sent once more on a new connection. One Client is meant
// to be shared: Do() may be called from many threads at once. Redirects are not followed and
// bodies are not decompressed. The work runs on one I/O thread owned by the client.
//
//   net::Client client;
//   auto res = client.Do({.method = "GET", .url = "http://127.0.0.1:11434/api/tags"}, 3s);
//   if (!res) log::Printf("{}", res.error().message());
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "net/tls_trust.h"

namespace corvane::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url{};
  Headers headers{};  // sent as given, after Host; Content-Length is set by the client
  std::string body{};
};

struct Response {
  int status = 0;
  Headers headers{};  // in the order received
  std::string body{};

  // The first value of the named header (case-insensitive), or empty.
  std::string_view Header(std::string_view name) const;
};

struct ClientOptions {
  TlsTrust trust{};                         // whom https:// peers must be signed by
  size_t maxIdlePerHost = 4;                // pooled idle connections per origin
  std::chrono::seconds idleTimeout{60};     // idle connections older than this are dropped
  size_t maxBodyBytes = size_t{32} << 20;   // longer response bodies are an error
  size_t maxHeaderBytes = size_t{1} << 20;  // the same for the response header
};

// The error every timed-out call wraps; test with err.Is(ErrTimeout()).
const Error& ErrTimeout();

class Client {
 public:
  explicit Client(ClientOptions options = {});
  // Closes the idle connections and stops the I/O thread. No call may be in progress: owners
  // that share a client between threads keep it alive for as long as any of them may call.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One exchange within `limit` (a limit of zero or less fails at once with a timeout). Errors
  // read "<METHOD> <url>: <cause>", except an invalid URL, which is reported as such. Any status
  // code is a response, not an error.
  Result<Response> Do(const Request& request, std::chrono::milliseconds limit);

  // Idle connections currently pooled (all origins); for tests and diagnostics.
  size_t IdleConnections() const;

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace corvane::net

// A small synchronous HTTP/1.1 client for http:// and https:// URLs, shared by every part of the
// system that talks to a server (local model, control API, management console).
//
// Do() sends one request and returns the whole response, or an error, within the time limit given
// for that call; the limit covers name lookup, connecting, the TLS handshake, sending and reading
// the whole body, and the call never blocks past it. A stop token ends a call early (the engine's
// stop must never wait on a slow server). Idle keep-alive connections are pooled per scheme, host
// and port and reused by later calls; a GET, HEAD, OPTIONS or TRACE that a pooled connection loses
// before any answer is sent once more on a new connection. One Client is meant to be shared: Do()
// may be called from many threads at once. Redirects are not followed and bodies are not
// decompressed. The work runs on one I/O thread owned by the client.
//
//   net::Client client;
//   auto res = client.Do({.method = "GET", .url = "http://127.0.0.1:11434/api/tags"}, 3s);
//   if (!res) log::Printf("{}", res.error().message());
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/http_headers.h"
#include "net/tls_trust.h"

namespace corvane::net {

struct Request {
  std::string method = "GET";
  std::string url{};
  Headers headers{};  // sent as given, after Host; Content-Length is set by the client
  std::string body{};
};

struct Response {
  int status = 0;
  Headers headers{};  // in the order received; headers.Get(name) ignores case
  std::string body{};
  bool truncated = false;  // the body was cut at maxBodyBytes (see truncateLongBodies)
};

struct ClientOptions {
  TlsTrust trust{};                        // whom https:// peers must be signed by
  size_t maxIdlePerHost = 4;               // pooled idle connections per origin
  std::chrono::seconds idleTimeout{60};    // idle connections older than this are dropped
  size_t maxBodyBytes = size_t{32} << 20;  // longer response bodies are an error
  // Instead, keep the first maxBodyBytes of a longer body and read no further: for callers that
  // look only at the start of a reply. The connection is then closed rather than pooled, since
  // the rest of that body is still on the wire.
  bool truncateLongBodies = false;
  // A limit of its own for the TLS handshake, within the call's limit (zero: none). A server that
  // accepts and never answers the handshake then fails the call early with ErrTimeout().
  std::chrono::milliseconds handshakeTimeout{0};
  // The same for the response header. Bytes read but not yet parsed (a header, a chunk-size line
  // with its extensions) are held up to this plus kReadSlack, so a server that never ends a line
  // costs bounded memory.
  size_t maxHeaderBytes = size_t{1} << 20;
  // Called for every new connection as soon as it is established and before anything is sent on
  // it (the TLS handshake included), with its socket (a SOCKET on Windows, a descriptor
  // elsewhere): an error closes the connection and ends the call with that error. For callers
  // that must know who listens before they speak. Runs on the client's I/O thread: keep it short.
  std::function<Error(std::uintptr_t socket)> checkConnection{};
};
inline constexpr size_t kReadSlack = size_t{64} << 10;

// The error every timed-out call wraps; test with err.Is(ErrTimeout()).
const Error& ErrTimeout();
// The error every call ended by its stop token wraps; test with err.Is(ErrCanceled()).
const Error& ErrCanceled();

class Client {
 public:
  explicit Client(ClientOptions options = {});
  // Closes the idle connections and stops the I/O thread; the work of calls that already returned
  // on their time limit or stop is dropped. No call may be in progress: owners that share a client
  // between threads keep it alive for as long as any of them may call.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One exchange within `limit` (a limit of zero or less fails at once with a timeout). Errors
  // read "<METHOD> <url>: <cause>", except an invalid URL, which is reported as such. Any status
  // code is a response, not an error. Raising `stop` ends the call at once with ErrCanceled(); its
  // connection is closed, never pooled.
  Result<Response> Do(const Request& request, std::chrono::milliseconds limit,
                      std::stop_token stop = {});

  // Idle connections currently pooled (all origins); for tests and diagnostics.
  size_t IdleConnections() const;

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace corvane::net

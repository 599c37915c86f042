// Our intercepting forward proxy: CONNECT tunnels whose TLS it terminates with leaves minted from
// its own root, and plain-HTTP absolute-form requests. It relays HTTP/1.1 on both sides, buffers
// request bodies under the limit for the request-body hook and streams everything else (responses
// always, so server-sent events reach the client event by event). It never relays to loopback,
// link-local or private addresses (IP literals refused before a CONNECT is answered, names on the
// addresses they resolve to) except for the hosts Options::mayReachInternal admits.
//
//   mitm::Options opts{.listenAddress = "127.0.0.1:8877", .rootDir = caDir};
//   auto proxy = mitm::Proxy::Create(opts);          // fails when the root cannot be loaded
//   if (!proxy) return proxy.error();
//   (*proxy)->AddHooks(std::make_shared<MyHooks>());
//   std::jthread t([&] { Error e = (*proxy)->Start(); });  // serves until Shutdown
//   ...
//   (*proxy)->Shutdown();                             // Start returns within about 3 seconds
//
// Threads: one event loop per network thread (as many as cores), each run by its thread alone;
// connections are dealt to the loops in turn at accept, one coroutine per client connection; the
// blocking hooks (Request, AccessProxyServer) run on a separate worker pool, the processor-only
// work a hook hands back from RequestInline on compute threads (one per core), and the connection
// resumes on its loop when they return.
//
// Limits chosen here: request and response heads 64 KiB; every read buffer capped at 128 KiB (so a
// chunk-size line without end cannot grow memory) and given back while a connection waits; 30 s
// to receive a request head once its first byte came, 120 s idle between requests on a kept-alive
// connection; a request body must bring BodyRate's bytes within its window (a slow upload on a
// slow link passes, a trickle is cut with 408); 120 s for any write; answerIdle (10 minutes) for
// an upstream's answer to begin and between its pieces, and as much without a byte in either
// direction ends a WebSocket; a connection at rest keeps its upstream connection for upstreamRest
// (30 s). Connections are capped per user of the connecting process and in total
// (ConnectionLimits); beyond the caps a connection is answered 503.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "mitm/admission.h"
#include "mitm/caller_lookup.h"
#include "mitm/hooks.h"
#include "net/tls_trust.h"

namespace corvane::mitm {

inline constexpr size_t kDefaultBodyLimit = size_t{1} << 20;

struct Options {
  std::string listenAddress = "127.0.0.1:8877";  // "host:port"; port 0 picks a free one
  // Request bodies shorter than this are buffered and shown to Request; longer ones are streamed
  // upstream uninspected.
  size_t bodyLimit = kDefaultBodyLimit;
  // Where the root lives (created when missing). Upstream certificates are always verified:
  // there is deliberately no option to skip the check.
  std::string rootDir;
  // Whom upstream servers must chain to; by default the machine's trusted roots. Our own root is
  // never trusted upstream.
  net::TlsTrust upstreamTrust{};
  size_t networkThreads = 0;  // 0: one per core
  size_t workerThreads = 0;   // hook pool; 0: max(32, 8 x cores)
  size_t computeThreads = 0;  // for the work hooks return from RequestInline; 0: one per core
  // Upstream host name -> "127.0.0.1:port" to dial instead of resolving it (the
  // TLS name checks still use the host name). Production leaves it empty and always resolves.
  std::map<std::string, std::string> resolveForTest{};
  // Hosts that may be reached at a loopback, link-local, unspecified or private address (see
  // IsForbiddenTarget): the inspected catalogue, whose names a machine may map to a local
  // address. Given a host name in its one spelling; never asked about IP literals. Unset: none.
  std::function<bool(std::string_view host)> mayReachInternal{};
  // Tests only: every target may be reached, IP literals of loopback upstreams included.
  bool allowPrivateTargetsForTest = false;
  // How many client connections are served at once, per user and in total.
  ConnectionLimits connectionLimits{};
  // Who opened client connections; unset: the system's connection table. Tests name users here.
  NameUsersFn nameUsers{};
  // The least a request body must bring: `bytes` within every `window` (the window starts again
  // each time that many came). A slower body is cut with 408.
  struct BodyRate {
    size_t bytes = 4096;
    std::chrono::milliseconds window = std::chrono::seconds(60);
  } bodyRate{};
  // How long silence is borne: an upstream's answer that has not begun or has paused, and a
  // switched protocol (a WebSocket) silent in both directions. A model may think that long.
  std::chrono::milliseconds answerIdle = std::chrono::minutes(10);
  // How long a client connection at rest keeps its upstream connection open.
  std::chrono::milliseconds upstreamRest = std::chrono::seconds(30);
};

// What Start returns once Shutdown has ended serving (test with err.Is(ErrProxyClosed())).
const Error& ErrProxyClosed();

class Proxy {
 public:
  // Loads or creates the root in options.rootDir and prepares the TLS contexts; nothing listens
  // yet.
  static Result<std::unique_ptr<Proxy>> Create(Options options);
  // Shuts down (see Shutdown) and waits for a Start running on another thread to return.
  ~Proxy();
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  // The one hook object; call before Start. Without one, traffic passes untouched.
  void AddHooks(std::shared_ptr<Hooks> hooks);

  // Listens and serves until Shutdown, on the calling thread plus the network threads. Returns
  // the listen error at once when the address cannot be bound; otherwise ErrProxyClosed after a
  // shutdown. A Start after Shutdown returns ErrProxyClosed at once.
  Error Start();

  // Graceful: stops accepting, closes idle connections, lets exchanges under way finish for at
  // most 3 seconds, then raises the hooks' stop signal and closes every connection (streams and
  // WebSockets included); Start then returns. Safe from any thread, also before Start.
  void Shutdown();

  // The bound "host:port" once Start is listening (empty before); for tests that listen on port 0.
  std::string ListenAddress() const;
  // Waits (at most `timeout`) until Start listens or failed to: the bound "host:port", or the
  // listen error (ErrProxyClosed once shut down).
  Result<std::string> WaitListening(
      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

  struct Impl;

 private:
  explicit Proxy(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::mitm

// The thin owner of one running intercepting proxy with the inspection hook attached. The engine
// makes one Server, runs Start on a task of its own in a restart loop and calls Stop when the
// service stops. Every Start builds a fresh proxy and a fresh hook from the fields below.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "analyzer/analyzer.h"
#include "common/error.h"
#include "common/mutex.h"
#include "mitm/proxy.h"
#include "net/tls_trust.h"
#include "proxy/addon.h"

namespace corvane::proxy {

class Server {
 public:
  std::string host;  // listen host; the engine uses "127.0.0.1"
  int port = 0;      // listen port; the engine uses 8877
  // The hook's fixed pipeline; the engine leaves it empty and binds PipelineFn.
  std::shared_ptr<const analyzer::Analyzer> pipeline;
  BlockCallback onBlock;
  std::string CAPath;  // the CA directory, the proxy's root directory
  std::function<bool()> Active;
  std::function<std::shared_ptr<const analyzer::Analyzer>()> PipelineFn;
  // Handed to the hook: the text the engine's liveness probe expects back (empty: no probe).
  std::string probeToken;

  // Whom upstream servers must chain to; empty means the machine's roots (the product's case).
  net::TlsTrust upstreamTrust{};
  // Host -> "127.0.0.1:port" to dial instead of resolving (see mitm::Options).
  std::map<std::string, std::string> resolveForTest{};
  // Tests only: hosts outside the AI-host table may be relayed to loopback and private addresses
  // too (see mitm::Options). The product relays there only for AI hosts.
  bool allowPrivateTargetsForTest = false;
  // How many connections are served at once, per user of the connecting process and in total
  // (beyond them, 503), and who the users are (unset: the system's connection table).
  mitm::ConnectionLimits connectionLimits{};
  mitm::NameUsersFn nameUsers{};

  // Creates the proxy and serves until Stop. Returns "proxy oluşturulamadı: <cause>" when the
  // root cannot be loaded or created, the listen error at once when the address cannot be bound,
  // and mitm::ErrProxyClosed() once stopped. After Stop it returns ErrProxyClosed at once and
  // never serves again.
  Error Start();
  // Graceful shutdown of the running proxy: exchanges under way get at most 3 seconds, then every
  // connection is closed and Start returns. Safe from any thread; a Stop before any Start only
  // makes later Starts return at once.
  void Stop();

  // The listening "host:port" of the running proxy, empty when none; for tests on port 0.
  std::string ListenAddress() const;
  // Waits (at most `timeout`) until the proxy of the running Start listens or failed to: its
  // "host:port", or why not.
  Result<std::string> WaitListening(
      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

 private:
  mutable Mutex mu_;
  mutable std::condition_variable_any made_;  // a Start made its proxy or failed to
  std::shared_ptr<mitm::Proxy> p_ CORVANE_GUARDED_BY(mu_);
  Error createErr_ CORVANE_GUARDED_BY(mu_);
  bool stopped_ CORVANE_GUARDED_BY(mu_) = false;
};

// The certificate-only root file in a CA directory (what the trust step installs).
std::string CACertPath(const std::string& caDir);

}  // namespace corvane::proxy

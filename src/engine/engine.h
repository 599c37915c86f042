// The service's core object: owns the pipeline in force, the intercepting proxy, the auto-config
// server and the block event hub, and decides when the machine's browsers are redirected to the
// proxy. The redirection is written only while protection is on, the proxy's root is trusted and
// the proxy answers its own probe; otherwise it is removed, so browsing fails open.
//
// Threads: the proxy task, the trust task and the enforcement loop are std::jthreads sharing one
// stop source; Stop raises it and joins them, and so is the console loop. The control API serves
// from threads of its own.
// Locks: `mu_` guards the pipeline and every read-change-write of the state file; `cloudMu_` comes
// before it and the state store's own lock after it; the event hub's lock is taken alone. The
// members below say so in annotations that Clang checks (common/thread_annotations.h).
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "analyzer/analyzer.h"
#include "common/error.h"
#include "common/mutex.h"
#include "control/records.h"
#include "engine/event_hub.h"
#include "net/tls_trust.h"
#include "platform/caller_identity.h"
#include "store/state.h"
#include "store/store.h"

namespace corvane::platform {
class Registry;
class ProcessRunner;
class RootStore;
}  // namespace corvane::platform
namespace corvane::capture {
class PACServer;
}
namespace corvane::proxy {
class Server;
}
namespace corvane::control {
class Server;
}
namespace corvane::cloud {
class Client;
}
namespace corvane::net {
class Client;
}

namespace corvane::engine {

using control::kVersion;

// Where the engine lives and what it talks to. The defaults are the product's; tests use port 0
// (the engine then reports the bound ports), temporary folders and in-memory platform objects.
struct Options {
  std::string proxyHost = "127.0.0.1";
  int proxyPort = 8877;
  int pacPort = 8878;
  int controlPort = 8879;
  std::filesystem::path dataDir;  // empty: the product's data folder
  platform::Registry* registry = nullptr;
  platform::ProcessRunner* runner = nullptr;
  platform::RootStore* rootStore = nullptr;
  std::chrono::milliseconds enforceInterval{20000};
  std::chrono::milliseconds proxyRetryDelay{10000};
  // How often the auto-config port is tried again while another program holds it.
  std::chrono::milliseconds pacRetryDelay{10000};
  std::chrono::milliseconds caWaitStep{500};
  int caWaitSteps = 20;
  std::chrono::milliseconds probeTimeout{1000};
  std::chrono::milliseconds cloudInterval{60000};
  // Whom the management console's certificate must be signed by: the machine's roots in the
  // product; tests trust their fake console's CA.
  net::TlsTrust consoleTrust{};
  // Called with the proxy server once it is set up, before its task starts; empty in the product.
  // Tests keep it to end the proxy behind the engine's back, as a crash of the proxy would.
  std::function<void(proxy::Server&)> proxyCreatedForTest{};
  // Who is at the other end of a control API connection (whose block events it sees). Unset: the
  // system's connection table; tests name callers where the table names no one (Wine).
  std::function<platform::CallerIdentity(const platform::TcpConnection&)> identifyCaller{};
};

using StatusResponse = control::StatusResponse;

class Engine {
 public:
  explicit Engine(Options options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Never fails in practice: every failure inside is logged and the engine runs on with less.
  Error Start();
  // Removes the redirection, closes the servers and waits for the engine's tasks. Once.
  void Stop();

  // Bound operations handed to the proxy hook and the control API.
  bool active() const { return protection_.load(); }
  std::shared_ptr<const analyzer::Analyzer> getPipeline() const CORVANE_EXCLUDES(mu_);
  // `user`: whose program sent the blocked request ("" when unknown).
  void onBlock(std::string_view host, const analyzer::AnalysisResult& result,
               std::string_view user = {});
  StatusResponse currentStatus();
  Error startProtection();
  Error stopProtection();
  Error applySettings(const store::Settings& settings);
  Error resetAdminPassword(std::string_view password) CORVANE_EXCLUDES(recoveryMu_, mu_);
  std::string recoveryChallenge() const CORVANE_EXCLUDES(recoveryMu_);
  bool proxyUp();
  // This run's own auto-config server answers on its port.
  bool pacUp();
  bool canEnforce();
  // One heartbeat to the management console and the application of its wish; nothing without a
  // device token or a console address. The console loop runs it once a minute.
  void cloudSync() CORVANE_EXCLUDES(cloudMu_, mu_);
  eventHub& events() { return events_; }
  // The control API's bound port once it listens (tests start it on port 0), or 0.
  uint16_t controlPort() const;

  std::string pacURL() const;
  bool caTrusted() const { return caTrusted_.load(); }

 private:
  platform::Registry& registry() const;
  platform::ProcessRunner& runner() const;
  platform::RootStore& rootStore() const;
  std::filesystem::path caDir() const { return dataDir_ / "ca"; }
  // Takes the roots of a CA folder moved aside as untrusted out of the machine's store.
  void removePlantedRoots(const std::filesystem::path& caDir);
  // Takes every earlier root of ours out of the store once the current one is trusted.
  void removePredecessorRoots(const std::filesystem::path& currentCert);
  store::State loadOrInitState();
  Error persist(const std::function<void(store::State&)>& change) CORVANE_EXCLUDES(mu_);
  void rebuildPipeline(const store::Settings& settings) CORVANE_EXCLUDES(mu_);
  void runProxy(std::stop_token stop);
  void installCA(std::stop_token stop);
  void enforceLoop(std::stop_token stop);
  void enforce() CORVANE_EXCLUDES(redirectMu_);
  void removeRedirection() CORVANE_EXCLUDES(redirectMu_);
  void serveControl();
  void cloudLoop(std::stop_token stop);

  Options opt_;
  std::filesystem::path dataDir_;
  store::Store store_;
  std::string probeToken_;
  // Shared by every probe; declared before the servers and tasks that probe, so that it outlives
  // them.
  std::unique_ptr<net::Client> probeClient_;

  // Makes console syncs one at a time; held across the heartbeat and the persist after it, so
  // it comes before `mu_`.
  Mutex cloudMu_ CORVANE_ACQUIRED_BEFORE(mu_);
  // Guards the pipeline and every read-change-write of the state file (persist); the state
  // store's own lock is taken inside it.
  mutable Mutex mu_;
  std::shared_ptr<const analyzer::Analyzer> pipeline_ CORVANE_GUARDED_BY(mu_);
  std::atomic<bool> protection_{false};
  std::atomic<bool> caTrusted_{false};
  mutable Mutex recoveryMu_;
  std::string recovery_ CORVANE_GUARDED_BY(recoveryMu_);
  // Held while the machine's proxy policies are written or removed, and no other lock is taken
  // while it is held: a pass that decided to enforce before protection was switched off can then
  // never write the policies back after the switch removed them.
  Mutex redirectMu_;
  std::unique_ptr<cloud::Client> cloud_;  // none when the installation names no valid console
  eventHub events_;

  std::unique_ptr<capture::PACServer> pacServer_;
  // Not stopped by Stop: the API answers until the engine object goes, as the process ends.
  std::unique_ptr<control::Server> control_;
  std::unique_ptr<proxy::Server> proxySrv_;
  std::stop_source stop_;
  std::jthread proxyTask_, trustTask_, enforceTask_, cloudTask_;
  bool started_ = false, stopped_ = false;
};

}  // namespace corvane::engine

// What the engine's tests share: a ROOT store stand-in that trusts (or refuses) what is added,
// free ports, polling, a view of the browser policies, and an engine set up on loopback with a
// temporary data folder, the in-memory registry and short intervals.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "capture/root_trust.h"
#include "engine/engine.h"
#include "platform/memory_registry.h"
#include "platform/registry.h"
#include "platform/root_store.h"
#include "platform/test_paths.h"
#include "store/store.h"
#include "support/eventually.h"

namespace corvane::engine::testing {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// A machine ROOT store that trusts what is added to it, or refuses to (a store the tool cannot
// change, as with a stub certutil).
class FakeRootStore : public platform::RootStore {
 public:
  explicit FakeRootStore(bool trusting) : trusting_(trusting) {}
  Error Add(const std::filesystem::path& certFile) override {
    std::ifstream in(certFile, std::ios::binary);
    const std::string pem{std::istreambuf_iterator<char>(in), {}};
    auto tp = capture::CertThumbprint(pem);
    if (!tp) return tp.error();
    std::lock_guard lock(mu_);
    if (trusting_) thumbprints_.insert(*tp);
    return {};
  }
  Error Remove(std::string_view thumbprint) override {
    std::lock_guard lock(mu_);
    if (thumbprints_.erase(std::string(thumbprint)) == 0) return errText("depoda yok");
    return {};
  }
  void AddThumbprint(std::string thumbprint) {
    std::lock_guard lock(mu_);
    thumbprints_.insert(std::move(thumbprint));
  }
  Result<std::string> List() override {
    std::lock_guard lock(mu_);
    std::string out;
    for (const std::string& tp : thumbprints_) out += "Cert Hash(sha1): " + tp + "\n";
    return out;
  }

 private:
  bool trusting_;
  std::mutex mu_;
  std::set<std::string> thumbprints_;
};

inline int freePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 15s) {
  return testsupport::Eventually(cond, limit, 25ms);
}

inline std::string chromePacURL(platform::Registry& reg) {
  auto key = reg.OpenKey(platform::RegRoot::HKLM, "SOFTWARE\\Policies\\Google\\Chrome",
                         platform::RegAccess::Read);
  if (!key) return {};
  auto v = (*key)->GetString("ProxyPacUrl");
  return v ? *v : std::string();
}

struct Fixture {
  platform::testing::TempDir dir;
  std::unique_ptr<platform::Registry> reg = platform::NewMemoryRegistry();
  FakeRootStore roots;
  Options opt;

  explicit Fixture(bool trusting = true) : roots(trusting) {
    opt.proxyPort = freePort();
    opt.pacPort = freePort();
    opt.controlPort = 0;
    opt.cloudInterval = 1h;  // tests run the syncs themselves
    opt.dataDir = dir.path() / "Corvane";
    opt.registry = reg.get();
    opt.rootStore = &roots;
    opt.enforceInterval = 200ms;
    opt.proxyRetryDelay = 200ms;
    opt.pacRetryDelay = 200ms;
    opt.caWaitStep = 50ms;
    opt.caWaitSteps = 200;
  }
  std::string pacURL() const {
    return "http://127.0.0.1:" + std::to_string(opt.pacPort) + "/proxy.pac";
  }
  store::Store stateStore() { return store::Store(opt.dataDir, *reg); }
};

}  // namespace corvane::engine::testing

#include "proxy/server.h"

#include <algorithm>
#include <filesystem>

#include "capture/domains.h"
#include "common/log.h"
#include "common/path_text.h"
#include "mitm/root_ca.h"

namespace corvane::proxy {

Error Server::Start() {
  {
    MutexLock lock(mu_);
    if (stopped_) return mitm::ErrProxyClosed();
  }
  mitm::Options options;
  options.listenAddress = host + ":" + std::to_string(port);
  options.bodyLimit = mitm::kDefaultBodyLimit;
  options.rootDir = CAPath;
  options.upstreamTrust = upstreamTrust;
  options.resolveForTest = resolveForTest;
  // AI hosts may be mapped to a local address (a company's gateway, a test); nothing else may
  // make the proxy reach into the machine or its network.
  options.mayReachInternal = [](std::string_view h) { return capture::IsAIDomain(h); };
  options.allowPrivateTargetsForTest = allowPrivateTargetsForTest;
  options.connectionLimits = connectionLimits;
  options.nameUsers = nameUsers;
  auto created = mitm::Proxy::Create(std::move(options));
  if (!created) {
    Error err = wrapErr("proxy oluşturulamadı", created.error());
    {
      MutexLock lock(mu_);
      createErr_ = err;
    }
    made_.notify_all();
    return err;
  }
  std::shared_ptr<mitm::Proxy> proxy = std::move(*created);

  auto addon = std::make_shared<CorvaneAddon>();
  addon->pipeline = pipeline;
  addon->onBlock = onBlock;
  addon->active = Active;
  addon->pipelineFn = PipelineFn;
  addon->probeToken = probeToken;
  proxy->AddHooks(std::move(addon));

  {
    MutexLock lock(mu_);
    // A Stop that ran while this proxy was being made must still win.
    if (stopped_) return mitm::ErrProxyClosed();
    p_ = proxy;
    createErr_ = {};
  }
  made_.notify_all();
  log::Printf("[proxy] MITM proxy başlatılıyor: {}:{}", host, port);
  return proxy->Start();
}

void Server::Stop() {
  std::shared_ptr<mitm::Proxy> proxy;
  {
    MutexLock lock(mu_);
    stopped_ = true;
    proxy = p_;
  }
  made_.notify_all();
  if (proxy) proxy->Shutdown();
}

std::string Server::ListenAddress() const {
  MutexLock lock(mu_);
  return p_ ? p_->ListenAddress() : std::string();
}

Result<std::string> Server::WaitListening(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::shared_ptr<mitm::Proxy> proxy;
  {
    MutexLock lock(mu_);
    while (!p_ && !createErr_ && !stopped_) {
      if (made_.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    if (createErr_) return fail(createErr_);
    if (!p_) return fail(stopped_ ? mitm::ErrProxyClosed() : errText("proxy henüz dinlemiyor"));
    proxy = p_;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return proxy->WaitListening(std::max(left, std::chrono::milliseconds(0)));
}

std::string CACertPath(const std::string& caDir) {
  // UTF-8 in and out, whatever the platform's native path form.
  return PathText(mitm::RootCertPath(PathFromText(caDir)));
}

}  // namespace corvane::proxy

#include "proxy/server.h"

#include <filesystem>

#include "common/log.h"
#include "common/path_text.h"
#include "mitm/root_ca.h"

namespace corvane::proxy {

Error Server::Start() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return mitm::ErrProxyClosed();
  }
  mitm::Options options;
  options.listenAddress = host + ":" + std::to_string(port);
  options.bodyLimit = mitm::kDefaultBodyLimit;
  options.rootDir = CAPath;
  options.upstreamTrust = upstreamTrust;
  options.resolveForTest = resolveForTest;
  auto created = mitm::Proxy::Create(std::move(options));
  if (!created) return wrapErr("proxy oluşturulamadı", created.error());
  std::shared_ptr<mitm::Proxy> proxy = std::move(*created);

  auto addon = std::make_shared<CorvaneAddon>();
  addon->pipeline = pipeline;
  addon->onBlock = onBlock;
  addon->active = Active;
  addon->pipelineFn = PipelineFn;
  addon->probeToken = probeToken;
  proxy->AddHooks(std::move(addon));

  {
    std::lock_guard lock(mu_);
    // A Stop that ran while this proxy was being made must still win.
    if (stopped_) return mitm::ErrProxyClosed();
    p_ = proxy;
  }
  log::Printf("[proxy] MITM proxy başlatılıyor: {}:{}", host, port);
  return proxy->Start();
}

void Server::Stop() {
  std::shared_ptr<mitm::Proxy> proxy;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    proxy = p_;
  }
  if (proxy) proxy->Shutdown();
}

std::string Server::ListenAddress() const {
  std::lock_guard lock(mu_);
  return p_ ? p_->ListenAddress() : std::string();
}

std::string CACertPath(const std::string& caDir) {
  // UTF-8 in and out, whatever the platform's native path form.
  return PathText(mitm::RootCertPath(PathFromText(caDir)));
}

}  // namespace corvane::proxy

#include "mitm/proxy.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#ifdef _WIN32
#include <winsock2.h>
#endif

#include "common/log.h"
#include "mitm/proxy_impl.h"
#include "mitm/session.h"

namespace corvane::mitm {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// How long shutdown lets exchanges under way finish before it closes their connections, and how
// long it then waits for their coroutines to notice.
constexpr auto kDrainGrace = 3s;
constexpr auto kCloseGrace = 1s;

Result<tcp::endpoint> parseListen(const std::string& address) {
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return fail(errText("geçersiz dinleme adresi: " + address));
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(host.empty() ? "0.0.0.0" : host, ec);
  if (ec) return fail(errText("geçersiz dinleme adresi: " + address));
  unsigned long port = 0;
  try {
    port = std::stoul(address.substr(colon + 1));
  } catch (...) {
    return fail(errText("geçersiz dinleme adresi: " + address));
  }
  if (port > 65535) return fail(errText("geçersiz dinleme adresi: " + address));
  return tcp::endpoint(ip, static_cast<unsigned short>(port));
}

asio::awaitable<void> acceptLoop(Proxy::Impl& px) {
  for (;;) {
    asio::io_context& loop = *px.loops[px.nextLoop];
    px.nextLoop = (px.nextLoop + 1) % px.loops.size();
    auto [ec, socket] = co_await px.acceptor->async_accept(loop, kAwait);
    if (ec == asio::error::operation_aborted || !px.acceptor->is_open()) co_return;
    if (ec) {
      // Out of descriptors or a connection reset before accept: wait a little, keep serving.
      log::Printf("[proxy] UYARI: bağlantı kabul edilemedi: {}", ec.message());
      asio::steady_timer pause(px.control(), 100ms);
      co_await pause.async_wait(kAwait);
      continue;
    }
    if (px.draining) continue;  // socket closes as it goes out of scope
    const uint64_t id = px.nextId++;
    auto handle = px.Register(id, socket.get_executor());
    asio::co_spawn(socket.get_executor(), RunSession(px, id, handle, std::move(socket)),
                   [&px, id](std::exception_ptr e) {
                     if (e) {
                       try {
                         std::rethrow_exception(e);
                       } catch (const std::exception& ex) {
                         log::Printf("[proxy] UYARI: bağlantı hatayla bitti: {}", ex.what());
                       }
                     }
                     px.Unregister(id);
                   });
  }
}

}  // namespace

const Error& ErrProxyClosed() {
  static const Error err = errText("proxy kapatıldı");
  return err;
}

std::shared_ptr<ConnHandle> Proxy::Impl::Register(uint64_t id, asio::any_io_executor executor) {
  auto handle = std::make_shared<ConnHandle>();
  handle->executor = std::move(executor);
  std::lock_guard lock(connMu);
  conns.emplace(id, handle);
  return handle;
}

void Proxy::Impl::Unregister(uint64_t id) {
  {
    std::lock_guard lock(connMu);
    conns.erase(id);
  }
  if (draining) asio::post(control(), [this] { FinishIfDrained(); });
}

void Proxy::Impl::BeginDrain() {
  if (draining.exchange(true)) return;
  boost::system::error_code ignored;
  if (acceptor) acceptor->close(ignored);
  // Idle kept-alive connections have no exchange to finish.
  std::vector<std::shared_ptr<ConnHandle>> open;
  {
    std::lock_guard lock(connMu);
    for (auto& [id, h] : conns) open.push_back(h);
  }
  for (auto& h : open) {
    asio::post(h->executor, [h] {
      if (h->idle && h->closeAll) {
        h->closing = true;
        h->closeAll();
      }
    });
  }
  drainTimer.emplace(control(), kDrainGrace);
  drainTimer->async_wait([this](boost::system::error_code ec) {
    if (!ec) ForceClose();
  });
  FinishIfDrained();
}

void Proxy::Impl::ForceClose() {
  hookStop.request_stop();
  std::vector<std::shared_ptr<ConnHandle>> open;
  {
    std::lock_guard lock(connMu);
    for (auto& [id, h] : conns) open.push_back(h);
  }
  for (auto& h : open) {
    asio::post(h->executor, [h] {
      h->closing = true;
      if (h->closeAll) h->closeAll();
    });
  }
  // A hook that ignores its stop signal keeps its connection; serving ends regardless.
  drainTimer.emplace(control(), kCloseGrace);
  drainTimer->async_wait([this](boost::system::error_code ec) {
    if (!ec) StopLoops();
  });
}

void Proxy::Impl::FinishIfDrained() {
  std::lock_guard lock(connMu);
  if (draining && conns.empty()) StopLoops();
}

void Proxy::Impl::StopLoops() {
  keepRunning.clear();
  for (auto& loop : loops) loop->stop();
}

Proxy::Proxy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Proxy::~Proxy() {
  Shutdown();
  // A Start still running on another thread would use impl_; owners stop it before destroying.
}

Result<std::unique_ptr<Proxy>> Proxy::Create(Options options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  auto tls = TlsSetup::Create(impl->options.rootDir, impl->options.upstreamTrust);
  if (!tls) return fail(tls.error());
  impl->tls = std::move(*tls);
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = impl->options.networkThreads ? impl->options.networkThreads : cores;
  for (size_t i = 0; i < threads; ++i) {
    impl->loops.push_back(std::make_unique<asio::io_context>(1));
    impl->keepRunning.push_back(asio::make_work_guard(*impl->loops.back()));
  }
  // Hooks may wait seconds on a local model; the pool is sized so that many stuck analyses still
  // leave threads for the harmless requests beside them. Idle threads cost only their stacks.
  const size_t workers =
      impl->options.workerThreads ? impl->options.workerThreads : std::max<size_t>(32, cores * 8);
  impl->pool.emplace(workers);
  impl->computePool.emplace(impl->options.computeThreads ? impl->options.computeThreads : cores);
  return std::unique_ptr<Proxy>(new Proxy(std::move(impl)));
}

void Proxy::AddHooks(std::shared_ptr<Hooks> hooks) {
  if (hooks) impl_->hooks = std::move(hooks);
}

std::string Proxy::ListenAddress() const {
  std::lock_guard lock(impl_->lifeMu);
  return impl_->boundAddress;
}

Error Proxy::Start() {
  Impl& px = *impl_;
  {
    std::lock_guard lock(px.lifeMu);
    if (px.shutdownRequested) return ErrProxyClosed();
    if (px.started) return errText("proxy zaten çalışıyor");
    px.started = true;
  }
  auto endpoint = parseListen(px.options.listenAddress);
  if (!endpoint) return endpoint.error();
  boost::system::error_code ec;
  px.acceptor.emplace(px.control());
  px.acceptor->open(endpoint->protocol(), ec);
#ifdef _WIN32
  // No other program may bind the same port beside us and take our traffic.
  if (!ec) {
    BOOL on = TRUE;
    if (::setsockopt(px.acceptor->native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&on), sizeof on) != 0) {
      ec = boost::system::error_code(::WSAGetLastError(), boost::system::system_category());
    }
  }
#else
  if (!ec) px.acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  if (!ec) px.acceptor->bind(*endpoint, ec);
  if (!ec) px.acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    px.acceptor.reset();
    return errText("listen tcp " + px.options.listenAddress + ": " + ec.message());
  }
  {
    std::lock_guard lock(px.lifeMu);
    const auto bound = px.acceptor->local_endpoint();
    px.boundAddress = bound.address().to_string() + ":" + std::to_string(bound.port());
    if (px.shutdownRequested) asio::post(px.control(), [&px] { px.BeginDrain(); });
  }

  asio::co_spawn(px.control(), acceptLoop(px), asio::detached);
  std::vector<std::thread> threads;
  for (size_t i = 1; i < px.loops.size(); ++i) {
    threads.emplace_back([loop = px.loops[i].get()] { loop->run(); });
  }
  px.loops.front()->run();
  for (auto& t : threads) t.join();
  px.hookStop.request_stop();
  px.pool->join();
  px.computePool->join();
  return ErrProxyClosed();
}

void Proxy::Shutdown() {
  Impl& px = *impl_;
  std::lock_guard lock(px.lifeMu);
  if (px.shutdownRequested) return;
  px.shutdownRequested = true;
  if (px.started && !px.boundAddress.empty()) {
    asio::post(px.control(), [&px] { px.BeginDrain(); });
  }
}

}  // namespace corvane::mitm

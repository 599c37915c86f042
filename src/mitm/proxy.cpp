#include "mitm/proxy.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "common/heap_tuning.h"
#include "common/log.h"
#include "mitm/proxy_impl.h"
#include "mitm/session.h"
#include "net/listener.h"

namespace corvane::mitm {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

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

// A new connection, on the loop the listener dealt it to.
void serveConnection(Proxy::Impl& px, tcp::socket socket) {
  if (px.draining) return;  // the socket closes as it goes out of scope
  const uint64_t id = px.nextId++;
  auto handle = px.Register(id, socket.get_executor());
  asio::co_spawn(socket.get_executor(), RunSession(*px.env, id, handle, std::move(socket)),
                 [&px, id](std::exception_ptr e) {
                   if (e) {
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& ex) {
                       log::Printf("[proxy] UYARI: bağlantı hatayla bitti: {}", ex.what());
                     } catch (...) {
                       log::Line("[proxy] UYARI: bağlantı hatayla bitti");
                     }
                   }
                   px.Unregister(id);
                   // After a burst the many connections' buffers are free: handed back to the
                   // system on the pool, never on a network thread (it walks the whole heap).
                   if (px.admission.Leave(id)) asio::post(*px.pool, [] { ReturnFreeMemory(); });
                 });
}

asio::awaitable<void> acceptLoop(Proxy::Impl& px) {
  // Connections are dealt to the loops in turn. Named, not temporaries: GCC 12 destroys
  // temporaries of a co_await's arguments wrongly.
  const net::AcceptOptions options{.executorFor = [&px]() -> asio::any_io_executor {
                                     asio::io_context& loop = *px.loops[px.nextLoop];
                                     px.nextLoop = (px.nextLoop + 1) % px.loops.size();
                                     return loop.get_executor();
                                   },
                                   .logTag = "[proxy]"};
  const std::function<void(tcp::socket)> serve = [&px](tcp::socket socket) {
    serveConnection(px, std::move(socket));
  };
  co_await net::AcceptLoop(*px.acceptor, serve, options);
}

}  // namespace

const Error& ErrProxyClosed() {
  static const Error err = errText("proxy kapatıldı");
  return err;
}

std::shared_ptr<ConnHandle> Proxy::Impl::Register(uint64_t id, asio::any_io_executor executor) {
  auto handle = std::make_shared<ConnHandle>();
  handle->executor = std::move(executor);
  MutexLock lock(connMu);
  conns.emplace(id, handle);
  return handle;
}

void Proxy::Impl::Unregister(uint64_t id) {
  {
    MutexLock lock(connMu);
    conns.erase(id);
  }
  if (draining) asio::post(control(), [this] { FinishIfDrained(); });
}

std::vector<std::shared_ptr<ConnHandle>> Proxy::Impl::OpenConnections() {
  std::vector<std::shared_ptr<ConnHandle>> open;
  MutexLock lock(connMu);
  open.reserve(conns.size());
  for (auto& [id, h] : conns) open.push_back(h);
  return open;
}

void Proxy::Impl::BeginDrain() {
  if (draining.exchange(true)) return;
  boost::system::error_code ignored;
  if (acceptor) acceptor->close(ignored);
  // Idle kept-alive connections have no exchange to finish.
  for (auto& h : OpenConnections()) {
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
  for (auto& h : OpenConnections()) {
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
  bool empty = false;
  {
    MutexLock lock(connMu);
    empty = conns.empty();
  }
  if (draining && empty) StopLoops();
}

void Proxy::Impl::StopLoops() {
  keepRunning.clear();
  for (auto& loop : loops) loop->stop();
}

Proxy::Proxy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Proxy::~Proxy() {
  Shutdown();
  Impl& px = *impl_;
  MutexLock lock(px.lifeMu);
  while (px.running) px.startEnded.wait(lock);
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
  impl->lookupThread.emplace(1);
  impl->callers.emplace(impl->admission, impl->options.nameUsers, *impl->lookupThread);
  return std::unique_ptr<Proxy>(new Proxy(std::move(impl)));
}

void Proxy::AddHooks(std::shared_ptr<Hooks> hooks) {
  if (hooks) impl_->hooks = std::move(hooks);
}

std::string Proxy::ListenAddress() const {
  MutexLock lock(impl_->lifeMu);
  return impl_->boundAddress;
}

Result<std::string> Proxy::WaitListening(std::chrono::milliseconds timeout) const {
  if (auto port = impl_->listening.WaitListening(timeout); !port) return fail(port.error());
  return ListenAddress();
}

Error Proxy::Start() {
  Impl& px = *impl_;
  {
    MutexLock lock(px.lifeMu);
    if (px.shutdownRequested) return ErrProxyClosed();
    if (px.started) return errText("proxy zaten çalışıyor");
    px.started = px.running = true;
  }
  // The destructor waits for this to be over, whatever way Start leaves.
  struct Ended {
    Impl& px;
    ~Ended() {
      // Notified under the lock: once it is released, the destructor may free px.
      MutexLock lock(px.lifeMu);
      px.running = false;
      px.startEnded.notify_all();
    }
  } ended{px};

  auto endpoint = parseListen(px.options.listenAddress);
  if (!endpoint) {
    px.listening.Failed(endpoint.error(), true);
    return endpoint.error();
  }
  boost::system::error_code ec;
  px.acceptor.emplace(net::OpenListener(px.control(), *endpoint, ec));
  if (ec) {
    px.acceptor.reset();
    const Error err = errText("listen tcp " + px.options.listenAddress + ": " + ec.message());
    px.listening.Failed(err, true);
    return err;
  }
  const auto bound = px.acceptor->local_endpoint();
  const std::string address = bound.address().to_string() + ":" + std::to_string(bound.port());
  px.env.emplace(SessionEnv{.options = px.options,
                            .tls = *px.tls,
                            .hooks = *px.hooks,
                            .workers = *px.pool,
                            .compute = *px.computePool,
                            .hookStop = px.hookStop.get_token(),
                            .draining = px.draining,
                            .ownAddress = address,
                            .ids = px.nextId,
                            .admission = px.admission,
                            .callers = *px.callers});
  {
    MutexLock lock(px.lifeMu);
    px.boundAddress = address;
    if (px.shutdownRequested) asio::post(px.control(), [&px] { px.BeginDrain(); });
  }
  px.listening.Listening(bound.port());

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
  px.lookupThread->join();
  return ErrProxyClosed();
}

void Proxy::Shutdown() {
  Impl& px = *impl_;
  MutexLock lock(px.lifeMu);
  if (px.shutdownRequested) return;
  px.shutdownRequested = true;
  px.listening.Stopped(ErrProxyClosed());
  if (px.started && !px.boundAddress.empty()) {
    asio::post(px.control(), [&px] { px.BeginDrain(); });
  }
}

}  // namespace corvane::mitm

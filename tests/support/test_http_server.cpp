#include "support/test_http_server.h"

#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace corvane::testsupport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> sleepFor(std::chrono::milliseconds d) {
  if (d <= std::chrono::milliseconds::zero()) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(kAwait);
}

}  // namespace

std::string ReceivedRequest::Header(std::string_view name) const {
  return std::string(headers.Get(name));
}

struct TestHttpServer::Impl {
  template <class Stream>
  asio::awaitable<void> serve(Stream& stream, size_t connection);
  asio::awaitable<void> session(tcp::socket socket, size_t connection);
  asio::awaitable<void> acceptLoop();

  Handler handler;
  mutable std::mutex mu;
  std::vector<ReceivedRequest> received;
  size_t accepted = 0;
  uint16_t port = 0;

  std::unique_ptr<ssl::context> tls;  // declared before the io_context: outlives the sessions
  // Destroying the io_context destroys the pending sessions and closes their sockets, so Stop()
  // resets it rather than leaving connections half-alive until the end of the test.
  std::optional<asio::io_context> ioc;
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
  bool stopped = false;
};

template <class Stream>
asio::awaitable<void> TestHttpServer::Impl::serve(Stream& stream, size_t connection) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> req;
    auto [rec, n] = co_await http::async_read(stream, buffer, req, kAwait);
    if (rec) co_return;
    ReceivedRequest got;
    got.method = std::string(req.method_string());
    got.target = std::string(req.target());
    for (const auto& field : req) {
      got.headers.Add(std::string(field.name_string()), std::string(field.value()));
    }
    got.body = req.body();
    got.connection = connection;
    {
      std::lock_guard lock(mu);
      received.push_back(got);
    }
    Reply reply = handler(got);
    co_await sleepFor(reply.delay);
    if (reply.raw) {
      if (!reply.raw->empty()) {
        auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(*reply.raw), kAwait);
        if (wec) co_return;
      }
      if (!reply.endless.empty()) {
        const std::string piece = [&] {
          std::string p;
          while (p.size() < 64 * 1024) p += reply.endless;
          return p;
        }();
        const auto until = std::chrono::steady_clock::now() + reply.hold;
        while (std::chrono::steady_clock::now() < until) {
          auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(piece), kAwait);
          if (wec) co_return;  // the client closed the connection
        }
        co_return;
      }
      co_await sleepFor(reply.hold);
      co_return;
    }
    http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
    for (const auto& [name, value] : reply.headers) res.insert(name, value);
    res.body() = std::move(reply.body);
    res.keep_alive(reply.keepAlive && req.keep_alive());
    res.prepare_payload();
    auto [wec, wn] = co_await http::async_write(stream, res, kAwait);
    if (wec || !res.keep_alive() || reply.closeSilently) co_return;
  }
}

asio::awaitable<void> TestHttpServer::Impl::session(tcp::socket socket, size_t connection) {
  if (!tls) {
    co_await serve(socket, connection);
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    co_return;
  }
  beast::ssl_stream<tcp::socket> stream(std::move(socket), *tls);
  auto [hec] = co_await stream.async_handshake(ssl::stream_base::server, kAwait);
  if (hec) co_return;
  co_await serve(stream, connection);
  boost::system::error_code ignored;
  beast::get_lowest_layer(stream).shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> TestHttpServer::Impl::acceptLoop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(kAwait);
    if (ec) co_return;
    size_t number;
    {
      std::lock_guard lock(mu);
      number = ++accepted;
    }
    asio::co_spawn(*ioc, session(std::move(socket), number), asio::detached);
  }
}

TestHttpServer::TestHttpServer(Handler handler, std::optional<TlsIdentity> tls)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  if (tls) {
    impl_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(tls->certChainPem));
    impl_->tls->use_private_key(asio::buffer(tls->keyPem), ssl::context::pem);
  }
  impl_->ioc.emplace(1);
  impl_->acceptor.emplace(*impl_->ioc);
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor->open(endpoint.protocol());
  impl_->acceptor->bind(endpoint);
  impl_->acceptor->listen();
  impl_->port = impl_->acceptor->local_endpoint().port();
  asio::co_spawn(*impl_->ioc, impl_->acceptLoop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc->run(); });
}

TestHttpServer::~TestHttpServer() {
  Stop();
}

void TestHttpServer::Stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->ioc->stop();
  impl_->thread.join();
  impl_->acceptor.reset();
  impl_->ioc.reset();
}

uint16_t TestHttpServer::port() const {
  return impl_->port;
}

std::string TestHttpServer::url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

size_t TestHttpServer::connectionsAccepted() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

std::vector<ReceivedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

}  // namespace corvane::testsupport

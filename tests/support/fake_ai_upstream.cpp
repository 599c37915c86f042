#include "support/fake_ai_upstream.h"

#include <atomic>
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
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace corvane::testsupport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// Asio's TLS stream over a bare socket, not Beast's timed tcp_stream: the fake needs no timeouts,
// and the timed stream's operations more than double the time this file takes to compile.
using Stream = ssl::stream<tcp::socket>;

}  // namespace

struct FakeAIUpstream::Impl {
  asio::awaitable<void> session(tcp::socket socket, size_t number);
  asio::awaitable<void> sse(Stream& stream);
  asio::awaitable<void> acceptLoop();

  ssl::context tls{ssl::context::tls_server};
  asio::io_context ioc{1};
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
  uint16_t port = 0;
  std::atomic<int> eventsSeen{0};
  mutable std::mutex mu;
  std::vector<ReceivedRequest> received;
  size_t accepted = 0;
};

asio::awaitable<void> FakeAIUpstream::Impl::sse(Stream& stream) {
  http::response<http::empty_body> head{http::status::ok, 11};
  head.set(http::field::content_type, "text/event-stream");
  head.chunked(true);
  http::response_serializer<http::empty_body> sr(head);
  auto [hec, hn] = co_await http::async_write_header(stream, sr, kAwait);
  if (hec) co_return;
  for (int k = 1; k <= kSSEEvents; ++k) {
    // Event k goes out only once the client has seen event k - 1: a proxy that holds events back
    // stalls here and the test times out.
    asio::steady_timer wait(ioc);
    while (eventsSeen < k - 1) {
      wait.expires_after(1ms);
      co_await wait.async_wait(kAwait);
    }
    const std::string event = "data: event " + std::to_string(k) + "\n\n";
    auto [ec, n] =
        co_await asio::async_write(stream, http::make_chunk(asio::buffer(event)), kAwait);
    if (ec) co_return;
  }
  co_await asio::async_write(stream, http::make_chunk_last(), kAwait);
}

asio::awaitable<void> FakeAIUpstream::Impl::session(tcp::socket socket, size_t number) {
  Stream stream(std::move(socket), tls);
  auto [hec] = co_await stream.async_handshake(ssl::stream_base::server, kAwait);
  if (hec) co_return;
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 << 20);
    auto [rec, rn] = co_await http::async_read(stream, buffer, parser, kAwait);
    if (rec) co_return;
    http::request<http::string_body> req = parser.release();
    ReceivedRequest got;
    got.method = std::string(req.method_string());
    got.target = std::string(req.target());
    for (const auto& f : req) got.headers.Add(std::string(f.name_string()), std::string(f.value()));
    got.body = req.body();
    got.connection = number;
    {
      std::lock_guard lock(mu);
      received.push_back(got);
    }
    if (req.target() == "/v1/sse") {
      co_await sse(stream);
      continue;
    }
    if (req.target() == "/ws" && websocket::is_upgrade(req)) {
      websocket::stream<Stream&> ws(stream);
      auto [aec] = co_await ws.async_accept(req, kAwait);
      if (aec) co_return;
      for (;;) {
        beast::flat_buffer msg;
        auto [mec, mn] = co_await ws.async_read(msg, kAwait);
        if (mec) co_return;
        ws.text(ws.got_text());
        auto [wec, wn] = co_await ws.async_write(msg.data(), kAwait);
        if (wec) co_return;
      }
    }
    if (req.target() == "/cut") {
      static constexpr std::string_view kCut =
          "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789";
      co_await asio::async_write(stream, asio::buffer(kCut), kAwait);
      stream.lowest_layer().close();
      co_return;
    }
    http::response<http::string_body> res{http::status::ok, 11};
    res.set(http::field::content_type, "application/json");
    res.body() = R"({"ok":true,"method":")" + got.method + R"(","bytes":)" +
                 std::to_string(got.body.size()) + "}";
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    auto [wec, wn] = co_await http::async_write(stream, res, kAwait);
    if (wec || !res.keep_alive()) co_return;
  }
}

asio::awaitable<void> FakeAIUpstream::Impl::acceptLoop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(kAwait);
    if (ec) co_return;
    size_t number;
    {
      std::lock_guard lock(mu);
      number = ++accepted;
    }
    asio::co_spawn(ioc, session(std::move(socket), number), asio::detached);
  }
}

FakeAIUpstream::FakeAIUpstream(TlsIdentity identity) : impl_(std::make_unique<Impl>()) {
  impl_->tls.use_certificate_chain(asio::buffer(identity.certChainPem));
  impl_->tls.use_private_key(asio::buffer(identity.keyPem), ssl::context::pem);
  impl_->acceptor.emplace(impl_->ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  impl_->port = impl_->acceptor->local_endpoint().port();
  asio::co_spawn(impl_->ioc, impl_->acceptLoop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

FakeAIUpstream::~FakeAIUpstream() {
  impl_->ioc.stop();
  impl_->thread.join();
}

uint16_t FakeAIUpstream::port() const {
  return impl_->port;
}

std::string FakeAIUpstream::address() const {
  return "127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<ReceivedRequest> FakeAIUpstream::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

size_t FakeAIUpstream::connectionsAccepted() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

void FakeAIUpstream::EventSeen(int k) {
  impl_->eventsSeen = k;
}

}  // namespace corvane::testsupport

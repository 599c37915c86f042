#include "bench_upstream.h"

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace corvane::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view kAnswer =
    R"({"id":"chatcmpl-bench","object":"chat.completion","model":"x","choices":[{"index":0,)"
    R"("message":{"role":"assistant","content":"Tabii, yardımcı olayım."},)"
    R"("finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":1}})";

std::string chunk(std::string_view data) {
  char size[32];
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string out(size, static_cast<size_t>(n));
  out.append(data);
  out.append("\r\n");
  return out;
}

}  // namespace

struct BenchUpstream::Impl {
  ssl::context tls{ssl::context::tls_server};
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::vector<std::thread> threads;

  asio::awaitable<void> session(tcp::socket socket);
  asio::awaitable<void> acceptLoop();
};

asio::awaitable<void> BenchUpstream::Impl::acceptLoop() {
  for (;;) {
    // Each connection on a strand of its own so that several threads can serve them.
    tcp::socket socket(asio::make_strand(ioc));
    auto [ec] = co_await acceptor.async_accept(socket, kAwait);
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      continue;
    }
    socket.set_option(tcp::no_delay(true));
    auto executor = socket.get_executor();
    asio::co_spawn(executor, session(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> BenchUpstream::Impl::session(tcp::socket socket) {
  ssl::stream<tcp::socket> stream(std::move(socket), tls);
  if (auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, kAwait); ec) co_return;
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64u << 20);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, kAwait);
    if (ec) co_return;
    const auto& req = parser.get();
    if (req.target() == "/v1/sse") {
      // Head and first event in one write: the time to the first event is the relay's alone.
      std::string out =
          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
          "Transfer-Encoding: chunked\r\n\r\n";
      out += chunk("data: {\"delta\":\"Merhaba\"}\n\n");
      if (auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(out), kAwait); wec) {
        co_return;
      }
      asio::steady_timer timer(co_await asio::this_coro::executor);
      for (int k = 1; k <= 3; ++k) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(kAwait);
        std::string ev = chunk("data: {\"delta\":\" dünya " + std::to_string(k) + "\"}\n\n");
        if (k == 3) ev += "0\r\n\r\n";
        if (auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(ev), kAwait); wec) {
          co_return;
        }
      }
    } else {
      http::response<http::string_body> res{http::status::ok, req.version()};
      res.set(http::field::content_type, "application/json");
      res.body() = kAnswer;
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      if (auto [wec, wn] = co_await http::async_write(stream, res, kAwait); wec) co_return;
      if (!req.keep_alive()) break;
    }
  }
  co_await stream.async_shutdown(kAwait);
}

BenchUpstream::BenchUpstream(const std::string& certChainPem, const std::string& keyPem,
                             int threads)
    : impl_(std::make_unique<Impl>()) {
  impl_->tls.use_certificate_chain(asio::buffer(certChainPem));
  impl_->tls.use_private_key(asio::buffer(keyPem), ssl::context::pem);
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
  asio::co_spawn(impl_->ioc, impl_->acceptLoop(), asio::detached);
  for (int i = 0; i < std::max(1, threads); ++i) {
    impl_->threads.emplace_back([this] { impl_->ioc.run(); });
  }
}

BenchUpstream::~BenchUpstream() {
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
}

uint16_t BenchUpstream::port() const {
  return impl_->acceptor.local_endpoint().port();
}

}  // namespace corvane::bench

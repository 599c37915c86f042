#include "bench_upstream.h"

#include <chrono>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string_view>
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

// The chat front-end's prompts: the first holds a valid identity number the pattern layer finds.
constexpr std::string_view kPersonalPrompt = "Müşterinin kimlik numarası 10000000146, kaydı aç.";
constexpr std::string_view kHarmlessPrompt =
    "Merhaba! Yarın için kısa bir toplantı gündemi hazırlar mısın?";

// A chat page whose form sends itself on load, as a browser user pressing "send" would: a plain
// form POST, so the proxy's answer to a block is the page the browser shows.
std::string chatPage(std::string_view prompt) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"tr\">\n<head>\n<meta charset=\"UTF-8\">\n"
      "<title>Sohbet</title>\n</head>\n<body>\n<h1>Sohbet</h1>\n"
      "<form method=\"post\" action=\"/backend-api/conversation\">\n"
      "<textarea name=\"prompt\" rows=\"4\" cols=\"60\">";
  page += prompt;
  page +=
      "</textarea>\n<button type=\"submit\">Gönder</button>\n</form>\n"
      "<script>document.forms[0].submit()</script>\n</body>\n</html>\n";
  return page;
}

constexpr std::string_view kReceivedPage =
    "<!DOCTYPE html>\n<html lang=\"tr\">\n<head>\n<meta charset=\"UTF-8\">\n"
    "<title>Sohbet</title>\n</head>\n<body>\n<h1>İstek ulaştı</h1>\n"
    "<p>Yapay zeka servisi isteği aldı.</p>\n</body>\n</html>\n";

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
  // The chat front-end's log; empty for the benchmark's service.
  std::string receivedLog;
  std::mutex logMu;

  http::response<http::string_body> frontEnd(const http::request<http::string_body>& req);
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

http::response<http::string_body> BenchUpstream::Impl::frontEnd(
    const http::request<http::string_body>& req) {
  http::response<http::string_body> res{http::status::ok, req.version()};
  res.set(http::field::content_type, "text/html; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  const std::string_view target = req.target();
  if (req.method() == http::verb::post) {
    // One line per request: a body carrying a line break would otherwise read as two.
    std::string line(target);
    line += ' ';
    for (char c : req.body()) line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    bool logged = false;
    {
      std::lock_guard lock(logMu);
      std::ofstream out(receivedLog, std::ios::binary | std::ios::app);
      out << line << std::flush;
      logged = static_cast<bool>(out);
    }
    // An unrecorded body must not look delivered: the check reads the log, not this page.
    if (logged) {
      res.body() = kReceivedPage;
    } else {
      res.result(http::status::internal_server_error);
      res.set(http::field::content_type, "text/plain; charset=utf-8");
      res.body() = "cannot record the request\n";
    }
  } else if (req.method() == http::verb::get && target == "/chat?text=personal") {
    res.body() = chatPage(kPersonalPrompt);
  } else if (req.method() == http::verb::get && target == "/chat?text=harmless") {
    res.body() = chatPage(kHarmlessPrompt);
  } else {
    res.result(http::status::not_found);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = "not found\n";
  }
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  return res;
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
    if (!receivedLog.empty()) {
      http::response<http::string_body> res = frontEnd(req);
      if (auto [wec, wn] = co_await http::async_write(stream, res, kAwait); wec) co_return;
      if (!req.keep_alive()) break;
    } else if (req.target() == "/v1/sse") {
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
                             int threads, std::string receivedLog)
    : impl_(std::make_unique<Impl>()) {
  impl_->receivedLog = std::move(receivedLog);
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

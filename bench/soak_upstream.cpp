// The AI service of the soak run (scripts/soak-proxy.sh): HTTPS on 127.0.0.1 (port 0) with a
// certificate from a test root made at start-up, keep-alive. Every answer echoes what identifies
// its request, so that the soak client can prove each answer is its own request's:
//   200 {"soak_id":<X-Soak-Id header>,"body_id":<"soak_id" at the start of the body>,
//        "bytes":<body size>}   and the header X-Soak-Id
// It also counts what reached it, printed as one key=value line on SIGINT/SIGTERM:
//   served      complete requests answered
//   pii_small   complete requests under the proxy's inspection limit that held the identity number
//               the soak client plants: each one is personal data the proxy let through
//   partial     requests whose head arrived but whose body never completed (the client dropped)
// Writes ca.pem and upstream.env (upstream=127.0.0.1:<port>) into --dir, the files
// guard_harness --role proxy reads.
//
//   soak_upstream --dir DIR [--threads 2]
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "net/test_pki.h"  // tests/net, built in (no GoogleTest)

#include "bench_support.h"

namespace {

namespace bench = corvane::bench;
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// The proxy's inspection limit: bodies above it pass uninspected, so personal data in them is
// expected here and not counted as let through.
constexpr size_t kInspectionLimit = size_t{1} << 20;
constexpr std::string_view kIdentityNumber = "10000000146";

struct Counters {
  std::atomic<uint64_t> served{0}, piiSmall{0}, partial{0};
};

// The value of the "soak_id" member the soak client writes first in every body.
std::string bodyId(const std::string& body) {
  static constexpr std::string_view kKey = R"({"soak_id":")";
  if (body.compare(0, kKey.size(), kKey) != 0) return {};
  const size_t end = body.find('"', kKey.size());
  if (end == std::string::npos || end - kKey.size() > 64) return {};
  return body.substr(kKey.size(), end - kKey.size());
}

asio::awaitable<void> session(tcp::socket socket, ssl::context& tls, Counters& counters) {
  ssl::stream<tcp::socket> stream(std::move(socket), tls);
  if (auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, kAwait); ec) co_return;
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64u << 20);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, kAwait);
    if (ec) {
      if (parser.is_header_done() && !parser.is_done()) ++counters.partial;
      co_return;
    }
    const auto& req = parser.get();
    const std::string& body = req.body();
    if (body.size() <= kInspectionLimit && body.find(kIdentityNumber) != std::string::npos) {
      ++counters.piiSmall;
    }
    const std::string headerId(req["X-Soak-Id"]);
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, "application/json");
    res.set("X-Soak-Id", headerId);
    // Ids are the client's own "s<number>": nothing in them needs JSON escaping.
    res.body() = R"({"soak_id":")" + headerId + R"(","body_id":")" + bodyId(body) +
                 R"(","bytes":)" + std::to_string(body.size()) + "}";
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    ++counters.served;
    if (auto [wec, wn] = co_await http::async_write(stream, res, kAwait); wec) co_return;
    if (!req.keep_alive()) break;
  }
  co_await stream.async_shutdown(kAwait);
}

asio::awaitable<void> acceptLoop(asio::io_context& ioc, tcp::acceptor& acceptor, ssl::context& tls,
                                 Counters& counters) {
  for (;;) {
    tcp::socket socket(asio::make_strand(ioc));
    auto [ec] = co_await acceptor.async_accept(socket, kAwait);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    socket.set_option(tcp::no_delay(true));
    auto executor = socket.get_executor();
    asio::co_spawn(executor, session(std::move(socket), tls, counters), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dirArg;
  int threads = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--dir") {
      dirArg = argv[i + 1];
    } else if (a == "--threads") {
      threads = std::max(1, std::stoi(argv[i + 1]));
    } else {
      dirArg.clear();
      break;
    }
  }
  if (dirArg.empty() || argc % 2 == 0) {
    std::cerr << "usage: soak_upstream --dir DIR [--threads N]\n";
    return 2;
  }
  const fs::path dir = fs::absolute(dirArg);
  fs::create_directories(dir);

  // Blocked before any thread starts, so that only sigwait below sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const auto pki = corvane::nettest::MakeTestPki(
      {"DNS:api.openai.com", "DNS:chatgpt.com", "DNS:localhost", "IP:127.0.0.1"});
  ssl::context tls(ssl::context::tls_server);
  tls.use_certificate_chain(asio::buffer(pki.serverCertPem));
  tls.use_private_key(asio::buffer(pki.serverKeyPem), ssl::context::pem);

  asio::io_context ioc;
  tcp::acceptor acceptor(ioc);
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  acceptor.open(ep.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(ep);
  acceptor.listen(asio::socket_base::max_listen_connections);
  const std::string addr = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  if (!bench::WriteFileWhole(dir / "ca.pem", pki.rootPem) ||
      !bench::WriteFileWhole(dir / "upstream.env", "upstream=" + addr + "\n")) {
    std::cerr << "soak_upstream: cannot write to " << dir << "\n";
    return 1;
  }
  std::cout << "upstream=" << addr << std::endl;

  Counters counters;
  asio::co_spawn(ioc, acceptLoop(ioc, acceptor, tls, counters), asio::detached);
  std::vector<std::jthread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back([&ioc] { ioc.run(); });

  int sig = 0;
  sigwait(&signals, &sig);
  ioc.stop();
  pool.clear();
  std::printf("upstream served=%llu pii_small=%llu partial=%llu\n",
              static_cast<unsigned long long>(counters.served.load()),
              static_cast<unsigned long long>(counters.piiSmall.load()),
              static_cast<unsigned long long>(counters.partial.load()));
  return 0;
}

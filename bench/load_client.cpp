// Load generator for the proxy benchmark: HTTPS chat requests to an AI host, straight to a server
// or through an HTTP proxy (CONNECT, then TLS inside the tunnel), with every answer checked
// (status 200, body not empty). Prints one key=value line per run.
//   load    keep-alive connections sending POST /v1/chat/completions back to back for a
//           duration after a warm-up: rps, p50 and p99 latency, errors
//   first   a new connection to a new host name each time (connect, CONNECT, handshake, one
//           request), N times: median and p90 in ms, and the median of each step
//   sse     on one kept-alive connection, POST /v1/sse N times: median time from sending the
//           request to the arrival of the first event's bytes
//
//   load_client --host api.openai.com --connect 127.0.0.1:8443 [--proxy 127.0.0.1:8877]
//               [--connect-target host:port] --ca ca.pem [--mode load|first|sse] [--body 2048]
//               [--conns 8] [--duration 8] [--warmup 2] [--samples 50] [--threads 1]
//               [--fresh-domain bench.test]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "bench_support.h"

namespace {

namespace bench = corvane::bench;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

struct Config {
  std::string host = "api.openai.com";
  std::string connect;  // host:port dialled (the server, or the proxy when proxy is set)
  std::string proxy;
  std::string connectTarget;  // CONNECT line target; default host:443
  std::string ca;
  std::string mode = "load";
  size_t body = 2048;
  int conns = 8;
  double duration = 8;
  double warmup = 2;
  int samples = 50;
  int threads = 1;
  std::string freshDomain;  // first mode: host i is "f<i>.<freshDomain>"
};

std::pair<std::string, std::string> splitHostPort(const std::string& s) {
  const auto colon = s.rfind(':');
  if (colon == std::string::npos) return {s, "443"};
  return {s.substr(0, colon), s.substr(colon + 1)};
}

// A harmless Turkish prompt repeated to make the JSON body exactly `size` bytes (cut on a
// character boundary and padded with spaces, so the text stays valid UTF-8).
std::string makeBody(size_t size) {
  static const std::string kText =
      "Merhaba, bu hafta sonu İstanbul'da ailece gezebileceğimiz müzeler ve parklar hakkında "
      "kısa bir öneri listesi hazırlar mısın? Çocuklar tarihi yerleri ve deniz kenarını çok "
      "seviyor; öğle yemeği için de güzel bir balıkçı tavsiyesi olursa sevinirim. ";
  const std::string head = R"({"model":"x","messages":[{"role":"user","content":")";
  const std::string tail = R"("}]})";
  const size_t overhead = head.size() + tail.size();
  const size_t want = size > overhead + 1 ? size - overhead : 1;
  std::string content;
  while (content.size() < want) content += kText;
  size_t cut = want;
  while (cut > 0 && (static_cast<unsigned char>(content[cut]) & 0xC0) == 0x80) --cut;
  content.resize(cut);
  content.append(want - cut, ' ');
  return head + content + tail;
}

struct Stats {
  std::vector<double> latenciesMs;
  // first mode: the steps of each good sample (connect, CONNECT answer, TLS, request)
  std::vector<double> connectMs, tunnelMs, tlsMs, requestMs;
  uint64_t errors = 0;
  uint64_t measured = 0;
  uint64_t total = 0;  // completed answers, warm-up included (for CPU time per request)
};

using Stream = ssl::stream<tcp::socket>;

// When each step of opening a connection ended (first mode reports the steps apart).
struct Phases {
  Clock::time_point connected, tunnelled, secured;
};

// Dials, tunnels through the proxy when there is one, and completes TLS for `sni`.
asio::awaitable<std::unique_ptr<Stream>> open(const Config& cfg, ssl::context& tls,
                                              const std::string& sni, Phases* phases = nullptr) {
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [hostPart, portPart] = splitHostPort(cfg.connect);
  auto [rec, endpoints] = co_await resolver.async_resolve(hostPart, portPart, kAwait);
  if (rec) co_return nullptr;
  tcp::socket socket(ex);
  auto [cec, ep] = co_await asio::async_connect(socket, endpoints, kAwait);
  if (cec) co_return nullptr;
  socket.set_option(tcp::no_delay(true));
  if (phases) phases->connected = phases->tunnelled = Clock::now();
  if (!cfg.proxy.empty()) {
    const std::string target = cfg.connectTarget.empty() ? sni + ":443" : cfg.connectTarget;
    if (!co_await bench::ConnectThrough(socket, target)) co_return nullptr;
    if (phases) phases->tunnelled = Clock::now();
  }
  auto stream = std::make_unique<Stream>(std::move(socket), tls);
  if (!SSL_set_tlsext_host_name(stream->native_handle(), sni.c_str())) co_return nullptr;
  stream->set_verify_mode(ssl::verify_peer);
  stream->set_verify_callback(ssl::host_name_verification(sni));
  if (auto [hec] = co_await stream->async_handshake(ssl::stream_base::client, kAwait); hec) {
    co_return nullptr;
  }
  if (phases) phases->secured = Clock::now();
  co_return stream;
}

http::request<http::string_body> chatRequest(const std::string& host, const std::string& target,
                                             const std::string& body) {
  http::request<http::string_body> req{http::verb::post, target, 11};
  req.set(http::field::host, host);
  req.set(http::field::user_agent, "corvane-bench/1");
  req.set(http::field::content_type, "application/json");
  req.set(http::field::accept, "application/json");
  req.body() = body;
  req.keep_alive(true);
  req.prepare_payload();
  return req;
}

enum class Outcome { ok, okClosing, failed };

// One request and its checked answer. A server that ends the connection after a good answer
// (a request limit per connection) is no error; the worker then dials again.
asio::awaitable<Outcome> exchange(Stream& stream, beast::flat_buffer& buffer,
                                  const http::request<http::string_body>& req) {
  if (auto [wec, wn] = co_await http::async_write(stream, req, kAwait); wec) {
    co_return Outcome::failed;
  }
  http::response_parser<http::string_body> parser;
  parser.body_limit(16u << 20);
  auto [rec, rn] = co_await http::async_read(stream, buffer, parser, kAwait);
  if (rec) co_return Outcome::failed;
  const auto& res = parser.get();
  if (res.result() != http::status::ok || res.body().empty()) co_return Outcome::failed;
  co_return res.keep_alive() ? Outcome::ok : Outcome::okClosing;
}

asio::awaitable<void> loadWorker(const Config& cfg, ssl::context& tls, const std::string& body,
                                 Clock::time_point measureFrom, Clock::time_point end,
                                 Stats& stats) {
  const auto req = chatRequest(cfg.host, "/v1/chat/completions", body);
  while (Clock::now() < end) {
    auto stream = co_await open(cfg, tls, cfg.host);
    if (!stream) {
      if (Clock::now() >= measureFrom) ++stats.errors;
      continue;
    }
    beast::flat_buffer buffer;
    while (Clock::now() < end) {
      const auto t0 = Clock::now();
      const Outcome out = co_await exchange(*stream, buffer, req);
      const bool ok = out != Outcome::failed;
      const auto t1 = Clock::now();
      if (ok) ++stats.total;
      if (t0 >= measureFrom && t1 <= end) {
        if (ok) {
          stats.latenciesMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
          ++stats.measured;
        } else {
          ++stats.errors;
        }
      }
      if (out != Outcome::ok) break;
    }
  }
}

asio::awaitable<void> firstWorker(const Config& cfg, ssl::context& tls, const std::string& body,
                                  Stats& stats) {
  for (int i = 0; i < cfg.samples; ++i) {
    const std::string host =
        cfg.freshDomain.empty() ? cfg.host : "f" + std::to_string(i) + "." + cfg.freshDomain;
    const auto req = chatRequest(host, "/v1/chat/completions", body);
    const auto t0 = Clock::now();
    Phases ph;
    auto stream = co_await open(cfg, tls, host, &ph);
    bool ok = false;
    if (stream) {
      beast::flat_buffer buffer;
      ok = co_await exchange(*stream, buffer, req) != Outcome::failed;
    }
    const auto t1 = Clock::now();
    if (ok) {
      const auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
      };
      stats.connectMs.push_back(ms(ph.connected - t0));
      stats.tunnelMs.push_back(ms(ph.tunnelled - ph.connected));
      stats.tlsMs.push_back(ms(ph.secured - ph.tunnelled));
      stats.requestMs.push_back(ms(t1 - ph.secured));
      stats.latenciesMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    } else {
      ++stats.errors;
    }
  }
}

asio::awaitable<void> sseWorker(const Config& cfg, ssl::context& tls, const std::string& body,
                                Stats& stats) {
  const auto req = chatRequest(cfg.host, "/v1/sse", body);
  std::unique_ptr<Stream> stream;
  beast::flat_buffer buffer;
  for (int i = 0; i < cfg.samples; ++i) {
    if (!stream) {
      buffer.clear();
      stream = co_await open(cfg, tls, cfg.host);
      if (!stream) {
        ++stats.errors;
        continue;
      }
    }
    const auto t0 = Clock::now();
    bool ok = false;
    std::optional<Clock::time_point> firstEvent;
    http::response_parser<http::string_body> parser;
    parser.body_limit(1u << 20);
    if (auto [wec, wn] = co_await http::async_write(*stream, req, kAwait); !wec) {
      auto [hec, hn] = co_await http::async_read_header(*stream, buffer, parser, kAwait);
      ok = !hec && parser.get().result() == http::status::ok;
      while (ok && !parser.is_done()) {
        if (!firstEvent && parser.get().body().find("data:") != std::string::npos) {
          firstEvent = Clock::now();
        }
        auto [bec, bn] = co_await http::async_read_some(*stream, buffer, parser, kAwait);
        if (bec) ok = false;
      }
      if (ok && !firstEvent && parser.get().body().find("data:") != std::string::npos) {
        firstEvent = Clock::now();
      }
    }
    if (ok && firstEvent) {
      stats.latenciesMs.push_back(
          std::chrono::duration<double, std::milli>(*firstEvent - t0).count());
    } else {
      ++stats.errors;
      stream.reset();
    }
  }
}

int usage() {
  std::cerr << "usage: load_client --host NAME --connect HOST:PORT --ca PEM [--proxy HOST:PORT] "
               "[--connect-target HOST:PORT] [--mode load|first|sse] [--body BYTES] [--conns N] "
               "[--duration S] [--warmup S] [--samples N] [--threads N] [--fresh-domain D]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Config cfg;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string v = argv[++i];
    if (a == "--host")
      cfg.host = v;
    else if (a == "--connect")
      cfg.connect = v;
    else if (a == "--proxy")
      cfg.proxy = v;
    else if (a == "--connect-target")
      cfg.connectTarget = v;
    else if (a == "--ca")
      cfg.ca = v;
    else if (a == "--mode")
      cfg.mode = v;
    else if (a == "--body")
      cfg.body = std::stoul(v);
    else if (a == "--conns")
      cfg.conns = std::stoi(v);
    else if (a == "--duration")
      cfg.duration = std::stod(v);
    else if (a == "--warmup")
      cfg.warmup = std::stod(v);
    else if (a == "--samples")
      cfg.samples = std::stoi(v);
    else if (a == "--threads")
      cfg.threads = std::stoi(v);
    else if (a == "--fresh-domain")
      cfg.freshDomain = v;
    else
      return usage();
  }
  if (!cfg.proxy.empty()) cfg.connect = cfg.proxy;
  if (cfg.connect.empty() || cfg.ca.empty()) return usage();
  if (cfg.mode != "load" && cfg.mode != "first" && cfg.mode != "sse") return usage();

  ssl::context tls(ssl::context::tls_client);
  boost::system::error_code ec;
  tls.load_verify_file(cfg.ca, ec);
  if (ec) {
    std::cerr << "load_client: cannot load " << cfg.ca << ": " << ec.message() << "\n";
    return 1;
  }
  const std::string body = makeBody(cfg.body);

  asio::io_context ioc;
  const int workers = cfg.mode == "load" ? cfg.conns : 1;
  std::vector<Stats> stats(static_cast<size_t>(workers));
  const auto start = Clock::now();
  const auto measureFrom = start + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(cfg.warmup));
  const auto end = measureFrom + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(cfg.duration));
  for (int w = 0; w < workers; ++w) {
    // Each worker on a strand, so that several threads may run the context.
    auto strand = asio::make_strand(ioc);
    Stats& s = stats[static_cast<size_t>(w)];
    if (cfg.mode == "load") {
      asio::co_spawn(strand, loadWorker(cfg, tls, body, measureFrom, end, s), asio::detached);
    } else if (cfg.mode == "first") {
      asio::co_spawn(strand, firstWorker(cfg, tls, body, s), asio::detached);
    } else {
      asio::co_spawn(strand, sseWorker(cfg, tls, body, s), asio::detached);
    }
  }
  std::vector<std::thread> extra;
  for (int t = 1; t < cfg.threads; ++t) extra.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (auto& t : extra) t.join();

  Stats all;
  for (auto& s : stats) {
    all.latenciesMs.insert(all.latenciesMs.end(), s.latenciesMs.begin(), s.latenciesMs.end());
    all.errors += s.errors;
    all.measured += s.measured;
    all.total += s.total;
  }
  if (cfg.mode == "load") {
    std::printf(
        "mode=load body=%zu conns=%d rps=%.1f p50_ms=%.3f p99_ms=%.3f requests=%llu "
        "errors=%llu total=%llu\n",
        cfg.body, cfg.conns, static_cast<double>(all.measured) / cfg.duration,
        bench::Percentile(all.latenciesMs, 0.50), bench::Percentile(all.latenciesMs, 0.99),
        static_cast<unsigned long long>(all.measured), static_cast<unsigned long long>(all.errors),
        static_cast<unsigned long long>(all.total));
  } else if (cfg.mode == "first") {
    Stats& s = stats.front();
    std::printf(
        "mode=first median_ms=%.3f p90_ms=%.3f n=%zu errors=%llu connect_ms=%.3f "
        "tunnel_ms=%.3f tls_ms=%.3f request_ms=%.3f\n",
        bench::Percentile(all.latenciesMs, 0.50), bench::Percentile(all.latenciesMs, 0.90),
        all.latenciesMs.size(), static_cast<unsigned long long>(all.errors),
        bench::Percentile(s.connectMs, 0.50), bench::Percentile(s.tunnelMs, 0.50),
        bench::Percentile(s.tlsMs, 0.50), bench::Percentile(s.requestMs, 0.50));
  } else {
    const size_t n = all.latenciesMs.size();
    std::printf("mode=%s median_ms=%.3f p90_ms=%.3f n=%zu errors=%llu\n", cfg.mode.c_str(),
                bench::Percentile(all.latenciesMs, 0.50), bench::Percentile(all.latenciesMs, 0.90),
                n, static_cast<unsigned long long>(all.errors));
  }
  return 0;
}

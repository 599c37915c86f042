// Long-run checks of our intercepting proxy (scripts/soak-proxy.sh), against soak_upstream, which
// echoes each request's id and body size. Two modes:
//   soak  N keep-alive connections through the proxy (CONNECT, TLS trusting our root) send a set
//         number of chat requests of mixed body sizes; a share carry an identity number (403
//         expected, or 200 above the inspection limit, which passes uninspected), the rest are
//         harmless (200). Every answer is checked: status, the id echoed in header and body, the
//         byte count. Now and then a connection sends a head and part of a body and hangs up,
//         then dials again. Prints progress with the proxy's resident memory.
//   idle  opens many connections and leaves them silent, half plain TCP and half after CONNECT
//         and TLS; meanwhile runs ordinary requests on other connections and times them; then
//         waits for the proxy to close the silent ones and reports when it did.
// Output: "progress ..." / "idle ..." lines while running, then one "soak ..." or "idle-summary
// ..." key=value line, and "errors kind=count ..." for the soak.
//
//   soak_client --proxy-env DIR/proxy.env [--mode soak|idle] [--requests 100000] [--conns 16]
//               [--pii-percent 20] [--drop-permille 5] [--progress 10000]
//               [--mix 200:40,2048:30,20480:20,204800:8,1572864:2] [--timeout 60]
//               [--idle-conns 10000] [--idle-wait 160] [--probes 20]
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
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
using Stream = ssl::stream<beast::tcp_stream>;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kHost = "api.openai.com";
constexpr size_t kInspectionLimit = size_t{1} << 20;  // the proxy's; above it nothing is checked
constexpr std::string_view kPersonal = "TC kimlik no 10000000146 olan kişi. ";
constexpr size_t kIdWidth = 9;  // "s" + 8 digits: every body of a size class has the same length

struct Config {
  std::string mode = "soak";
  std::string proxyHost, proxyPort;
  std::string ca;
  int proxyPid = 0;
  uint64_t requests = 100000;
  int conns = 16;
  int piiPercent = 20;
  int dropPermille = 5;
  uint64_t progress = 10000;
  std::vector<std::pair<size_t, int>> mix = {
      {200, 40}, {2048, 30}, {20480, 20}, {204800, 8}, {1572864, 2}};
  int timeoutS = 60;
  int idleConns = 10000;
  int idleWaitS = 160;
  int probes = 20;
};

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

long rssKb(int pid) {
  if (pid <= 0) return -1;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::string fixedId(char prefix, uint64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%c%0*llu", prefix, static_cast<int>(kIdWidth - 1),
                static_cast<unsigned long long>(n));
  return buf;
}

// A chat body of exactly `size` bytes whose first member is the id (a placeholder of the id's
// width, overwritten per request at kIdOffset), with the identity number up front when `pii`.
constexpr size_t kIdOffset = 12;  // after {"soak_id":"
std::string makeBody(size_t size, bool pii) {
  static const std::string kText =
      "Merhaba, bu hafta sonu İstanbul'da ailece gezebileceğimiz müzeler ve parklar hakkında "
      "kısa bir öneri listesi hazırlar mısın? Çocuklar tarihi yerleri ve deniz kenarını çok "
      "seviyor; öğle yemeği için de güzel bir balıkçı tavsiyesi olursa sevinirim. ";
  const std::string head = R"({"soak_id":")" + std::string(kIdWidth, '0') +
                           R"(","model":"x","messages":[{"role":"user","content":")";
  const std::string tail = R"("}]})";
  std::string content = pii ? std::string(kPersonal) : std::string();
  const size_t overhead = head.size() + tail.size();
  const size_t want = size > overhead + content.size() ? size - overhead : content.size();
  while (content.size() < want) content += kText;
  size_t cut = want;
  while (cut > 0 && (static_cast<unsigned char>(content[cut]) & 0xC0) == 0x80) --cut;
  content.resize(cut);
  content.append(want - cut, ' ');
  return head + content + tail;
}

struct Shape {
  size_t cls;  // index into the mix
  bool pii;
};

// The same request index always gets the same shape, so runs are comparable.
Shape shapeOf(const Config& cfg, uint64_t i, int totalWeight) {
  std::mt19937_64 rng(i * 0x9E3779B97F4A7C15ull + 1);
  int w = static_cast<int>(rng() % static_cast<uint64_t>(totalWeight));
  size_t cls = 0;
  while (w >= cfg.mix[cls].second) w -= cfg.mix[cls++].second;
  return {cls, static_cast<int>(rng() % 100) < cfg.piiPercent};
}

// Dials the proxy, asks for a tunnel to the AI host and completes TLS trusting our root.
asio::awaitable<std::unique_ptr<Stream>> openTunnel(const Config& cfg, ssl::context& tls) {
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(cfg.proxyHost, cfg.proxyPort, kAwait);
  if (rec) co_return nullptr;
  beast::tcp_stream tcpStream(ex);
  tcpStream.expires_after(std::chrono::seconds(cfg.timeoutS));
  if (auto [cec, ep] = co_await tcpStream.async_connect(endpoints, kAwait); cec) co_return nullptr;
  tcpStream.socket().set_option(tcp::no_delay(true));
  const std::string target = std::string(kHost) + ":443";
  if (!co_await bench::ConnectThrough(tcpStream, target)) co_return nullptr;
  auto stream = std::make_unique<Stream>(std::move(tcpStream), tls);
  if (!SSL_set_tlsext_host_name(stream->native_handle(), std::string(kHost).c_str())) {
    co_return nullptr;
  }
  stream->set_verify_mode(ssl::verify_peer);
  stream->set_verify_callback(ssl::host_name_verification(std::string(kHost)));
  if (auto [hec] = co_await stream->async_handshake(ssl::stream_base::client, kAwait); hec) {
    co_return nullptr;
  }
  co_return stream;
}

http::request<http::string_body> chatRequest(const std::string& id, std::string body) {
  http::request<http::string_body> req{http::verb::post, "/v1/chat/completions", 11};
  req.set(http::field::host, kHost);
  req.set(http::field::content_type, "application/json");
  req.set("X-Soak-Id", id);
  req.body() = std::move(body);
  req.keep_alive(true);
  req.prepare_payload();
  return req;
}

// The string value of `"key":"..."` or the number of `"key":N` in a flat JSON answer.
std::string jsonField(const std::string& body, const std::string& key) {
  const std::string k = "\"" + key + "\":";
  size_t p = body.find(k);
  if (p == std::string::npos) return {};
  p += k.size();
  if (p < body.size() && body[p] == '"') {
    const size_t end = body.find('"', p + 1);
    return end == std::string::npos ? std::string() : body.substr(p + 1, end - p - 1);
  }
  size_t end = p;
  while (end < body.size() && std::isdigit(static_cast<unsigned char>(body[end]))) ++end;
  return body.substr(p, end - p);
}

// ---------------------------------------------------------------------------------------------
// soak

struct SoakState {
  SoakState(const Config& c, ssl::context& t) : cfg(c), tls(t) {}
  const Config& cfg;
  ssl::context& tls;
  std::vector<std::vector<std::string>> bodies;  // [class][pii]
  int totalWeight = 0;
  uint64_t next = 0;  // next request index to send
  uint64_t done = 0;  // answered or failed
  uint64_t drops = 0, dials = 0;
  uint64_t blocked = 0, passed = 0;  // good 403s and good 200s
  std::map<std::string, uint64_t> errors;
  int errorsShown = 0;
  std::vector<std::vector<double>> latencyMs;  // per class
  std::vector<std::pair<uint64_t, long>> rss;  // (done, kB)
  Clock::time_point start = Clock::now();

  void fail(const std::string& kind, const std::string& detail) {
    ++errors[kind];
    if (errorsShown++ < 10) std::cerr << "soak: error " << kind << ": " << detail << "\n";
  }
  void finished() {
    ++done;
    if (cfg.progress && done % cfg.progress == 0) {
      const long kb = rssKb(cfg.proxyPid);
      rss.emplace_back(done, kb);
      uint64_t errs = 0;
      for (auto& [k, n] : errors) errs += n;
      std::printf("progress done=%llu elapsed_s=%.1f rps=%.0f rss_kb=%ld errors=%llu drops=%llu\n",
                  static_cast<unsigned long long>(done), secondsSince(start),
                  static_cast<double>(done) / secondsSince(start), kb,
                  static_cast<unsigned long long>(errs), static_cast<unsigned long long>(drops));
      std::fflush(stdout);
    }
  }
};

// A client giving up mid-request: the full head, part of the body, then the connection is cut.
asio::awaitable<void> dropMidRequest(SoakState& st, Stream& stream, std::mt19937_64& rng) {
  const Shape shape = shapeOf(st.cfg, rng(), st.totalWeight);
  std::string body = st.bodies[shape.cls][shape.pii ? 1 : 0];
  const std::string id = fixedId('d', st.drops);
  body.replace(kIdOffset, kIdWidth, id);
  auto req = chatRequest(id, std::move(body));
  http::request_serializer<http::string_body> sr(req);
  stream.next_layer().expires_after(std::chrono::seconds(st.cfg.timeoutS));
  co_await http::async_write_header(stream, sr, kAwait);
  const std::string& b = req.body();
  const size_t part = std::max<size_t>(1, b.size() / 2);
  co_await asio::async_write(stream, asio::buffer(b.data(), part), kAwait);
  beast::error_code ignored;
  stream.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.next_layer().close();
  ++st.drops;
}

asio::awaitable<void> soakWorker(SoakState& st, int worker) {
  const Config& cfg = st.cfg;
  std::mt19937_64 rng(static_cast<uint64_t>(worker) + 77);
  std::unique_ptr<Stream> stream;
  beast::flat_buffer buffer;
  while (st.next < cfg.requests) {
    if (!stream) {
      buffer.clear();
      ++st.dials;
      stream = co_await openTunnel(cfg, st.tls);
      if (!stream) {
        st.fail("connect", "CONNECT or TLS through the proxy failed");
        asio::steady_timer pause(co_await asio::this_coro::executor,
                                 std::chrono::milliseconds(100));
        co_await pause.async_wait(kAwait);
        continue;
      }
    }
    if (static_cast<int>(rng() % 1000) < cfg.dropPermille) {
      co_await dropMidRequest(st, *stream, rng);
      stream.reset();
      continue;
    }
    const uint64_t i = st.next++;
    const Shape shape = shapeOf(cfg, i, st.totalWeight);
    const std::string id = fixedId('s', i);
    std::string body = st.bodies[shape.cls][shape.pii ? 1 : 0];
    body.replace(kIdOffset, kIdWidth, id);
    const size_t size = body.size();
    const unsigned expected = shape.pii && size <= kInspectionLimit ? 403 : 200;
    const auto req = chatRequest(id, std::move(body));

    const auto t0 = Clock::now();
    stream->next_layer().expires_after(std::chrono::seconds(cfg.timeoutS));
    auto [wec, wn] = co_await http::async_write(*stream, req, kAwait);
    if (wec) {
      st.fail(wec == beast::error::timeout ? "write_timeout" : "write", id + ": " + wec.message());
      stream.reset();
      st.finished();
      continue;
    }
    http::response_parser<http::string_body> parser;
    parser.body_limit(1u << 20);
    auto [rec, rn] = co_await http::async_read(*stream, buffer, parser, kAwait);
    if (rec) {
      // Sent in full and never answered: a lost answer.
      st.fail(rec == beast::error::timeout ? "lost_timeout" : "lost", id + ": " + rec.message());
      stream.reset();
      st.finished();
      continue;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const auto& res = parser.get();
    const std::string& rb = res.body();
    if (res.result_int() != expected) {
      st.fail("status", id + ": " + std::to_string(res.result_int()) + " where " +
                            std::to_string(expected) + " was expected (" + std::to_string(size) +
                            " B)");
    } else if (expected == 200) {
      const std::string headerId(res["X-Soak-Id"]);
      if (headerId != id || jsonField(rb, "soak_id") != id || jsonField(rb, "body_id") != id) {
        st.fail("mixed", id + ": answer carries header id '" + headerId + "', body " + rb);
      } else if (jsonField(rb, "bytes") != std::to_string(size)) {
        st.fail("bytes", id + ": sent " + std::to_string(size) + " B, the service got " +
                             jsonField(rb, "bytes"));
      } else {
        ++st.passed;
        st.latencyMs[shape.cls].push_back(ms);
      }
    } else if (rb.rfind(R"({"error":)", 0) != 0 || res.count("X-Soak-Id") != 0) {
      st.fail("block_body", id + ": " + rb.substr(0, 200));
    } else {
      ++st.blocked;
      st.latencyMs[shape.cls].push_back(ms);
    }
    st.finished();
    if (!res.keep_alive()) stream.reset();
  }
  if (stream) {
    stream->next_layer().expires_after(std::chrono::seconds(2));
    co_await stream->async_shutdown(kAwait);
  }
}

int runSoak(const Config& cfg, ssl::context& tls) {
  SoakState st(cfg, tls);
  for (auto& [size, w] : cfg.mix) {
    st.bodies.push_back({makeBody(size, false), makeBody(size, true)});
    st.totalWeight += w;
  }
  st.latencyMs.resize(cfg.mix.size());
  st.rss.emplace_back(0, rssKb(cfg.proxyPid));
  asio::io_context ioc;
  for (int w = 0; w < cfg.conns; ++w) asio::co_spawn(ioc, soakWorker(st, w), asio::detached);
  ioc.run();

  uint64_t errs = 0, lost = 0, mixed = 0;
  for (auto& [k, n] : st.errors) {
    errs += n;
    if (k.rfind("lost", 0) == 0) lost += n;
    if (k == "mixed" || k == "bytes") mixed += n;
  }
  const double secs = secondsSince(st.start);
  std::printf(
      "soak requests=%llu seconds=%.1f rps=%.1f errors=%llu lost=%llu mixed=%llu drops=%llu "
      "dials=%llu blocked=%llu passed=%llu rss_start_kb=%ld rss_end_kb=%ld",
      static_cast<unsigned long long>(st.done), secs, static_cast<double>(st.done) / secs,
      static_cast<unsigned long long>(errs), static_cast<unsigned long long>(lost),
      static_cast<unsigned long long>(mixed), static_cast<unsigned long long>(st.drops),
      static_cast<unsigned long long>(st.dials), static_cast<unsigned long long>(st.blocked),
      static_cast<unsigned long long>(st.passed), st.rss.front().second, rssKb(cfg.proxyPid));
  for (auto& [n, kb] : st.rss) {
    if (n) std::printf(" rss_%llu=%ld", static_cast<unsigned long long>(n), kb);
  }
  std::printf("\nerrors");
  if (st.errors.empty()) std::printf(" none");
  for (auto& [k, n] : st.errors)
    std::printf(" %s=%llu", k.c_str(), static_cast<unsigned long long>(n));
  std::printf("\n");
  for (size_t c = 0; c < cfg.mix.size(); ++c) {
    std::printf("latency body=%zu n=%zu p50_ms=%.2f p99_ms=%.2f\n", cfg.mix[c].first,
                st.latencyMs[c].size(), bench::Percentile(st.latencyMs[c], 0.5),
                bench::Percentile(st.latencyMs[c], 0.99));
  }
  return errs == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// idle

struct Silent {
  bool tls = false;
  Clock::time_point opened;
  std::optional<Clock::time_point> closed;
};

struct IdleState {
  IdleState(const Config& c, ssl::context& t) : cfg(c), tls(t) {}
  const Config& cfg;
  ssl::context& tls;
  std::vector<Silent> conns;
  std::vector<std::unique_ptr<Stream>> tlsStreams;
  std::vector<std::unique_ptr<tcp::socket>> plainSockets;
  int openFailures = 0;
  int openPlain = 0, openTls = 0;
};

// Waits on a silent connection until the proxy ends it (any read completion: EOF, close_notify,
// reset). Our side never sends a byte.
template <class S>
asio::awaitable<void> watch(IdleState& st, size_t index, S& s) {
  char byte;
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(&byte, 1), kAwait);
    if (ec) break;
  }
  st.conns[index].closed = Clock::now();
  (st.conns[index].tls ? st.openTls : st.openPlain)--;
}

asio::awaitable<void> openSilentTls(IdleState& st, int count, int& claimed) {
  while (claimed < count) {
    ++claimed;
    auto stream = co_await openTunnel(st.cfg, st.tls);
    if (!stream) {
      ++st.openFailures;
      continue;
    }
    stream->next_layer().expires_never();
    const size_t index = st.conns.size();
    st.conns.push_back({.tls = true, .opened = Clock::now(), .closed = {}});
    ++st.openTls;
    st.tlsStreams.push_back(std::move(stream));
    asio::co_spawn(co_await asio::this_coro::executor, watch(st, index, *st.tlsStreams.back()),
                   asio::detached);
  }
}

asio::awaitable<void> openSilentPlain(IdleState& st, int count, int& claimed) {
  auto ex = co_await asio::this_coro::executor;
  const tcp::endpoint ep(asio::ip::make_address(st.cfg.proxyHost),
                         static_cast<unsigned short>(std::stoi(st.cfg.proxyPort)));
  while (claimed < count) {
    ++claimed;
    auto socket = std::make_unique<tcp::socket>(ex);
    if (auto [ec] = co_await socket->async_connect(ep, kAwait); ec) {
      ++st.openFailures;
      continue;
    }
    const size_t index = st.conns.size();
    st.conns.push_back({.tls = false, .opened = Clock::now(), .closed = {}});
    ++st.openPlain;
    st.plainSockets.push_back(std::move(socket));
    asio::co_spawn(ex, watch(st, index, *st.plainSockets.back()), asio::detached);
  }
}

// Ordinary requests while the silent connections are open: each on a new tunnel (dial, CONNECT,
// TLS, one request) and as many on one kept-alive tunnel; every answer checked as in the soak.
asio::awaitable<void> probe(IdleState& st, std::vector<double>& freshMs,
                            std::vector<double>& keptMs, int& failures) {
  const std::string harmless = makeBody(2048, false);
  const std::string personal = makeBody(2048, true);
  auto one = [&](Stream& s, beast::flat_buffer& buf, uint64_t n,
                 bool pii) -> asio::awaitable<bool> {
    const std::string id = fixedId('p', n);
    std::string body = pii ? personal : harmless;
    body.replace(kIdOffset, kIdWidth, id);
    s.next_layer().expires_after(std::chrono::seconds(st.cfg.timeoutS));
    const auto req = chatRequest(id, std::move(body));
    auto [wec, wn] = co_await http::async_write(s, req, kAwait);
    if (wec) co_return false;
    http::response<http::string_body> res;
    auto [rec, rn] = co_await http::async_read(s, buf, res, kAwait);
    if (rec) co_return false;
    if (pii) co_return res.result_int() == 403;
    co_return res.result_int() == 200 && res["X-Soak-Id"] == id;
  };
  uint64_t n = 0;
  for (int i = 0; i < st.cfg.probes; ++i) {
    const auto t0 = Clock::now();
    auto s = co_await openTunnel(st.cfg, st.tls);
    beast::flat_buffer buf;
    if (s && co_await one(*s, buf, n++, i % 5 == 4)) {
      freshMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    } else {
      ++failures;
    }
  }
  auto s = co_await openTunnel(st.cfg, st.tls);
  beast::flat_buffer buf;
  for (int i = 0; i < st.cfg.probes; ++i) {
    const auto t0 = Clock::now();
    if (s && co_await one(*s, buf, n++, i % 5 == 4)) {
      keptMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    } else {
      ++failures;
    }
  }
}

asio::awaitable<void> sleepFor(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(kAwait);
}

struct CloseTimes {
  int closed = 0;
  int open = 0;
  double minS = 0, p50S = 0, maxS = 0;
};

CloseTimes closeTimes(const IdleState& st, bool tls) {
  std::vector<double> v;
  CloseTimes out;
  for (const auto& c : st.conns) {
    if (c.tls != tls) continue;
    if (!c.closed) {
      ++out.open;
      continue;
    }
    v.push_back(std::chrono::duration<double>(*c.closed - c.opened).count());
  }
  out.closed = static_cast<int>(v.size());
  if (!v.empty()) {
    out.minS = bench::Percentile(v, 0);
    out.p50S = bench::Percentile(v, 0.5);
    out.maxS = bench::Percentile(v, 1);
  }
  return out;
}

asio::awaitable<void> idleRun(IdleState& st) {
  const Config& cfg = st.cfg;
  auto ex = co_await asio::this_coro::executor;
  const auto t0 = Clock::now();
  const int tlsCount = cfg.idleConns / 2;
  const int plainCount = cfg.idleConns - tlsCount;
  const long rss0 = rssKb(cfg.proxyPid);
  st.conns.reserve(static_cast<size_t>(cfg.idleConns));
  st.tlsStreams.reserve(static_cast<size_t>(tlsCount));
  st.plainSockets.reserve(static_cast<size_t>(plainCount));

  // The TLS half first (the slow one); the plain half last, so that the plain connections' head
  // timeout starts when everything is open.
  int claimed = 0;
  {
    int live = 0;
    for (int k = 0; k < 64; ++k) {
      ++live;
      asio::co_spawn(ex, openSilentTls(st, tlsCount, claimed),
                     [&live](std::exception_ptr) { --live; });
    }
    while (live > 0) co_await sleepFor(std::chrono::milliseconds(50));
  }
  const double tlsOpenS = secondsSince(t0);
  const auto plainStart = Clock::now();
  claimed = 0;
  {
    int live = 0;
    for (int k = 0; k < 64; ++k) {
      ++live;
      asio::co_spawn(ex, openSilentPlain(st, plainCount, claimed),
                     [&live](std::exception_ptr) { --live; });
    }
    while (live > 0) co_await sleepFor(std::chrono::milliseconds(50));
  }
  const double plainOpenS = secondsSince(plainStart);
  co_await sleepFor(std::chrono::milliseconds(1000));
  const long rssOpen = rssKb(cfg.proxyPid);
  std::printf("idle opened tls=%d in %.1fs plain=%d in %.1fs failures=%d rss_kb=%ld (before %ld)\n",
              st.openTls, tlsOpenS, st.openPlain, plainOpenS, st.openFailures, rssOpen, rss0);
  std::fflush(stdout);

  std::vector<double> freshMs, keptMs;
  int probeFailures = 0;
  const int openDuringProbe = st.openTls + st.openPlain;
  co_await probe(st, freshMs, keptMs, probeFailures);
  std::printf(
      "idle probes with %d silent connections open: new tunnel+request p50_ms=%.2f max_ms=%.2f; "
      "kept-alive p50_ms=%.2f max_ms=%.2f; failures=%d\n",
      openDuringProbe, bench::Percentile(freshMs, 0.5), bench::Percentile(freshMs, 1),
      bench::Percentile(keptMs, 0.5), bench::Percentile(keptMs, 1), probeFailures);
  std::fflush(stdout);

  long rssPeak = rssOpen;
  const auto deadline = plainStart + std::chrono::seconds(cfg.idleWaitS);
  int lastReported = -1;
  while (Clock::now() < deadline && st.openTls + st.openPlain > 0) {
    co_await sleepFor(std::chrono::milliseconds(1000));
    const long kb = rssKb(cfg.proxyPid);
    rssPeak = std::max(rssPeak, kb);
    const int s = static_cast<int>(secondsSince(plainStart));
    if (s / 10 != lastReported) {
      lastReported = s / 10;
      std::printf("idle t=%ds open_plain=%d open_tls=%d rss_kb=%ld\n", s, st.openPlain, st.openTls,
                  kb);
      std::fflush(stdout);
    }
  }
  co_await sleepFor(std::chrono::milliseconds(1000));
  const CloseTimes plain = closeTimes(st, false), tls = closeTimes(st, true);
  std::printf(
      "idle-summary conns=%d tls=%d plain=%d open_failures=%d rss_before_kb=%ld rss_open_kb=%ld "
      "rss_peak_kb=%ld rss_after_kb=%ld probe_fresh_p50_ms=%.2f probe_fresh_max_ms=%.2f "
      "probe_kept_p50_ms=%.2f probe_kept_max_ms=%.2f probe_failures=%d "
      "plain_closed=%d plain_still_open=%d plain_close_min_s=%.1f plain_close_p50_s=%.1f "
      "plain_close_max_s=%.1f tls_closed=%d tls_still_open=%d tls_close_min_s=%.1f "
      "tls_close_p50_s=%.1f tls_close_max_s=%.1f\n",
      static_cast<int>(st.conns.size()), static_cast<int>(st.tlsStreams.size()),
      static_cast<int>(st.plainSockets.size()), st.openFailures, rss0, rssOpen, rssPeak,
      rssKb(cfg.proxyPid), bench::Percentile(freshMs, 0.5), bench::Percentile(freshMs, 1),
      bench::Percentile(keptMs, 0.5), bench::Percentile(keptMs, 1), probeFailures, plain.closed,
      plain.open, plain.minS, plain.p50S, plain.maxS, tls.closed, tls.open, tls.minS, tls.p50S,
      tls.maxS);
  std::fflush(stdout);
  // Ends the watchers still waiting, so that the context runs out.
  for (auto& s : st.tlsStreams) s->next_layer().close();
  for (auto& s : st.plainSockets) s->close();
}

int runIdle(const Config& cfg, ssl::context& tls) {
  // Each connection is a descriptor here as in the proxy.
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  if (lim.rlim_cur < static_cast<rlim_t>(cfg.idleConns) + 100) {
    std::cerr << "soak_client: descriptor limit " << lim.rlim_cur << " is below "
              << cfg.idleConns + 100 << "\n";
    return 1;
  }
  IdleState st(cfg, tls);
  asio::io_context ioc;
  asio::co_spawn(ioc, idleRun(st), asio::detached);
  ioc.run();
  return st.openFailures == 0 ? 0 : 1;
}

int usage() {
  std::cerr << "usage: soak_client --proxy-env FILE | --proxy HOST:PORT --ca PEM [--pid N] "
               "[--mode soak|idle] [--requests N] [--conns N] [--pii-percent P] "
               "[--drop-permille P] [--progress N] [--mix SIZE:W,...] [--timeout S] "
               "[--idle-conns N] [--idle-wait S] [--probes N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Config cfg;
  std::string proxy;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string v = argv[++i];
    if (a == "--proxy-env") {
      proxy = bench::EnvValue(bench::ReadFileWhole(v), "proxy");
      cfg.ca = bench::EnvValue(bench::ReadFileWhole(v), "root");
      const std::string pid = bench::EnvValue(bench::ReadFileWhole(v), "pid");
      cfg.proxyPid = pid.empty() ? 0 : std::stoi(pid);
    } else if (a == "--proxy") {
      proxy = v;
    } else if (a == "--ca") {
      cfg.ca = v;
    } else if (a == "--pid") {
      cfg.proxyPid = std::stoi(v);
    } else if (a == "--mode") {
      cfg.mode = v;
    } else if (a == "--requests") {
      cfg.requests = std::stoull(v);
    } else if (a == "--conns") {
      cfg.conns = std::stoi(v);
    } else if (a == "--pii-percent") {
      cfg.piiPercent = std::stoi(v);
    } else if (a == "--drop-permille") {
      cfg.dropPermille = std::stoi(v);
    } else if (a == "--progress") {
      cfg.progress = std::stoull(v);
    } else if (a == "--mix") {
      cfg.mix.clear();
      std::istringstream in(v);
      for (std::string item; std::getline(in, item, ',');) {
        const auto colon = item.find(':');
        if (colon == std::string::npos) return usage();
        cfg.mix.emplace_back(std::stoul(item.substr(0, colon)), std::stoi(item.substr(colon + 1)));
      }
    } else if (a == "--timeout") {
      cfg.timeoutS = std::stoi(v);
    } else if (a == "--idle-conns") {
      cfg.idleConns = std::stoi(v);
    } else if (a == "--idle-wait") {
      cfg.idleWaitS = std::stoi(v);
    } else if (a == "--probes") {
      cfg.probes = std::stoi(v);
    } else {
      return usage();
    }
  }
  const auto colon = proxy.rfind(':');
  if (colon == std::string::npos || cfg.ca.empty() || cfg.mix.empty()) return usage();
  if (cfg.mode != "soak" && cfg.mode != "idle") return usage();
  for (auto& [size, w] : cfg.mix) {
    if (w <= 0 || size < 160) return usage();  // room for the JSON frame and the identity number
  }
  cfg.proxyHost = proxy.substr(0, colon);
  cfg.proxyPort = proxy.substr(colon + 1);

  ssl::context tls(ssl::context::tls_client);
  boost::system::error_code ec;
  tls.load_verify_file(cfg.ca, ec);
  if (ec) {
    std::cerr << "soak_client: cannot load " << cfg.ca << ": " << ec.message() << "\n";
    return 1;
  }
  return cfg.mode == "soak" ? runSoak(cfg, tls) : runIdle(cfg, tls);
}

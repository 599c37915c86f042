// The proxy on real loopback sockets with plain-HTTP upstreams: forwarding of absolute-form
// requests, the request-body hook (answers, the limit, the worker pool), requests to the proxy
// itself, shutdown, and hostile input that must end one connection and nothing else.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "common/log.h"
#include "mitm/proxy.h"
#include "support/eventually.h"
#include "support/test_http_server.h"
#include "support/tunnel_client.h"

namespace corvane::mitm {
namespace {

using namespace std::chrono_literals;
using testsupport::RawExchange;
using testsupport::Reply;
using testsupport::TestHttpServer;

// Records what the proxy shows it; answers requests whose body says "BLOCK" itself, waits in
// requests whose body says "WAIT" until released or stopped, and answers the proxy's own
// address with a token.
class RecordingHooks : public Hooks {
 public:
  std::optional<mitm::Response> Request(const Exchange& ex, std::stop_token stop) override {
    {
      std::lock_guard lock(mu);
      bodies.push_back(ex.request.body);
      hosts.push_back(ex.request.url.host);
    }
    if (ex.request.body.find("WAIT") != std::string::npos) {
      std::unique_lock lock(mu);
      cv.wait(lock, stop, [&] { return released; });
      if (stop.stop_requested()) stoppedHooks++;
    }
    if (ex.request.body.find("BLOCK") != std::string::npos) {
      mitm::Response r;
      r.statusCode = 403;
      r.headers.Add("Content-Type", "text/plain");
      r.body = "blocked";
      return r;
    }
    return std::nullopt;
  }
  std::optional<mitm::Response> AccessProxyServer(const Exchange& ex, std::stop_token) override {
    if (ex.request.url.path != "/probe") return std::nullopt;
    mitm::Response r;
    r.body = "token-" + ex.request.url.rawQuery;
    return r;
  }
  void RequestError(const Exchange&, const Error&) override { errors++; }
  void Release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  std::vector<std::string> Bodies() {
    std::lock_guard lock(mu);
    return bodies;
  }

  std::mutex mu;
  std::condition_variable_any cv;
  bool released = false;
  std::vector<std::string> bodies, hosts;
  std::atomic<int> errors = 0, stoppedHooks = 0;
};

class ProxyHttpTest : public ::testing::Test {
 protected:
  ProxyHttpTest() {
    rootDir = std::filesystem::temp_directory_path() /
              ("corvane-mitm-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(rootDir);
  }
  ~ProxyHttpTest() override {
    StopProxy();
    std::error_code ec;
    std::filesystem::remove_all(rootDir, ec);
  }

  void StartProxy(Options options = {}) {
    // The upstreams here are 127.0.0.1 literals; the tests of that rule turn this off.
    options.allowPrivateTargetsForTest = allowPrivateTargets;
    options.listenAddress = "127.0.0.1:0";
    options.rootDir = rootDir.string();
    options.networkThreads = 2;
    auto created = Proxy::Create(options);
    ASSERT_TRUE(created) << created.error().message();
    proxy = std::move(*created);
    proxy->AddHooks(hooks);
    runner = std::thread([this] { startResult = proxy->Start(); });
    Result<std::string> listening = proxy->WaitListening();
    ASSERT_TRUE(listening) << listening.error().message();
    address = *listening;
  }
  void StopProxy() {
    if (!proxy) return;
    proxy->Shutdown();
    if (runner.joinable()) runner.join();
  }

  // A request to the upstream in absolute form through the proxy, over a fresh connection.
  std::string Raw(const std::string& bytes) { return RawExchange(address, bytes); }

  bool allowPrivateTargets = true;
  std::filesystem::path rootDir;
  std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
  std::unique_ptr<Proxy> proxy;
  std::thread runner;
  Error startResult;
  std::string address;
};

std::string post(uint16_t port, std::string_view body, std::string_view extra = "") {
  return "POST http://127.0.0.1:" + std::to_string(port) +
         "/v1/chat?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nProxy-Connection: keep-alive\r\nConnection: close\r\n" + std::string(extra) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

TEST_F(ProxyHttpTest, ForwardsWhatTheHookLetsPassAndAnswersWhatItStops) {
  TestHttpServer upstream(
      [](const auto& req) { return Reply{.status = 200, .body = "echo:" + req.body}; });
  StartProxy();

  const std::string passed = Raw(post(upstream.port(), "hello"));
  EXPECT_TRUE(passed.starts_with("HTTP/1.1 200")) << passed;
  EXPECT_TRUE(passed.ends_with("echo:hello")) << passed;
  ASSERT_EQ(upstream.requests().size(), 1u);
  const auto got = upstream.requests()[0];
  EXPECT_EQ(got.target, "/v1/chat?x=1");  // origin-form upstream
  EXPECT_EQ(got.Header("Proxy-Connection"), "");
  EXPECT_EQ(got.body, "hello");

  const std::string blocked = Raw(post(upstream.port(), "please BLOCK this"));
  EXPECT_TRUE(blocked.starts_with("HTTP/1.1 403")) << blocked;
  EXPECT_TRUE(blocked.ends_with("blocked"));
  EXPECT_EQ(upstream.requests().size(), 1u);  // never sent on
  EXPECT_EQ(upstream.connectionsAccepted(), 1u);

  // Empty bodies reach the hook as well.
  Raw("GET http://127.0.0.1:" + std::to_string(upstream.port()) + "/ HTTP/1.1\r\nHost: x\r\n" +
      "Connection: close\r\n\r\n");
  EXPECT_EQ(hooks->Bodies(), (std::vector<std::string>{"hello", "please BLOCK this", ""}));
}

// A hook that decides some requests at once: "INLINE-STOP" is answered there, "INLINE-PASS" is let
// through there; "COMPUTE-" ones are handed to the compute threads, which stop "COMPUTE-STOP";
// everything else goes on to Request. It notes the threads each way ran on.
class InlineHooks : public RecordingHooks {
 public:
  std::optional<InlineVerdict> RequestInline(const Exchange& ex) override {
    inlineCalls++;
    note(network);
    const std::string& body = ex.request.body;
    if (body.find("COMPUTE-") != std::string::npos) {
      InlineVerdict later;
      later.compute = [this](const Exchange& ex, std::stop_token) {
        note(compute);
        std::optional<mitm::Response> r;
        if (ex.request.body.find("COMPUTE-STOP") != std::string::npos) {
          r.emplace().statusCode = 403;
          r->body = "stopped by compute";
        }
        return r;
      };
      return later;
    }
    if (body.find("INLINE-PASS") != std::string::npos) return InlineVerdict{};
    if (body.find("INLINE-STOP") == std::string::npos) return std::nullopt;
    InlineVerdict now;
    now.answer.emplace().statusCode = 403;
    now.answer->body = "stopped inline";
    return now;
  }
  std::optional<mitm::Response> Request(const Exchange& ex, std::stop_token stop) override {
    note(pool);
    return RecordingHooks::Request(ex, stop);
  }
  void note(std::set<std::thread::id>& threads) {
    std::lock_guard lock(mu);
    threads.insert(std::this_thread::get_id());
  }
  std::atomic<int> inlineCalls = 0;
  std::set<std::thread::id> network, compute, pool;  // under mu
};

// A decision made at once, or by work on the compute threads, stands for Request's: a stop is
// answered without the upstream, a pass goes upstream, and Request sees neither. Compute work
// runs neither on a network thread nor on the worker pool (where it would take turns with hooks
// that wait).
TEST_F(ProxyHttpTest, InlineAndComputeDecisionsStandForRequest) {
  TestHttpServer upstream(
      [](const auto& req) { return Reply{.status = 200, .body = "echo:" + req.body}; });
  auto inlineHooks = std::make_shared<InlineHooks>();
  hooks = inlineHooks;
  StartProxy();

  struct Case {
    std::string body;
    std::string_view statusLine, ending;
  };
  const std::vector<Case> cases = {
      {"INLINE-STOP me", "HTTP/1.1 403", "stopped inline"},
      {"INLINE-PASS me", "HTTP/1.1 200", "echo:INLINE-PASS me"},
      {"COMPUTE-STOP me", "HTTP/1.1 403", "stopped by compute"},
      {"COMPUTE-PASS me", "HTTP/1.1 200", "echo:COMPUTE-PASS me"},
      {"please BLOCK this", "HTTP/1.1 403", "blocked"},  // left to Request
  };
  for (const Case& c : cases) {
    const std::string answer = Raw(post(upstream.port(), c.body));
    EXPECT_TRUE(answer.starts_with(c.statusLine)) << answer;
    EXPECT_TRUE(answer.ends_with(c.ending)) << answer;
  }

  EXPECT_EQ(inlineHooks->inlineCalls, 5);
  EXPECT_EQ(inlineHooks->Bodies(), std::vector<std::string>{"please BLOCK this"});
  ASSERT_EQ(upstream.requests().size(), 2u);
  EXPECT_EQ(upstream.requests()[0].body, "INLINE-PASS me");
  EXPECT_EQ(upstream.requests()[1].body, "COMPUTE-PASS me");
  std::lock_guard lock(inlineHooks->mu);
  ASSERT_FALSE(inlineHooks->compute.empty());
  for (std::thread::id id : inlineHooks->compute) {
    EXPECT_FALSE(inlineHooks->network.contains(id));
    EXPECT_FALSE(inlineHooks->pool.contains(id));
  }
}

// A tunnel to the HTTPS port gets its upstream connection (with TLS) as soon as it is set up;
// when the client then speaks plain HTTP inside it, the request still goes out plain.
TEST_F(ProxyHttpTest, PlainHttpInsideAnHttpsPortTunnel) {
  TestHttpServer upstream(
      [](const auto& req) { return Reply{.status = 200, .body = "echo:" + req.body}; });
  Options options;
  options.resolveForTest = {{"plain.test", "127.0.0.1:" + std::to_string(upstream.port())}};
  StartProxy(options);
  testsupport::TunnelClient client({.proxyAddress = address,
                                    .target = "plain.test:443",
                                    .rootPem = "",
                                    .sendSni = false,
                                    .tls = false});
  ASSERT_EQ(client.error(), "");
  auto res = client.Send(
      testsupport::MakeRequest("POST", "/v1/chat", "plain.test", "text/plain", "hello"));
  EXPECT_EQ(res.result_int(), 200u) << res.body();
  EXPECT_EQ(res.body(), "echo:hello");
  ASSERT_EQ(upstream.requests().size(), 1u);
  EXPECT_EQ(upstream.requests()[0].body, "hello");
}

TEST_F(ProxyHttpTest, BodiesAtTheLimitGoUpstreamUninspected) {
  TestHttpServer upstream([](const auto& req) {
    return Reply{.status = 200, .body = std::to_string(req.body.size())};
  });
  Options options;
  options.bodyLimit = 1000;
  StartProxy(options);

  const std::string below(999, 'a'), at(1000, 'b'), BLOCKbig = "BLOCK" + std::string(5000, 'c');
  EXPECT_TRUE(Raw(post(upstream.port(), below)).ends_with("999"));
  EXPECT_TRUE(Raw(post(upstream.port(), at)).ends_with("1000"));
  EXPECT_TRUE(Raw(post(upstream.port(), BLOCKbig)).ends_with("5005"));  // not inspected
  // Chunked, with the limit crossed part way: what was buffered goes first, then the rest.
  std::string chunked =
      "POST http://127.0.0.1:" + std::to_string(upstream.port()) +
      "/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: " + "chunked\r\n\r\n";
  for (int i = 0; i < 6; ++i) chunked += "12c\r\n" + std::string(300, 'd') + "\r\n";
  chunked += "0\r\n\r\n";
  EXPECT_TRUE(Raw(chunked).ends_with("1800"));
  EXPECT_EQ(hooks->Bodies(), (std::vector<std::string>{below}));
  ASSERT_EQ(upstream.requests().size(), 4u);
  EXPECT_EQ(upstream.requests()[3].body, std::string(1800, 'd'));
}

TEST_F(ProxyHttpTest, ExpectContinueIsAnsweredByTheProxy) {
  TestHttpServer upstream([](const auto& req) { return Reply{.status = 200, .body = req.body}; });
  StartProxy();
  const std::string reply = Raw(post(upstream.port(), "curl body", "Expect: 100-continue\r\n"));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200")) << reply;
  ASSERT_EQ(upstream.requests().size(), 1u);
  EXPECT_EQ(upstream.requests()[0].Header("Expect"), "");
}

TEST_F(ProxyHttpTest, ASlowHookDelaysOnlyItsOwnConnection) {
  TestHttpServer upstream([](const auto&) { return Reply{.status = 200, .body = "ok"}; });
  StartProxy();
  std::vector<std::thread> stuck;
  for (int i = 0; i < 6; ++i) {
    stuck.emplace_back([&] { Raw(post(upstream.port(), "WAIT for me")); });
  }
  std::this_thread::sleep_for(200ms);  // let them reach the hook
  const auto began = std::chrono::steady_clock::now();
  const std::string quick = Raw(post(upstream.port(), "quick"));
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_TRUE(quick.ends_with("ok")) << quick;
  EXPECT_LT(took, 2s);
  hooks->Release();
  for (auto& t : stuck) t.join();
  EXPECT_EQ(upstream.requests().size(), 7u);
}

TEST_F(ProxyHttpTest, RequestsToTheProxyItselfGoToItsHook) {
  StartProxy();
  const std::string probe =
      Raw("GET /probe?abc HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(probe.starts_with("HTTP/1.1 200")) << probe;
  EXPECT_TRUE(probe.ends_with("token-abc"));
  const std::string absolute =
      Raw("GET http://" + address + "/probe?xyz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(absolute.ends_with("token-xyz")) << absolute;
  EXPECT_TRUE(Raw("GET /other HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                  .starts_with("HTTP/1.1 404"));
}

TEST_F(ProxyHttpTest, ShutdownEndsOpenExchangesWithinItsBound) {
  TestHttpServer upstream([](const auto&) { return Reply{.status = 200, .body = "ok"}; });
  StartProxy();
  std::thread stuck([&] { Raw(post(upstream.port(), "WAIT forever")); });
  // An idle kept-alive connection must not hold shutdown either.
  testsupport::TunnelClient idle({.proxyAddress = address,
                                  .target = "127.0.0.1:" + std::to_string(upstream.port()),
                                  .rootPem = "",
                                  .sendSni = false,
                                  .tls = false});
  ASSERT_EQ(idle.error(), "");
  std::this_thread::sleep_for(200ms);
  const auto began = std::chrono::steady_clock::now();
  proxy->Shutdown();
  runner.join();
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_TRUE(startResult.Is(ErrProxyClosed())) << startResult.message();
  EXPECT_LT(took, 4500ms);
  EXPECT_GE(took, 2900ms);  // the stuck exchange had its grace
  EXPECT_EQ(hooks->stoppedHooks, 1);
  stuck.join();
  EXPECT_TRUE(proxy->Start().Is(ErrProxyClosed()));  // never serves again
}

// Hooks that throw: a throwing request hook counts as one that returned nothing, and a throwing
// notification ends its connection, which still gets its ClientDisconnected.
class ThrowingHooks : public RecordingHooks {
 public:
  void ClientConnected(const ClientConn&) override { connected++; }
  void ClientDisconnected(const ClientConn&) override {
    disconnected++;
    throw std::runtime_error("son kanca");  // must not take anything with it
  }
  void RequestHeaders(const Exchange& ex) override {
    if (ex.request.url.path == "/throw-headers") throw std::runtime_error("başlık kancası");
  }
  std::optional<mitm::Response> Request(const Exchange& ex, std::stop_token stop) override {
    if (ex.request.body == "THROW") throw std::runtime_error("istek kancası");
    return RecordingHooks::Request(ex, stop);
  }
  std::atomic<int> connected = 0, disconnected = 0;
};

TEST_F(ProxyHttpTest, HooksThatThrowEndNoMoreThanTheirOwnStep) {
  TestHttpServer upstream(
      [](const auto& req) { return Reply{.status = 200, .body = "echo:" + req.body}; });
  auto throwing = std::make_shared<ThrowingHooks>();
  hooks = throwing;
  log::LogCapture logs;
  StartProxy();

  const std::string passed = Raw(post(upstream.port(), "THROW"));
  EXPECT_TRUE(passed.ends_with("echo:THROW")) << passed;
  EXPECT_TRUE(logs.Contains("[proxy] UYARI: kanca hata verdi: istek kancası"));

  const std::string cut = Raw("GET http://127.0.0.1:" + std::to_string(upstream.port()) +
                              "/throw-headers HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(cut, "");
  EXPECT_TRUE(testsupport::Eventually(
      [&] { return logs.Contains("[proxy] UYARI: bağlantı hatayla bitti: başlık kancası"); }, 5s,
      10ms));

  EXPECT_TRUE(Raw(post(upstream.port(), "after")).ends_with("echo:after"));
  EXPECT_TRUE(testsupport::Eventually(
      [&] { return throwing->disconnected == 3 && throwing->connected == 3; }, 5s, 10ms))
      << throwing->connected << " connected, " << throwing->disconnected << " disconnected";
  EXPECT_TRUE(logs.Contains("[proxy] UYARI: kanca hata verdi: son kanca"));
}

TEST_F(ProxyHttpTest, ATakenPortFailsStartAtOnce) {
  StartProxy();
  Options options;
  options.listenAddress = address;
  options.rootDir = rootDir.string();
  auto second = Proxy::Create(options);
  ASSERT_TRUE(second);
  const Error err = (*second)->Start();
  EXPECT_TRUE(err);
  EXPECT_FALSE(err.Is(ErrProxyClosed()));
}

TEST_F(ProxyHttpTest, HostileInputEndsOnlyItsOwnConnection) {
  TestHttpServer upstream([](const auto& req) {
    if (req.target == "/cut")
      return Reply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"};
    return Reply{.status = 200, .body = "ok"};
  });
  TestHttpServer closed([](const auto&) { return Reply{}; });
  const uint16_t deadPort = closed.port();
  closed.Stop();
  StartProxy();
  const std::string up = "http://127.0.0.1:" + std::to_string(upstream.port());

  struct Case {
    const char* name;
    std::string bytes;
    const char* expectPrefix;   // empty: the proxy just closes
    bool mayJustClose = false;  // a flood: the answer may be lost when the proxy resets
  };
  const Case cases[] = {
      {"garbage request line", "\x16\x03\x01 hello\r\n\r\n", "HTTP/1.1 400"},
      {"header block of megabytes",
       "GET " + up + "/ HTTP/1.1\r\nX-Big: " + std::string(3 << 20, 'a') + "\r\n\r\n",
       "HTTP/1.1 431", true},
      {"bad chunk size",
       "POST " + up + "/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "HTTP/1.1 400"},
      {"endless chunk extension",
       "POST " + up + "/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;" +
           std::string(1 << 20, 'x'),
       "HTTP/1.1 400", true},
      {"client vanishes mid-body",
       "POST " + up + "/ HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly this", ""},
      {"upstream closes mid-response", "GET " + up + "/cut HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK"},
      {"upstream port with nothing listening",
       "GET http://127.0.0.1:" + std::to_string(deadPort) +
           "/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 502"},
      {"CONNECT to a bad target", "CONNECT nohost HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {"https absolute form without CONNECT",
       "GET https://example.com/ HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool vanish = std::string_view(c.name) == "client vanishes mid-body";
    if (vanish) {
      testsupport::SendAndClose(address, c.bytes);
    } else {
      const std::string reply = Raw(c.bytes);
      EXPECT_TRUE(reply.starts_with(c.expectPrefix) || (c.mayJustClose && reply.empty()))
          << reply.substr(0, 200);
    }
    // The proxy still serves others.
    EXPECT_TRUE(
        Raw("GET " + up + "/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").ends_with("ok"));
  }
}

// Notes every upstream connection and tunnel failure the proxy reports.
class ConnectionHooks : public RecordingHooks {
 public:
  void ServerConnected(const ConnContext&) override { serverConnections++; }
  void TunnelError(const ConnContext&, std::string_view, const Error&) override { tunnelErrors++; }
  std::atomic<int> serverConnections = 0, tunnelErrors = 0;
};

// The proxy is no way into the machine or its network: a CONNECT to a loopback, private or
// mapped address is refused before it is answered and before anything is dialled; an
// absolute-form request is refused at the address it names or that its name resolves to.
TEST_F(ProxyHttpTest, InternalAddressesAreRefusedBeforeAnyConnection) {
  TestHttpServer upstream([](const auto&) { return Reply{.status = 200, .body = "ok"}; });
  auto connections = std::make_shared<ConnectionHooks>();
  hooks = connections;
  allowPrivateTargets = false;
  log::LogCapture logs;
  StartProxy();
  const std::string port = std::to_string(upstream.port());
  auto connect = [&](const std::string& target) {
    return Raw("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
  };
  // Loopback first: a listener there shows whether anything was dialled. Only when those hold are
  // the private ones tried, so that a broken rule never sends a byte towards the network.
  for (const std::string& target : {"127.0.0.1:" + port, "[::1]:" + port,
                                    "[::ffff:127.0.0.1]:" + port, std::string("127.0.0.1:443")}) {
    const std::string reply = connect(target);
    ASSERT_TRUE(reply.starts_with("HTTP/1.1 403")) << target << ": " << reply;
    EXPECT_NE(reply.find("iç ağ adreslerine bağlantıya izin verilmiyor"), std::string::npos);
  }
  ASSERT_EQ(upstream.connectionsAccepted(), 0u);
  for (const std::string target : {"10.0.0.1:443", "192.168.1.1:80", "[fe80::1]:443"}) {
    const std::string reply = connect(target);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 403")) << target << ": " << reply;
  }
  EXPECT_EQ(connections->tunnelErrors, 7);

  // Absolute form: the literal, and names that resolve to loopback.
  for (const std::string host : {"127.0.0.1", "localhost", "127.1"}) {
    const std::string reply = Raw("GET http://" + host + ":" + port +
                                  "/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 403")) << host << ": " << reply;
  }
  // A name in a CONNECT is judged when its upstream connection is made: the tunnel's first
  // request gets the refusal.
  testsupport::TunnelClient named({.proxyAddress = address,
                                   .target = "localhost:" + port,
                                   .rootPem = "",
                                   .sendSni = false,
                                   .tls = false});
  ASSERT_EQ(named.error(), "");
  auto res = named.Send(testsupport::MakeRequest("GET", "/", "localhost"));
  EXPECT_EQ(res.result_int(), 403u) << res.body();
  EXPECT_EQ(upstream.connectionsAccepted(), 0u);
  EXPECT_EQ(connections->serverConnections, 0);
  EXPECT_TRUE(logs.Contains("[proxy] 10.0.0.1:443: iç ağ adreslerine bağlantıya izin verilmiyor"));
}

}  // namespace
}  // namespace corvane::mitm

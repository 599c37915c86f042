// The proxy intercepting TLS on real loopback sockets: a test CA plays the public web (the fake
// AI upstream's certificate and the proxy's upstream trust), the client trusts the proxy's own
// root. Streams must flow live, WebSockets both ways, and untrusted upstreams must get 502.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "mitm/proxy.h"
#include "mitm/root_ca.h"
#include "net/test_pki.h"
#include "support/fake_ai_upstream.h"
#include "support/tunnel_client.h"

namespace corvane::mitm {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;
using testsupport::FakeAIUpstream;
using testsupport::MakeRequest;
using testsupport::TunnelClient;

class CountingHooks : public Hooks {
 public:
  std::optional<mitm::Response> Request(const Exchange& ex, std::stop_token) override {
    requests++;
    lastHost = ex.request.url.host;
    return std::nullopt;
  }
  void SSEMessage(const Exchange&, const SSEEvent&) override { events++; }
  void WebSocketStart(const Exchange&) override { sockets++; }
  void TunnelError(const ConnContext&, std::string_view, const Error&) override { tunnelErrors++; }
  std::atomic<int> requests = 0, events = 0, sockets = 0, tunnelErrors = 0;
  std::string lastHost;
};

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ProxyTlsTest : public ::testing::Test {
 protected:
  static bool catalogue(std::string_view host) {
    return host == "api.openai.com" || host == "example.com";
  }

  ProxyTlsTest()
      : pki(nettest::MakeTestPki({"DNS:api.openai.com", "DNS:example.com"})),
        upstream({.certChainPem = pki.serverCertPem, .keyPem = pki.serverKeyPem}) {
    rootDir = std::filesystem::temp_directory_path() /
              ("corvane-mitm-tls-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(rootDir);
    Options options;
    options.listenAddress = "127.0.0.1:0";
    options.rootDir = rootDir.string();
    options.networkThreads = 2;
    options.upstreamTrust.caPem = pki.rootPem;
    options.resolveForTest = {{"api.openai.com", upstream.address()},
                              {"example.com", upstream.address()}};
    // The fake services listen on loopback, where only catalogue hosts may be reached.
    options.mayReachInternal = catalogue;
    auto created = Proxy::Create(options);
    EXPECT_TRUE(created) << created.error().message();
    proxy = std::move(*created);
    proxy->AddHooks(hooks);
    runner = std::thread([this] { startResult = proxy->Start(); });
    Result<std::string> listening = proxy->WaitListening();
    EXPECT_TRUE(listening) << listening.error().message();
    address = listening.value_or("");
    ourRoot = readFile(rootDir / kRootCertFile);
  }
  ~ProxyTlsTest() override {
    proxy->Shutdown();
    runner.join();
    std::error_code ec;
    std::filesystem::remove_all(rootDir, ec);
  }

  TunnelClient tunnel(std::string target = "api.openai.com:443", bool sni = true) {
    return TunnelClient({.proxyAddress = address,
                         .target = std::move(target),
                         .rootPem = ourRoot,
                         .sendSni = sni,
                         .tls = true});
  }

  nettest::TestPki pki;
  FakeAIUpstream upstream;
  std::filesystem::path rootDir;
  std::shared_ptr<CountingHooks> hooks = std::make_shared<CountingHooks>();
  std::unique_ptr<Proxy> proxy;
  std::thread runner;
  Error startResult;
  std::string address, ourRoot;
};

TEST_F(ProxyTlsTest, RequestsFlowOverOneKeptUpstreamConnection) {
  TunnelClient client = tunnel();
  ASSERT_EQ(client.error(), "");
  for (int i = 0; i < 3; ++i) {
    auto res = client.Send(MakeRequest("POST", "/v1/chat/completions", "api.openai.com",
                                       "application/json", R"({"prompt":"merhaba"})"));
    EXPECT_EQ(res.result_int(), 200u) << res.body();
    EXPECT_EQ(res.body(), R"({"ok":true,"method":"POST","bytes":20})");
  }
  EXPECT_EQ(hooks->requests, 3);
  EXPECT_EQ(hooks->lastHost, "api.openai.com");
  EXPECT_EQ(upstream.connectionsAccepted(), 1u);
  // Without SNI the CONNECT host names the leaf.
  TunnelClient bare = tunnel("api.openai.com:443", false);
  ASSERT_EQ(bare.error(), "");
  EXPECT_EQ(bare.Send(MakeRequest("GET", "/", "api.openai.com")).result_int(), 200u);
}

// The upstream connection is made while the client's handshake with us runs (from the CONNECT
// on for the HTTPS port, from the client's first bytes elsewhere), so the first request finds it
// ready; it is the one connection the requests then use.
TEST_F(ProxyTlsTest, TheUpstreamIsConnectedDuringTheTunnelsSetUp) {
  for (const char* target : {"api.openai.com:443", "api.openai.com:8443"}) {
    SCOPED_TRACE(target);
    const size_t before = upstream.connectionsAccepted(), sent = upstream.requests().size();
    TunnelClient client = tunnel(target);
    ASSERT_EQ(client.error(), "");
    for (int i = 0; i < 500 && upstream.connectionsAccepted() == before; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(upstream.connectionsAccepted(), before + 1);
    EXPECT_EQ(upstream.requests().size(), sent);  // connected, nothing sent
    auto res = client.Send(MakeRequest("POST", "/v1/chat", "api.openai.com", "text/plain", "hi"));
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_EQ(upstream.connectionsAccepted(), before + 1);
  }
}

TEST_F(ProxyTlsTest, ServerSentEventsArriveOneByOne) {
  TunnelClient client = tunnel();
  ASSERT_EQ(client.error(), "");
  auto req = MakeRequest("POST", "/v1/sse", "api.openai.com", "application/json", "{}");
  req.prepare_payload();
  http::write(client.stream(), req);
  http::response_parser<http::buffer_body> parser;
  http::read_header(client.stream(), client.buffer(), parser);
  ASSERT_EQ(parser.get().result_int(), 200u);
  std::string seen;
  int k = 0;
  char piece[4096];
  // The upstream sends event k + 1 only after EventSeen(k): a buffering proxy stalls here and
  // the read times out.
  while (!parser.is_done() && k < FakeAIUpstream::kSSEEvents) {
    parser.get().body().data = piece;
    parser.get().body().size = sizeof piece;
    boost::system::error_code ec;
    http::read_some(client.stream(), client.buffer(), parser, ec);
    ASSERT_TRUE(!ec || ec == http::error::need_buffer) << ec.message();
    seen.append(piece, sizeof piece - parser.get().body().size);
    while (seen.find("data: event " + std::to_string(k + 1) + "\n\n") != std::string::npos) {
      upstream.EventSeen(++k);
    }
  }
  EXPECT_EQ(k, FakeAIUpstream::kSSEEvents);
  EXPECT_EQ(hooks->events, FakeAIUpstream::kSSEEvents);
}

TEST_F(ProxyTlsTest, WebSocketEchoThroughTheTunnel) {
  TunnelClient client = tunnel();
  ASSERT_EQ(client.error(), "");
  beast::websocket::stream<TunnelClient::Stream&> ws(client.stream());
  ws.handshake("api.openai.com", "/ws");
  for (const std::string text : {"ilk mesaj", "ikinci"}) {
    ws.write(boost::asio::buffer(text));
    beast::flat_buffer got;
    ws.read(got);
    EXPECT_EQ(beast::buffers_to_string(got.data()), text);
  }
  ws.close(beast::websocket::close_code::normal);
  EXPECT_EQ(hooks->sockets, 1);
}

TEST_F(ProxyTlsTest, AnUpstreamFromAnUntrustedCAGets502) {
  // A second CA nobody trusts: the same fake server shape, another chain.
  nettest::TestPki rogue = nettest::MakeTestPki({"DNS:api.openai.com"});
  FakeAIUpstream impostor({.certChainPem = rogue.serverCertPem, .keyPem = rogue.serverKeyPem});
  Options options;
  options.listenAddress = "127.0.0.1:0";
  options.rootDir = rootDir.string();
  options.upstreamTrust.caPem = pki.rootPem;
  options.resolveForTest = {{"api.openai.com", impostor.address()}};
  options.mayReachInternal = catalogue;
  auto created = Proxy::Create(options);
  ASSERT_TRUE(created);
  std::unique_ptr<Proxy> second = std::move(*created);
  std::thread run([&] { EXPECT_TRUE(second->Start().Is(ErrProxyClosed())); });
  Result<std::string> listening = second->WaitListening();
  ASSERT_TRUE(listening) << listening.error().message();
  TunnelClient client({.proxyAddress = *listening,
                       .target = "api.openai.com:443",
                       .rootPem = ourRoot,
                       .sendSni = true,
                       .tls = true});
  ASSERT_EQ(client.error(), "");
  // The second request on the same client connection must not find a refused upstream open.
  for (int round = 0; round < 2; ++round) {
    auto res = client.Send(MakeRequest("POST", "/v1/chat", "api.openai.com", "text/plain", "hi"));
    EXPECT_EQ(res.result_int(), 502u);
    EXPECT_NE(res.body().find("sertifikası doğrulanamadı"), std::string::npos) << res.body();
  }
  EXPECT_TRUE(impostor.requests().empty());
  second->Shutdown();
  run.join();
}

TEST_F(ProxyTlsTest, AClientThatRejectsOurRootIsATunnelError) {
  TunnelClient client({.proxyAddress = address,
                       .target = "api.openai.com:443",
                       .rootPem = pki.rootPem,  // not our root
                       .sendSni = true,
                       .tls = true});
  EXPECT_NE(client.error(), "");
  for (int i = 0; i < 100 && hooks->tunnelErrors == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(hooks->tunnelErrors, 1);
  TunnelClient good = tunnel();  // the proxy serves on
  EXPECT_EQ(good.error(), "");
}

}  // namespace
}  // namespace corvane::mitm

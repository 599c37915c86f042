// The proxy server with the real inspection hook and the real pipeline, through real TLS on
// loopback: a test CA plays the public web, the client trusts the proxy's root. Personal data
// must be stopped before any byte reaches the AI service; everything else must pass untouched.
#include "proxy/server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "analyzer/pipeline.h"
#include "common/log.h"
#include "mitm/root_ca.h"
#include "net/test_pki.h"
#include "proxy/block_response.h"
#include "support/fake_ai_upstream.h"
#include "support/tunnel_client.h"

namespace corvane::proxy {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeAIUpstream;
using testsupport::MakeRequest;
using testsupport::TunnelClient;

// Blocks analyses of texts holding "BEKLE" until released (a slow local model).
class GatedAnalyzer : public analyzer::Analyzer {
 public:
  analyzer::AnalysisResult Analyze(std::string_view text, std::stop_token stop) const override {
    if (text.find("BEKLE") != std::string_view::npos) {
      std::unique_lock lock(mu);
      cv.wait(lock, stop, [&] { return released; });
    }
    return {};
  }
  void Release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  mutable std::mutex mu;
  mutable std::condition_variable_any cv;
  bool released = false;
};

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ServerTest : public ::testing::Test {
 protected:
  ServerTest()
      : pki(nettest::MakeTestPki({"DNS:api.openai.com", "DNS:chatgpt.com", "DNS:example.com"})),
        upstream({.certChainPem = pki.serverCertPem, .keyPem = pki.serverKeyPem}) {
    caDir = std::filesystem::temp_directory_path() /
            ("corvane-server-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(caDir);
    server.host = "127.0.0.1";
    server.port = 0;
    server.CAPath = caDir.string();
    server.pipeline = analyzer::NewPipeline(true, true, false, "", "", 0);
    server.onBlock = [this](std::string_view host, const analyzer::AnalysisResult&,
                            std::string_view user) {
      std::lock_guard lock(mu);
      blockedHosts.emplace_back(host);
      blockedUsers.emplace_back(user);
    };
    server.upstreamTrust.caPem = pki.rootPem;
    server.resolveForTest = {{"api.openai.com", upstream.address()},
                             {"chatgpt.com", upstream.address()},
                             {"example.com", upstream.address()}};
  }
  ~ServerTest() override {
    server.Stop();
    if (runner.joinable()) runner.join();
    std::error_code ec;
    std::filesystem::remove_all(caDir, ec);
  }

  void Run() {
    runner = std::thread([this] { result = server.Start(); });
    Result<std::string> listening = server.WaitListening();
    ASSERT_TRUE(listening) << listening.error().message();
    ourRoot = readFile(CACertPath(caDir.string()));
  }

  TunnelClient tunnel(std::string target = "api.openai.com:443") {
    return TunnelClient({.proxyAddress = server.ListenAddress(),
                         .target = std::move(target),
                         .rootPem = ourRoot,
                         .sendSni = true,
                         .tls = true});
  }

  nettest::TestPki pki;
  FakeAIUpstream upstream;
  std::filesystem::path caDir;
  Server server;
  std::thread runner;
  Error result;
  std::string ourRoot;
  std::mutex mu;
  std::vector<std::string> blockedHosts;
  std::vector<std::string> blockedUsers;  // the users the hook named, in the same order
};

TEST_F(ServerTest, PersonalDataNeverReachesTheService) {
  log::LogCapture logs;
  Run();
  TunnelClient client = tunnel();
  ASSERT_EQ(client.error(), "");

  auto harmless =
      client.Send(MakeRequest("POST", "/v1/chat/completions", "api.openai.com", "application/json",
                              R"({"prompt":"Bana kısa bir şiir yazar mısın?"})"));
  EXPECT_EQ(harmless.result_int(), 200u);
  ASSERT_EQ(upstream.requests().size(), 1u);

  auto json =
      client.Send(MakeRequest("POST", "/v1/chat/completions", "api.openai.com", "application/json",
                              R"({"prompt":"TC kimlik no 10000000146 olan kişi"})"));
  EXPECT_EQ(json.result_int(), 403u);
  EXPECT_EQ(json[boost::beast::http::field::content_type], "application/json; charset=utf-8");
  EXPECT_EQ(json.body(), buildBlockedJSON("TC Kimlik Numarası"));

  TunnelClient page = tunnel();
  auto form = page.Send(MakeRequest("POST", "/submit", "api.openai.com",
                                    "application/x-www-form-urlencoded",
                                    "message=kimlik+numaram+10000000146+l%C3%BCtfen"));
  EXPECT_EQ(form.result_int(), 403u);
  EXPECT_EQ(form.body(), buildBlockedHTML("api.openai.com", {"TC Kimlik Numarası"}));

  EXPECT_EQ(upstream.requests().size(), 1u);  // no byte of either blocked request went on
  EXPECT_EQ(blockedHosts, (std::vector<std::string>{"api.openai.com", "api.openai.com"}));
  EXPECT_TRUE(logs.Contains("[proxy] MITM proxy başlatılıyor: 127.0.0.1:0"));
#ifndef _WIN32
  // Each block names the user of the program that sent it, from the system's connection table:
  // this test process's.
  const std::string self = fmt::format("uid:{}", geteuid());
  EXPECT_EQ(blockedUsers, (std::vector<std::string>{self, self}));
#endif
}

// "chatgpt.com." is chatgpt.com to the browser and its resolver: through a CONNECT or as the
// host of a plain request, upper case or not, it is inspected and blocked like the plain name,
// and what passes reaches the service under the plain name (SNI and certificate check).
TEST_F(ServerTest, TheAbsoluteSpellingOfAnAIHostIsInspectedLikeThePlainOne) {
  Run();
  const std::string personal = R"({"prompt":"TC kimlik no 10000000146 olan kişi"})";
  for (const std::string target : {"chatgpt.com.:443", "CHATGPT.COM.:443"}) {
    SCOPED_TRACE(target);
    TunnelClient client = tunnel(target);
    ASSERT_EQ(client.error(), "");
    auto harmless = client.Send(MakeRequest("POST", "/backend-api/conversation", "chatgpt.com.",
                                            "application/json",
                                            R"({"prompt":"Bana kısa bir şiir yazar mısın?"})"));
    EXPECT_EQ(harmless.result_int(), 200u) << harmless.body();
    auto blocked = client.Send(MakeRequest("POST", "/backend-api/conversation", "chatgpt.com.",
                                           "application/json", personal));
    EXPECT_EQ(blocked.result_int(), 403u);
    EXPECT_EQ(blocked.body(), buildBlockedJSON("TC Kimlik Numarası"));
  }
  const std::string plain =
      testsupport::RawExchange(server.ListenAddress(),
                               "POST http://ChatGPT.com./backend-api/conversation HTTP/1.1\r\n"
                               "Host: ChatGPT.com.\r\nContent-Type: application/json\r\n"
                               "Connection: close\r\nContent-Length: " +
                                   std::to_string(personal.size()) + "\r\n\r\n" + personal);
  EXPECT_TRUE(plain.starts_with("HTTP/1.1 403")) << plain;
  EXPECT_EQ(upstream.requests().size(), 2u);  // only the harmless ones
  std::lock_guard lock(mu);
  EXPECT_EQ(blockedHosts, (std::vector<std::string>{"chatgpt.com", "chatgpt.com", "chatgpt.com"}));
}

TEST_F(ServerTest, LargeBodiesGetAndOtherHostsPassUntouched) {
  // example.com stands for the public web here, but its fake listens on loopback.
  server.allowPrivateTargetsForTest = true;
  Run();
  TunnelClient client = tunnel();
  ASSERT_EQ(client.error(), "");
  const std::string big = R"({"prompt":"10000000146 )" + std::string(2 << 20, 'a') + R"("})";
  auto res =
      client.Send(MakeRequest("POST", "/v1/files", "api.openai.com", "application/json", big));
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_NE(res.body().find(std::to_string(big.size())), std::string::npos);

  auto get = client.Send(MakeRequest("GET", "/?q=10000000146", "api.openai.com"));
  EXPECT_EQ(get.result_int(), 200u);

  TunnelClient other = tunnel("example.com:443");
  ASSERT_EQ(other.error(), "");
  auto post = other.Send(MakeRequest("POST", "/api", "example.com", "application/json",
                                     R"({"prompt":"TC kimlik no 10000000146 olan kişi"})"));
  EXPECT_EQ(post.result_int(), 200u);
  EXPECT_EQ(upstream.requests().size(), 3u);
  EXPECT_TRUE(blockedHosts.empty());
}

// Only AI hosts may be mapped to a local address: another name that resolves there, and any
// address literal, is refused with 403 before the upstream sees a byte.
TEST_F(ServerTest, OnlyAIHostsMayReachALocalAddress) {
  Run();
  TunnelClient ai = tunnel();
  ASSERT_EQ(ai.error(), "");
  EXPECT_EQ(ai.Send(MakeRequest("GET", "/", "api.openai.com")).result_int(), 200u);

  TunnelClient other = tunnel("example.com:443");
  ASSERT_EQ(other.error(), "");
  auto refused = other.Send(MakeRequest("GET", "/", "example.com"));
  EXPECT_EQ(refused.result_int(), 403u);
  EXPECT_NE(refused.body().find("iç ağ adreslerine bağlantıya izin verilmiyor"), std::string::npos)
      << refused.body();

  TunnelClient literal = tunnel(upstream.address());
  EXPECT_EQ(literal.error(), "CONNECT: 403");
  EXPECT_EQ(upstream.requests().size(), 1u);
  EXPECT_EQ(upstream.connectionsAccepted(), 1u);
}

TEST_F(ServerTest, ASlowAnalysisHoldsOnlyItsOwnConnection) {
  auto gated = std::make_shared<GatedAnalyzer>();
  server.pipeline = gated;
  Run();
  std::vector<std::thread> slow;
  for (int i = 0; i < 6; ++i) {
    slow.emplace_back([&] {
      TunnelClient c = tunnel();
      c.Send(MakeRequest("POST", "/v1/chat", "api.openai.com", "text/plain",
                         "BEKLE: bu istek yavaş bir modele gider."));
    });
  }
  std::this_thread::sleep_for(300ms);
  TunnelClient quick = tunnel();
  const auto began = std::chrono::steady_clock::now();
  auto res = quick.Send(MakeRequest("POST", "/v1/chat", "api.openai.com", "text/plain",
                                    "Bana kısa bir şiir yazar mısın lütfen?"));
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  gated->Release();
  for (auto& t : slow) t.join();
}

TEST_F(ServerTest, StopEndsServingAndNoStartServesAfterIt) {
  Run();
  TunnelClient open = tunnel();
  ASSERT_EQ(open.error(), "");
  server.Stop();
  runner.join();
  EXPECT_TRUE(result.Is(mitm::ErrProxyClosed())) << result.message();
  EXPECT_TRUE(server.Start().Is(mitm::ErrProxyClosed()));
}

TEST(ServerErrors, ADamagedRootFailsStartAndAStoppedServerNeverStarts) {
  const auto dir = std::filesystem::temp_directory_path() / "corvane-server-damaged";
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / mitm::kRootKeyAndCertFile) << "kırık"; }
  Server s;
  s.host = "127.0.0.1";
  s.port = 0;  // should the root load anyway, no fixed port is taken
  s.CAPath = dir.string();
  const Error err = s.Start();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with("proxy oluşturulamadı: ")) << err.message();
  std::filesystem::remove_all(dir);

  Server stopped;
  stopped.Stop();  // before any Start: nothing to stop, and no Start serves afterwards
  EXPECT_TRUE(stopped.Start().Is(mitm::ErrProxyClosed()));
}

}  // namespace
}  // namespace corvane::proxy

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "net/http_client.h"
#include "support/test_http_server.h"
#include "test_pki.h"

namespace corvane::net {
namespace {

using namespace std::chrono_literals;
using nettest::MakeTestPki;
using nettest::TestPki;
using testsupport::Reply;
using testsupport::TestHttpServer;

class HttpsClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new TestPki(MakeTestPki({"DNS:localhost", "IP:127.0.0.1"}));
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  static testsupport::TlsIdentity identity() {
    return {.certChainPem = pki_->serverCertPem, .keyPem = pki_->serverKeyPem};
  }
  static ClientOptions trusting() { return {.trust = {.caPem = pki_->rootPem}}; }

  static TestPki* pki_;
};
TestPki* HttpsClient::pki_ = nullptr;

TEST_F(HttpsClient, TalksToAServerSignedByATrustedRoot) {
  TestHttpServer server(
      [](const testsupport::ReceivedRequest& r) { return Reply{.body = "secure " + r.method}; },
      identity());
  Client client(trusting());
  const std::string port = std::to_string(server.port());
  // By address (IP SAN, no SNI) and by name (DNS SAN, SNI).
  for (const std::string& base : {"https://127.0.0.1:" + port, "https://localhost:" + port}) {
    auto res = client.Do({.url = base + "/status"}, 3s);
    ASSERT_TRUE(res.has_value()) << base << ": " << res.error().message();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "secure GET");
  }
  EXPECT_EQ(server.requests().at(1).Header("Host"), "localhost:" + port);
}

TEST_F(HttpsClient, ReusesTlsConnections) {
  TestHttpServer server([](const auto&) { return Reply{.body = "x"}; }, identity());
  Client client(trusting());
  for (int i = 0; i < 3; ++i) {
    auto res = client.Do({.method = "POST", .url = server.url() + "/", .body = "b"}, 3s);
    ASSERT_TRUE(res.has_value()) << res.error().message();
  }
  EXPECT_EQ(server.connectionsAccepted(), 1u);
}

TEST_F(HttpsClient, SystemRootsDoNotTrustATestRoot) {
  TestHttpServer server([](const auto&) { return Reply{.body = "x"}; }, identity());
  Client client;  // default trust: the machine's roots
  auto res = client.Do({.url = server.url() + "/"}, 3s);
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error().message().find("sunucu sertifikası doğrulanamadı"), std::string::npos)
      << res.error().message();
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpsClient, CertificateForAnotherNameIsRefused) {
  const TestPki other = MakeTestPki({"DNS:other.test"});
  TestHttpServer server([](const auto&) { return Reply{.body = "x"}; },
                        testsupport::TlsIdentity{other.serverCertPem, other.serverKeyPem});
  Client client(ClientOptions{.trust = {.caPem = other.rootPem}});
  const std::string port = std::to_string(server.port());
  for (const std::string& base : {"https://127.0.0.1:" + port, "https://localhost:" + port}) {
    auto res = client.Do({.url = base + "/"}, 3s);
    ASSERT_FALSE(res.has_value()) << base;
    EXPECT_NE(res.error().message().find("sunucu sertifikası doğrulanamadı"), std::string::npos)
        << res.error().message();
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpsClient, HandshakeThatNeverEndsTimesOut) {
  // A listener that never accepts: the kernel completes the TCP handshake, nobody answers TLS.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor silent(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  Client client(trusting());
  auto res = client.Do(
      {.url = "https://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/"}, 300ms);
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().Is(ErrTimeout())) << res.error().message();
}

TEST_F(HttpsClient, HandshakeLimitEndsASilentHandshakeBeforeTheCallLimit) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor silent(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  ClientOptions options = trusting();
  options.handshakeTimeout = 200ms;
  Client client(options);
  const auto start = std::chrono::steady_clock::now();
  auto res = client.Do(
      {.url = "https://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/"}, 20s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().Is(ErrTimeout())) << res.error().message();
  EXPECT_LT(took, 10s);  // the handshake's limit, not the call's
}

TEST_F(HttpsClient, HandshakeLimitDoesNotShortenTheRestOfTheCall) {
  // The answer comes well after the handshake limit has passed: the call's own limit applies.
  TestHttpServer server([](const auto&) { return Reply{.body = "late", .delay = 600ms}; },
                        identity());
  ClientOptions options = trusting();
  options.handshakeTimeout = 200ms;
  Client client(options);
  auto res = client.Do({.url = server.url() + "/"}, 5s);
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(res->body, "late");
}

TEST_F(HttpsClient, UnreadableTrustIsAnErrorForEveryHttpsCall) {
  TestHttpServer server([](const auto&) { return Reply{.body = "x"}; }, identity());
  Client client(ClientOptions{.trust = {.caPem = "not a certificate"}});
  auto res = client.Do({.url = server.url() + "/"}, 3s);
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error().message().find("güvenilen sertifikalar okunamadı"), std::string::npos)
      << res.error().message();
}

}  // namespace
}  // namespace corvane::net

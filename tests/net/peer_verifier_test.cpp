// The upstream verifier against real TLS servers on loopback, with the trust the product uses:
// the machine's roots (a test root made trusted through SSL_CERT_FILE on Linux, the machine ROOT
// store and the chain engine on Windows) and explicitly given roots.
#include "net/peer_verifier.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <openssl/pem.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include "mitm/leaf_minter.h"
#include "net/cert_errors.h"
#include "platform/test_paths.h"
#include "support/scoped_trusted_root.h"
#include "support/test_http_server.h"
#include "test_pki.h"

namespace corvane::net {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using nettest::CertSha256;
using nettest::MakeTestPki;
using nettest::TestPki;
using testsupport::Reply;
using testsupport::TestHttpServer;
using testsupport::TlsIdentity;

// Makes `rootPem` one of the machine's trusted roots while it lives.
class MachineTrust {
 public:
  explicit MachineTrust(const std::string& rootPem)
#ifdef _WIN32
      : root_(rootPem) {
    error_ = root_.error();
  }
#else
  {
    const char* old = std::getenv("SSL_CERT_FILE");
    if (old) old_ = old;
    file_ = dir_.path() / "roots.pem";
    std::ofstream(file_, std::ios::binary) << rootPem;
    ::setenv("SSL_CERT_FILE", file_.c_str(), 1);
  }
#endif
  ~MachineTrust() {
#ifndef _WIN32
    if (old_) {
      ::setenv("SSL_CERT_FILE", old_->c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
#endif
  }
  const std::string& error() const {
    return error_;
  }
  // Why cases that need the root trusted cannot run here, or empty.
  std::string skipReason() const {
#ifdef _WIN32
    if (!root_.TrustedByChainEngine()) {
      return "the chain engine does not trust a root added to the machine ROOT store (Wine 8: "
             "its roots are a per-process copy of the host's CA bundle); cases that need a "
             "trusted test root are skipped";
    }
#endif
    return {};
  }

 private:
  std::string error_;
#ifdef _WIN32
  testsupport::ScopedTrustedRoot root_;
#else
  platform::testing::TempDir dir_;
  std::filesystem::path file_;
  std::optional<std::string> old_;
#endif
};

// Connects to 127.0.0.1:port as a client of `host`, the way the proxy's upstream side does:
// prepare, handshake, then the post-handshake check before any byte is sent.
Error Connect(const PeerVerifier& verifier, uint16_t port, const std::string& host) {
  asio::io_context ioc;
  ssl::context ctx(ssl::context::tls_client);
  if (Error e = verifier.PrepareContext(ctx.native_handle())) return e;
  ssl::stream<tcp::socket> stream(ioc, ctx);
  if (Error e = verifier.PrepareConnection(stream.native_handle(), host)) return e;
  boost::system::error_code ec;
  stream.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return errText("connect: " + ec.message());
  stream.handshake(ssl::stream_base::client, ec);
  if (ec) {
    if (Error e = verifier.HandshakeFailure(stream.native_handle())) return e;
    return errText("handshake: " + ec.message());
  }
  return verifier.VerifyAfterHandshake(stream.native_handle(), host);
}

std::string Refusal(std::string_view reason) {
  return certerr::Refused(reason).message();
}

class PeerVerifierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    good_ = new TestPki(MakeTestPki({"DNS:api.example.test", "DNS:localhost", "IP:127.0.0.1"}));
    other_ = new TestPki(MakeTestPki({"DNS:api.example.test", "IP:127.0.0.1"}));
  }
  static void TearDownTestSuite() {
    delete good_;
    delete other_;
  }
  static TlsIdentity identity(const TestPki& pki) {
    return {.certChainPem = pki.serverCertPem, .keyPem = pki.serverKeyPem};
  }
  static Reply ok(const testsupport::ReceivedRequest&) { return Reply{.body = "x"}; }

  struct Case {
    const char* name;
    const TestPki* server;
    std::string host;
    bool excludeGoodRoot;
    std::string expected;  // empty: verified
  };
  // The cases every kind of trust must decide alike, with `good_` trusted.
  static std::vector<Case> cases() {
    return {
        {"trusted, by name", good_, "api.example.test", false, ""},
        {"trusted, name spelled with a trailing dot", good_, "api.example.test.", false, ""},
        {"trusted, by address", good_, "127.0.0.1", false, ""},
        {"another name", good_, "wrong.example.test", false, Refusal(certerr::kNameMismatch)},
        {"another address", good_, "127.0.0.2", false, Refusal(certerr::kNameMismatch)},
        {"untrusted root", other_, "api.example.test", false, Refusal(certerr::kUntrusted)},
        {"untrusted root, by address", other_, "127.0.0.1", false, Refusal(certerr::kUntrusted)},
        {"anchored at the excluded root", good_, "api.example.test", true,
         Refusal(certerr::kOwnRoot)},
        {"anchored at the excluded root, by address", good_, "127.0.0.1", true,
         Refusal(certerr::kOwnRoot)},
    };
  }

  static void Run(const TlsTrust& trust, bool (*only)(const Case&) = nullptr) {
    for (const Case& c : cases()) {
      if (only && !only(c)) continue;
      SCOPED_TRACE(c.name);
      TestHttpServer server(ok, identity(*c.server));
      PeerVerifierOptions options{.trust = trust};
      if (c.excludeGoodRoot) options.excludedRootSha256 = CertSha256(good_->rootPem);
      PeerVerifier verifier(options);
      Error e = Connect(verifier, server.port(), c.host);
      EXPECT_EQ(e ? e.message() : std::string(), c.expected);
      // Twice: a cached verdict must be the same verdict.
      Error again = Connect(verifier, server.port(), c.host);
      EXPECT_EQ(again ? again.message() : std::string(), c.expected);
    }
  }

  static TestPki* good_;
  static TestPki* other_;
};
TestPki* PeerVerifierTest::good_ = nullptr;
TestPki* PeerVerifierTest::other_ = nullptr;

TEST_F(PeerVerifierTest, ExplicitRootsThroughOpenSsl) {
  Run(TlsTrust{.caPem = good_->rootPem});
  EXPECT_FALSE(PeerVerifier({.trust = {.caPem = good_->rootPem}}).NeedsPostHandshakeCheck());
}

TEST_F(PeerVerifierTest, MachineRoots) {
  MachineTrust trust(good_->rootPem);
  ASSERT_EQ(trust.error(), "");
  PeerVerifier verifier({});
#ifdef _WIN32
  EXPECT_TRUE(verifier.NeedsPostHandshakeCheck());
#else
  EXPECT_FALSE(verifier.NeedsPostHandshakeCheck());
#endif
  // A root nobody trusts is refused wherever the test root stands.
  Run(TlsTrust{}, [](const Case& c) { return c.server == other_; });
  if (const std::string why = trust.skipReason(); !why.empty()) GTEST_SKIP() << why;
  Run(TlsTrust{}, [](const Case& c) { return c.server != other_; });
}

TEST_F(PeerVerifierTest, MachineRootsWithoutTheTestRootRefuseIt) {
  TestHttpServer server(ok, identity(*good_));
  PeerVerifier verifier({});
  Error e = Connect(verifier, server.port(), "api.example.test");
  EXPECT_EQ(e ? e.message() : "", Refusal(certerr::kUntrusted));
  EXPECT_TRUE(server.requests().empty());
}

// The proxy's own root, trusted by the machine for browsers, with a leaf it minted: refused by
// every verifier (a proxy that would otherwise trust itself, a loop back into it, a predecessor
// root a renewal left trusted, the shared client talking to the console or the model), whether
// or not it names the current root's digest.
TEST_F(PeerVerifierTest, OwnRootTrustedByTheMachineIsRefusedUpstream) {
  platform::testing::TempDir dir;
  auto root = mitm::RootCA::LoadOrCreate(dir.path());
  ASSERT_TRUE(root.has_value()) << root.error().message();
  mitm::LeafMinter minter(*root);
  auto leaf = minter.For("api.example.test");
  ASSERT_TRUE(leaf.has_value()) << leaf.error().message();
  auto pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(n));
    BIO_free(bio);
    return text;
  };
  const TlsIdentity minted{
      .certChainPem = pem([&](BIO* b) { PEM_write_bio_X509(b, (*leaf)->cert()); }),
      .keyPem = pem([&](BIO* b) {
        PEM_write_bio_PrivateKey(b, (*leaf)->key(), nullptr, nullptr, 0, nullptr, nullptr);
      })};
  TestHttpServer server(ok, minted);
  // Trusted explicitly, as a test or a console's own CA would be: still ours, still refused.
  Error explicitRoot = Connect(PeerVerifier({.trust = {.caPem = (*root)->CertPem()}}),
                               server.port(), "api.example.test");
  EXPECT_EQ(explicitRoot ? explicitRoot.message() : "", Refusal(certerr::kOwnRoot));

  MachineTrust trust((*root)->CertPem());
  ASSERT_EQ(trust.error(), "");
  if (const std::string why = trust.skipReason(); !why.empty()) {
    // Untrusted, the minted leaf must still be refused.
    Error e = Connect(PeerVerifier({}), server.port(), "api.example.test");
    EXPECT_EQ(e ? e.message() : "", Refusal(certerr::kUntrusted));
    GTEST_SKIP() << why;
  }
  Error anyGeneration = Connect(PeerVerifier({}), server.port(), "api.example.test");
  EXPECT_EQ(anyGeneration ? anyGeneration.message() : "", Refusal(certerr::kOwnRoot));
  Error refused = Connect(PeerVerifier({.excludedRootSha256 = (*root)->CertSha256()}),
                          server.port(), "api.example.test");
  EXPECT_EQ(refused ? refused.message() : "", Refusal(certerr::kOwnRoot));
}

TEST_F(PeerVerifierTest, ContextOutlivesItsVerifier) {
  TestHttpServer server(ok, identity(*good_));
  asio::io_context ioc;
  ssl::context ctx(ssl::context::tls_client);
  {
    PeerVerifier verifier(
        {.trust = {.caPem = good_->rootPem}, .excludedRootSha256 = CertSha256(good_->rootPem)});
    ASSERT_FALSE(verifier.PrepareContext(ctx.native_handle()));
  }
  ssl::stream<tcp::socket> stream(ioc, ctx);
  PeerVerifier checker({.trust = {.caPem = good_->rootPem}});
  ASSERT_FALSE(checker.PrepareConnection(stream.native_handle(), "api.example.test"));
  boost::system::error_code ec;
  stream.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), server.port()}, ec);
  ASSERT_FALSE(ec);
  stream.handshake(ssl::stream_base::client, ec);
  EXPECT_TRUE(ec);  // the exclusion still holds
  EXPECT_EQ(SSL_get_verify_result(stream.native_handle()), X509_V_ERR_APPLICATION_VERIFICATION);
}

TEST_F(PeerVerifierTest, BadInputIsAnError) {
  asio::io_context ioc;
  ssl::context ctx(ssl::context::tls_client);
  PeerVerifier verifier({.trust = {.caPem = "not a certificate"}});
  Error e = verifier.PrepareContext(ctx.native_handle());
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("güvenilen sertifikalar okunamadı"), std::string::npos) << e.message();

  PeerVerifier fine({.trust = {.caPem = good_->rootPem}});
  ssl::stream<tcp::socket> stream(ioc, ctx);
  for (std::string host : {std::string(), std::string("[]"), std::string("a\0b", 3)}) {
    EXPECT_TRUE(fine.PrepareConnection(stream.native_handle(), host)) << host;
  }
  // Without a handshake there is no certificate to accept.
  EXPECT_EQ(fine.VerifyAfterHandshake(stream.native_handle(), "x.test").message(),
            Refusal(certerr::kNoCertificate));
}

}  // namespace
}  // namespace corvane::net

// Minted leaves in real TLS handshakes on loopback: a server that picks its leaf by the client's
// SNI name (as the proxy does) and a client that trusts nothing but the root.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "mitm/leaf_minter.h"
#include "platform/test_paths.h"

namespace corvane::mitm {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using platform::testing::TempDir;

// Answers one TLS connection with "ok" after a handshake with the leaf minted for the client's
// SNI name, or for `fallbackHost` when the client sends none (IP literals).
class LeafServer {
 public:
  LeafServer(LeafMinter& minter, std::string fallbackHost)
      : minter_(minter), fallback_(std::move(fallbackHost)) {
    SSL_CTX_set_tlsext_servername_callback(ctx_.native_handle(), &LeafServer::onServerName);
    SSL_CTX_set_tlsext_servername_arg(ctx_.native_handle(), this);
    thread_ = std::thread([this] { serveOne(); });
  }
  ~LeafServer() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  uint16_t port() const { return port_; }
  // The SNI name the client sent (empty without one).
  std::string serverName() const { return serverName_; }

 private:
  static int onServerName(SSL* ssl, int*, void* arg) {
    auto* self = static_cast<LeafServer*>(arg);
    const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    self->serverName_ = sni ? sni : "";
    auto leaf = self->minter_.For(sni ? std::string_view(sni) : self->fallback_);
    if (!leaf) return SSL_TLSEXT_ERR_ALERT_FATAL;
    if (SSL_use_certificate(ssl, (*leaf)->cert()) != 1 ||
        SSL_use_PrivateKey(ssl, (*leaf)->key()) != 1) {
      return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    return SSL_TLSEXT_ERR_OK;
  }

  void serveOne() {
    boost::system::error_code ec;
    tcp::socket socket(ioc_);
    acceptor_.accept(socket, ec);
    if (ec) return;
    ssl::stream<tcp::socket> stream(std::move(socket), ctx_);
    stream.handshake(ssl::stream_base::server, ec);
    if (!ec) asio::write(stream, asio::buffer(std::string_view("ok")), ec);
    stream.shutdown(ec);
  }

  LeafMinter& minter_;
  std::string fallback_;
  std::string serverName_;
  asio::io_context ioc_;
  ssl::context ctx_{ssl::context::tls_server};
  tcp::acceptor acceptor_{ioc_, {asio::ip::make_address("127.0.0.1"), 0}};
  uint16_t port_ = acceptor_.local_endpoint().port();
  std::thread thread_;
};

// Connects to the server as a client of `host` that trusts only `rootPem`; the handshake's error
// text, or empty when it succeeded and the server's "ok" arrived.
std::string Handshake(uint16_t port, const std::string& host, const std::string& rootPem,
                      bool ipLiteral) {
  asio::io_context ioc;
  ssl::context ctx(ssl::context::tls_client);
  ctx.set_verify_mode(ssl::verify_peer);
  ctx.add_certificate_authority(asio::buffer(rootPem));
  ssl::stream<tcp::socket> stream(ioc, ctx);
  X509_VERIFY_PARAM* param = SSL_get0_param(stream.native_handle());
  if (ipLiteral) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  boost::system::error_code ec;
  stream.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  if (!ec) stream.handshake(ssl::stream_base::client, ec);
  if (ec) {
    const long verify = SSL_get_verify_result(stream.native_handle());
    return ec.message() + (verify != X509_V_OK
                               ? std::string(" / ") + X509_verify_cert_error_string(verify)
                               : std::string());
  }
  std::string reply(2, '\0');
  asio::read(stream, asio::buffer(reply), ec);
  if (ec) return ec.message();
  return reply == "ok" ? "" : "unexpected reply " + reply;
}

class LeafTls : public ::testing::Test {
 protected:
  void SetUp() override {
    auto root = RootCA::LoadOrCreate(dir_.path());
    ASSERT_TRUE(root.has_value()) << root.error().message();
    root_ = *root;
    minter_ = std::make_unique<LeafMinter>(root_);
  }
  TempDir dir_;
  std::shared_ptr<const RootCA> root_;
  std::unique_ptr<LeafMinter> minter_;
};

TEST_F(LeafTls, ClientTrustingTheRootAcceptsLeavesForNamesAndAddresses) {
  struct Case {
    std::string host;
    bool ip;
  };
  for (const Case& c : {Case{"api.openai.com", false}, Case{"Chat.Example.ORG", false},
                        Case{"127.0.0.1", true}, Case{"::1", true}}) {
    SCOPED_TRACE(c.host);
    LeafServer server(*minter_, c.host);
    EXPECT_EQ(Handshake(server.port(), c.host, root_->CertPem(), c.ip), "");
    EXPECT_EQ(server.serverName(), c.ip ? "" : c.host);
  }
  EXPECT_EQ(minter_->CachedCount(), 4u);
}

TEST_F(LeafTls, LeafIsRefusedForAnotherNameOrWithoutTheRoot) {
  {
    // No SNI from an address client: the server falls back to a leaf for a name.
    LeafServer server(*minter_, "api.openai.com");
    const std::string err = Handshake(server.port(), "127.0.0.2", root_->CertPem(), true);
    EXPECT_NE(err.find("IP address mismatch"), std::string::npos) << err;
  }
  {
    LeafServer server(*minter_, "api.openai.com");
    TempDir otherDir;
    auto other = RootCA::LoadOrCreate(otherDir.path());
    ASSERT_TRUE(other.has_value());
    const std::string err = Handshake(server.port(), "api.openai.com", (*other)->CertPem(), false);
    EXPECT_NE(err.find("unable to get local issuer certificate"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace corvane::mitm

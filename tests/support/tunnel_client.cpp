#include "support/tunnel_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <sys/time.h>
#endif

namespace corvane::testsupport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Synchronous reads ignore Beast's timers, so the socket itself gets a receive timeout.
void limitReads(tcp::socket& socket) {
#ifdef _WIN32
  DWORD ms = 10000;
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
               sizeof ms);
#else
  timeval tv{10, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
}

tcp::endpoint endpointOf(const std::string& address) {
  const size_t colon = address.rfind(':');
  return {asio::ip::make_address(address.substr(0, colon)),
          static_cast<unsigned short>(std::stoi(address.substr(colon + 1)))};
}

}  // namespace

TunnelClient::TunnelClient(Options options)
    : options_(std::move(options)),
      ioc_(std::make_unique<asio::io_context>()),
      ctx_(std::make_unique<ssl::context>(ssl::context::tls_client)) {
  ctx_->set_verify_mode(ssl::verify_peer);
  boost::system::error_code ec;
  ctx_->add_certificate_authority(asio::buffer(options_.rootPem), ec);
  stream_ = std::make_unique<Stream>(*ioc_, *ctx_);
  tcp::socket& socket = beast::get_lowest_layer(*stream_).socket();
  socket.connect(endpointOf(options_.proxyAddress), ec);
  if (ec) {
    error_ = "connect: " + ec.message();
    return;
  }
  limitReads(socket);
  socket.set_option(tcp::no_delay(true), ec);
  http::request<http::empty_body> connect{http::verb::connect, options_.target, 11};
  connect.set(http::field::host, options_.target);
  http::write(socket, connect, ec);
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // a 200 to CONNECT has no body
  http::read_header(socket, buffer_, parser, ec);
  if (ec) {
    error_ = "CONNECT: " + ec.message();
    return;
  }
  if (parser.get().result_int() != 200) {
    error_ = "CONNECT: " + std::to_string(parser.get().result_int());
    return;
  }
  if (!options_.tls) return;
  // Browsers name "chatgpt.com." in the CONNECT but send and check the plain name in TLS.
  std::string host = options_.target.substr(0, options_.target.rfind(':'));
  if (host.ends_with('.')) host.pop_back();
  SSL* ssl = stream_->native_handle();
  if (options_.sendSni) SSL_set_tlsext_host_name(ssl, host.c_str());
  SSL_set1_host(ssl, host.c_str());
  static const unsigned char kAlpn[] = "\x08http/1.1";
  SSL_set_alpn_protos(ssl, kAlpn, sizeof kAlpn - 1);
  stream_->handshake(ssl::stream_base::client, ec);
  if (ec) error_ = "TLS: " + ec.message();
}

TunnelClient::~TunnelClient() = default;

beast::tcp_stream& TunnelClient::tcp() {
  return beast::get_lowest_layer(*stream_);
}

http::response<http::string_body> TunnelClient::Send(http::request<http::string_body> req) {
  http::response<http::string_body> res;
  boost::system::error_code ec;
  req.prepare_payload();
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 << 20);
  if (options_.tls) {
    http::write(*stream_, req, ec);
    if (!ec) http::read(*stream_, buffer_, parser, ec);
  } else {
    http::write(tcp(), req, ec);
    if (!ec) http::read(tcp(), buffer_, parser, ec);
  }
  if (ec) {
    res.result(0);
    res.body() = ec.message();
    return res;
  }
  return parser.release();
}

std::string RawExchange(const std::string& proxyAddress, const std::string& bytes) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect(endpointOf(proxyAddress), ec);
  if (ec) return "connect: " + ec.message();
  limitReads(socket);
  asio::write(socket, asio::buffer(bytes), ec);
  std::string out;
  char piece[4096];
  for (;;) {
    const size_t n = socket.read_some(asio::buffer(piece), ec);
    if (ec) break;
    out.append(piece, n);
  }
  return out;
}

void SendAndClose(const std::string& proxyAddress, const std::string& bytes) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect(endpointOf(proxyAddress), ec);
  if (!ec) asio::write(socket, asio::buffer(bytes), ec);
  socket.close(ec);
}

http::request<http::string_body> MakeRequest(std::string method, std::string target,
                                             std::string host, std::string contentType,
                                             std::string body) {
  http::request<http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(http::field::host, host);
  if (!contentType.empty()) req.set(http::field::content_type, contentType);
  req.body() = std::move(body);
  return req;
}

}  // namespace corvane::testsupport

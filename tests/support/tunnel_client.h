// A client that goes through the intercepting proxy the way a browser does: TCP to the proxy,
// CONNECT host:port, then TLS towards the host (trusting the given root, with or without SNI) and
// HTTP/1.1 over the tunnel. Synchronous; every read gives up after ten seconds, so a proxy that
// holds bytes back fails the test instead of hanging it.
#pragma once

#include <memory>
#include <string>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace corvane::testsupport {

class TunnelClient {
 public:
  using Stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

  struct Options {
    std::string proxyAddress;  // "127.0.0.1:port"
    std::string target;        // "api.openai.com:443"; TLS names the host without a trailing dot
    std::string rootPem;       // whom the tunnel's TLS must chain to
    bool sendSni = true;
    bool tls = true;  // false: plain HTTP inside the tunnel
  };

  explicit TunnelClient(Options options);
  ~TunnelClient();

  // Empty when the tunnel (and its TLS) is up; else what failed, with the proxy's status line
  // when the CONNECT was refused.
  const std::string& error() const { return error_; }

  // One request over the tunnel; the response, or status 0 with the error in the body when the
  // connection failed.
  boost::beast::http::response<boost::beast::http::string_body> Send(
      boost::beast::http::request<boost::beast::http::string_body> req);

  Stream& stream() { return *stream_; }
  boost::beast::tcp_stream& tcp();
  boost::beast::flat_buffer& buffer() { return buffer_; }
  bool secure() const { return options_.tls; }

 private:
  Options options_;
  std::string error_;
  std::unique_ptr<boost::asio::io_context> ioc_;
  std::unique_ptr<boost::asio::ssl::context> ctx_;
  std::unique_ptr<Stream> stream_;
  boost::beast::flat_buffer buffer_;
};

// Raw TCP to the proxy for bad-input tests: writes `bytes`, then reads until the proxy closes or
// ten seconds pass; returns what came back.
std::string RawExchange(const std::string& proxyAddress, const std::string& bytes);

// Raw TCP to the proxy: writes `bytes` and closes at once, a client vanishing mid-request.
void SendAndClose(const std::string& proxyAddress, const std::string& bytes);

// A request with Host, the given method and target, and a body of the given content type.
boost::beast::http::request<boost::beast::http::string_body> MakeRequest(
    std::string method, std::string target, std::string host, std::string contentType = "",
    std::string body = "");

}  // namespace corvane::testsupport

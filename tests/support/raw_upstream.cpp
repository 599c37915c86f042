#include "support/raw_upstream.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <sys/time.h>
#endif

namespace corvane::testsupport {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

void limitReads(tcp::socket& socket) {
#ifdef _WIN32
  DWORD ms = 5000;
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
               sizeof ms);
#else
  timeval tv{5, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
}

// Whether `bytes` hold a whole request (or one the parser gives up on: it is answered anyway).
bool requestEnded(const std::string& bytes) {
  http::request_parser<http::string_body> parser;
  parser.eager(true);
  parser.body_limit(boost::none);
  boost::beast::error_code ec;
  asio::const_buffer rest(bytes.data(), bytes.size());
  while (rest.size() > 0 && !parser.is_done()) {
    const size_t used = parser.put(rest, ec);
    if (ec == http::error::need_more) return false;
    if (ec) return true;
    rest += used;
  }
  return parser.is_done();
}

}  // namespace

struct RawUpstream::Impl {
  std::string reply;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  uint16_t port = 0;
  std::atomic<bool> stopping{false};
  mutable std::mutex mu;
  std::vector<std::string> received;  // under mu
  std::thread thread;

  void serve() {
    for (;;) {
      tcp::socket socket(ioc);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      if (stopping || ec) return;
      limitReads(socket);
      size_t index = 0;
      {
        std::lock_guard lock(mu);
        index = received.size();
        received.emplace_back();
      }
      std::string bytes;
      char piece[4096];
      for (;;) {
        const size_t n = socket.read_some(asio::buffer(piece), ec);
        if (ec) break;
        bytes.append(piece, n);
        {
          std::lock_guard lock(mu);
          received[index] = bytes;
        }
        if (requestEnded(bytes)) break;
      }
      if (!ec) asio::write(socket, asio::buffer(reply), ec);
      socket.shutdown(tcp::socket::shutdown_both, ec);
      socket.close(ec);
    }
  }
};

RawUpstream::RawUpstream(std::string reply) : impl_(std::make_unique<Impl>()) {
  impl_->reply = std::move(reply);
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

RawUpstream::~RawUpstream() {
  impl_->stopping = true;
  // A blocking accept is woken by a connection of our own.
  asio::io_context ioc;
  tcp::socket wake(ioc);
  boost::system::error_code ec;
  wake.connect({asio::ip::make_address("127.0.0.1"), impl_->port}, ec);
  impl_->thread.join();
}

uint16_t RawUpstream::port() const {
  return impl_->port;
}

std::vector<std::string> RawUpstream::received() const {
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

}  // namespace corvane::testsupport

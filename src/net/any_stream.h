// A connection's byte stream, plain TCP or TLS over it, behind one type, with the timeouts of
// Beast's tcp_stream underneath. Beast's HTTP operations over it are then compiled once instead of
// once per stream shape (and, in the proxy, per pair of client and upstream shapes), and the
// timed stream's own operations once for the whole program: that keeps the build fast and the
// code free of templates.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <utility>

#include <openssl/ssl.h>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace corvane::net {

// Up to kMax buffers of a write, gathered so that one erased call sends them together (a
// serialized HTTP head is several pieces; sending one per call would cost a TLS record each).
struct GatheredBuffers {
  static constexpr size_t kMax = 16;
  std::array<boost::asio::const_buffer, kMax> items{};
  size_t count = 0;

  const boost::asio::const_buffer* begin() const { return items.data(); }
  const boost::asio::const_buffer* end() const { return items.data() + count; }

  template <class Buffers>
  static GatheredBuffers From(const Buffers& buffers) {
    GatheredBuffers out;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && out.count < kMax; ++it) {
      boost::asio::const_buffer b(*it);
      if (b.size() > 0) out.items[out.count++] = b;
    }
    return out;
  }
};

class AnyStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using IoHandler =
      boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
  using DoneHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  explicit AnyStream(boost::beast::tcp_stream plain);
  ~AnyStream();
  AnyStream(const AnyStream&) = delete;
  AnyStream& operator=(const AnyStream&) = delete;

  executor_type get_executor() { return tcp().get_executor(); }
  // The TCP connection underneath: its timeouts, its socket, its close.
  boost::beast::tcp_stream& tcp();
  bool IsTls() const;
  // The TLS connection's OpenSSL object, or nullptr while the stream is plain.
  SSL* NativeTls();
  // Puts TLS over the plain connection; the handshake follows.
  void StartTls(boost::asio::ssl::context& context);

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    // Reads fill one buffer at a time; callers (flat buffers, arrays) offer exactly one.
    boost::asio::mutable_buffer first;
    if (auto it = boost::asio::buffer_sequence_begin(buffers);
        it != boost::asio::buffer_sequence_end(buffers)) {
      first = *it;
    }
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, boost::asio::mutable_buffer into) {
          readSome(into, std::move(handler));
        },
        token, first);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, GatheredBuffers from) { writeSome(from, std::move(handler)); }, token,
        GatheredBuffers::From(buffers));
  }

  // TLS handshake; as a server, `already` holds bytes read before TLS was known to follow.
  // Completes with the error and the number of those bytes used.
  template <class Token>
  auto async_handshake(boost::asio::ssl::stream_base::handshake_type side,
                       boost::asio::const_buffer already, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, boost::asio::ssl::stream_base::handshake_type s,
               boost::asio::const_buffer a) { handshake(s, a, std::move(handler)); },
        token, side, already);
  }

  // Ends the sending direction cleanly: a TLS close_notify (waiting for the peer's, bounded by
  // the connection's timeout), or a TCP half-close on a plain stream.
  template <class Token>
  auto async_shutdown(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) { shutdown(std::move(handler)); }, token);
  }

 private:
  void readSome(boost::asio::mutable_buffer into, IoHandler handler);
  void writeSome(GatheredBuffers from, IoHandler handler);
  void handshake(boost::asio::ssl::stream_base::handshake_type side,
                 boost::asio::const_buffer already, IoHandler handler);
  void shutdown(DoneHandler handler);
  template <class Handler>
  auto onStream(Handler handler);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::net

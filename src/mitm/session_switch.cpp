// After the upstream switched protocols (a WebSocket), the connection is a byte relay in both
// directions until either side ends it. The bytes are relayed unread: WebSocket messages are not
// inspected. Reading them (frames, masking, fragmented and compressed messages) belongs here.
#include <array>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/write.hpp>

#include "mitm/session_impl.h"

namespace corvane::mitm::session {

using namespace asio::experimental::awaitable_operators;

asio::awaitable<void> Session::relaySwitched() {
  AnyStream& client = *client_;
  AnyStream& up = *up_->stream;
  client.tcp().expires_never();
  up.tcp().expires_never();
  // Bytes that arrived behind the heads belong to the new protocol.
  if (up_->buf.size() > 0) {
    auto [ec, n] = co_await asio::async_write(client, up_->buf.data(), kAwait);
    if (ec) co_return;
    up_->buf.consume(n);
  }
  if (buf_.size() > 0) {
    auto [ec, n] = co_await asio::async_write(up, buf_.data(), kAwait);
    if (ec) co_return;
    buf_.consume(n);
  }

  // The first direction to end stops the other (both run on this connection's event loop). When it
  // ended cleanly, the end is passed on: a TLS peer that closed with close_notify expects the
  // other side to hear the same, not a cut connection.
  AnyStream* cleanlyEnded = nullptr;
  bool ended = false;
  auto pump = [&](AnyStream& from, AnyStream& to) -> asio::awaitable<void> {
    std::array<char, kPiece> piece;
    beast::error_code ec;
    for (;;) {
      auto [rec, n] = co_await from.async_read_some(asio::buffer(piece), kAwait);
      if (rec) {
        ec = rec;
        break;
      }
      auto [wec, wn] = co_await asio::async_write(to, asio::buffer(piece.data(), n), kAwait);
      if (wec) break;
    }
    if (ended) co_return;
    ended = true;
    if (ec == asio::error::eof) cleanlyEnded = &from;
    client.tcp().cancel();
    up.tcp().cancel();
  };
  co_await (pump(client, up) && pump(up, client));
  if (cleanlyEnded) {
    AnyStream& other = cleanlyEnded == &client ? up : client;
    co_await endTls(other);
    co_await endTls(*cleanlyEnded);
  }
  client.tcp().close();
  up.tcp().close();
}

}  // namespace corvane::mitm::session

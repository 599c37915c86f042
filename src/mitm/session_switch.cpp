// After the upstream switched protocols (a WebSocket), the connection is a byte relay in both
// directions until either side ends it or both stay silent for Options::answerIdle. The bytes are
// relayed unread: WebSocket messages are not inspected. Reading them (frames, masking, fragmented
// and compressed messages) belongs here.
#include <array>
#include <chrono>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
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
  // Silence is judged over both directions together: a model's answer streaming down keeps the
  // connection alive while the browser sends nothing, and the other way round.
  auto lastByte = std::chrono::steady_clock::now();
  asio::steady_timer watch(co_await asio::this_coro::executor);
  auto pump = [&](AnyStream& from, AnyStream& to) -> asio::awaitable<void> {
    std::array<char, kPiece> piece;
    beast::error_code ec;
    for (;;) {
      auto [rec, n] = co_await from.async_read_some(asio::buffer(piece), kAwait);
      if (rec) {
        ec = rec;
        break;
      }
      lastByte = std::chrono::steady_clock::now();
      to.tcp().expires_after(kIoTimeout);
      auto [wec, wn] = co_await asio::async_write(to, asio::buffer(piece.data(), n), kAwait);
      to.tcp().expires_never();
      if (wec) break;
    }
    if (ended) co_return;
    ended = true;
    if (ec == asio::error::eof) cleanlyEnded = &from;
    client.tcp().cancel();
    up.tcp().cancel();
    watch.cancel();
  };
  const auto silence = env_.options.answerIdle;
  auto watchdog = [&]() -> asio::awaitable<void> {
    while (!ended) {
      watch.expires_at(lastByte + silence);
      auto [ec] = co_await watch.async_wait(kAwait);
      if (ended) co_return;
      if (!ec && std::chrono::steady_clock::now() >= lastByte + silence) {
        ended = true;
        client.tcp().cancel();
        up.tcp().cancel();
        co_return;
      }
    }
  };
  co_await (pump(client, up) && pump(up, client) && watchdog());
  if (cleanlyEnded) {
    AnyStream& other = cleanlyEnded == &client ? up : client;
    co_await endTls(other);
    co_await endTls(*cleanlyEnded);
  }
  client.tcp().close();
  up.tcp().close();
}

}  // namespace corvane::mitm::session

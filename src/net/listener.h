// The one way our local servers (the proxy, the auto-config server, the control API) listen: open
// a TCP listener, accept connections with a back-off when accepting fails, and tell those who wait
// whether the listener is open. Each server keeps its own policy around it: the proxy reports a
// listen error to its caller at once, the auto-config server logs it and runs on without
// listening, the control API tries again every 10 seconds.
//
//   boost::system::error_code ec;
//   tcp::acceptor acceptor = OpenListener(executor, endpoint, ec);
//   if (ec) { state.Failed(errText(...), true); return; }
//   state.Listening(acceptor.local_endpoint().port());
//   co_await AcceptLoop(acceptor, [&](tcp::socket s) { co_spawn(..., session(std::move(s))); });
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/error.h"
#include "common/mutex.h"

namespace corvane::net {

// Opens `endpoint`, binds it and listens. On Windows the port is bound for our exclusive use: no
// other program can then bind the same port beside us and take our clients, and with them what
// they send. Elsewhere SO_REUSEADDR lets a restarted server bind at
// once past its old connections' TIME_WAIT. On failure `ec` is set and the acceptor is closed.
boost::asio::ip::tcp::acceptor OpenListener(const boost::asio::any_io_executor& executor,
                                            const boost::asio::ip::tcp::endpoint& endpoint,
                                            boost::system::error_code& ec);

struct AcceptOptions {
  // The executor (event loop) each accepted connection is to run on; unset: the acceptor's own.
  std::function<boost::asio::any_io_executor()> executorFor{};
  // When set, the first failure of a series is logged as "<tag> UYARI: bağlantı kabul edilemedi:
  // <cause>" (a literal: it must outlive the loop).
  std::string_view logTag{};
};

// Accepts until the acceptor is closed and hands each connection to `serve`, which must not block.
// A failed accept (out of descriptors, a connection reset before it was taken) waits before the
// next try, 5 ms doubling up to 1 s, instead of spinning.
boost::asio::awaitable<void> AcceptLoop(boost::asio::ip::tcp::acceptor& acceptor,
                                        std::function<void(boost::asio::ip::tcp::socket)> serve,
                                        AcceptOptions options);

// Whether a server listens, told by the task that opens its listener to those who wait for it.
// Safe for concurrent calls.
class ListenState {
 public:
  // `notYet`: what WaitListening reports while no attempt has ended.
  explicit ListenState(Error notYet);

  void Listening(std::uint16_t port) CORVANE_EXCLUDES(mu_);
  // An attempt to listen failed; `final` when no other attempt follows.
  void Failed(Error why, bool final) CORVANE_EXCLUDES(mu_);
  // The server stopped: from now on WaitListening reports `why` at once.
  void Stopped(Error why) CORVANE_EXCLUDES(mu_);

  // Waits (at most `timeout`) until the listener is open, or an attempt to open it that began
  // after this call failed, or no attempt is left: the bound port, or the latest error.
  Result<std::uint16_t> WaitListening(std::chrono::milliseconds timeout) const
      CORVANE_EXCLUDES(mu_);
  // The bound port; 0 when not listening.
  std::uint16_t Port() const CORVANE_EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  mutable std::condition_variable_any changed_;
  std::uint16_t port_ CORVANE_GUARDED_BY(mu_) = 0;
  Error error_ CORVANE_GUARDED_BY(mu_);
  int failures_ CORVANE_GUARDED_BY(mu_) = 0;
  bool final_ CORVANE_GUARDED_BY(mu_) = false;
};

}  // namespace corvane::net

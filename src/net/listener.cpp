#include "net/listener.h"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.h"

namespace corvane::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

tcp::acceptor OpenListener(const asio::any_io_executor& executor, const tcp::endpoint& endpoint,
                           boost::system::error_code& ec) {
  tcp::acceptor acceptor(executor);
  ec.clear();
  acceptor.open(endpoint.protocol(), ec);
#ifdef _WIN32
  if (!ec) {
    acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true),
                        ec);
  }
#else
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return acceptor;
}

asio::awaitable<void> AcceptLoop(tcp::acceptor& acceptor, std::function<void(tcp::socket)> serve,
                                 AcceptOptions options) {
  constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
  constexpr auto kFirstPause = 5ms;
  constexpr auto kLongestPause = 1000ms;
  auto pause = std::chrono::milliseconds(kFirstPause);
  bool failing = false;
  for (;;) {
    const asio::any_io_executor executor =
        options.executorFor ? options.executorFor() : acceptor.get_executor();
    auto [ec, socket] = co_await acceptor.async_accept(executor, kAwait);
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      if (!failing && !options.logTag.empty()) {
        log::Printf("{} UYARI: bağlantı kabul edilemedi: {}", options.logTag, ec.message());
      }
      failing = true;
      asio::steady_timer timer(acceptor.get_executor(), pause);
      co_await timer.async_wait(kAwait);
      pause = std::min<std::chrono::milliseconds>(pause * 2, kLongestPause);
      continue;
    }
    failing = false;
    pause = kFirstPause;
    serve(std::move(socket));
  }
}

ListenState::ListenState(Error notYet) : error_(std::move(notYet)) {}

void ListenState::Listening(std::uint16_t port) {
  {
    MutexLock lock(mu_);
    if (final_) return;  // stopped meanwhile
    port_ = port;
  }
  changed_.notify_all();
}

void ListenState::Failed(Error why, bool final) {
  {
    MutexLock lock(mu_);
    port_ = 0;
    error_ = std::move(why);
    ++failures_;
    final_ = final_ || final;
  }
  changed_.notify_all();
}

void ListenState::Stopped(Error why) {
  {
    MutexLock lock(mu_);
    port_ = 0;
    error_ = std::move(why);
    final_ = true;
  }
  changed_.notify_all();
}

Result<std::uint16_t> ListenState::WaitListening(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(mu_);
  const int failuresBefore = failures_;
  while (port_ == 0 && !final_ && failures_ == failuresBefore) {
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  if (port_ != 0) return port_;
  return fail(error_);
}

std::uint16_t ListenState::Port() const {
  MutexLock lock(mu_);
  return port_;
}

}  // namespace corvane::net

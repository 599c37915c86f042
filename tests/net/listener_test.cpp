// The listener every local server of ours shares: a port is ours alone while we listen, accepted
// connections reach the server, and those who wait learn the outcome without polling.
#include "net/listener.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace corvane::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

const tcp::endpoint kAnyLoopbackPort(asio::ip::make_address_v4("127.0.0.1"), 0);

TEST(Listener, APortWeListenOnCannotBeTakenBesideUs) {
  asio::io_context io;
  boost::system::error_code ec;
  tcp::acceptor first = OpenListener(io.get_executor(), kAnyLoopbackPort, ec);
  ASSERT_FALSE(ec) << ec.message();
  const tcp::endpoint bound = first.local_endpoint();
  EXPECT_NE(bound.port(), 0);

  tcp::acceptor second = OpenListener(io.get_executor(), bound, ec);
  EXPECT_TRUE(ec);
  EXPECT_FALSE(second.is_open());

  // Once we stop, the port can be listened on again at once.
  first.close();
  tcp::acceptor again = OpenListener(io.get_executor(), bound, ec);
  EXPECT_FALSE(ec) << ec.message();
}

TEST(Listener, AcceptLoopHandsOverEveryConnectionUntilClosed) {
  asio::io_context serverLoop, connectionLoop;
  boost::system::error_code ec;
  tcp::acceptor acceptor = OpenListener(serverLoop.get_executor(), kAnyLoopbackPort, ec);
  ASSERT_FALSE(ec);
  const tcp::endpoint address = acceptor.local_endpoint();
  std::atomic<int> served{0};
  std::atomic<bool> onTheirLoop{true};
  AcceptOptions options{.executorFor = [&] { return connectionLoop.get_executor(); }};
  std::promise<void> ended;
  asio::co_spawn(
      serverLoop,
      AcceptLoop(
          acceptor,
          [&](tcp::socket socket) {
            if (socket.get_executor() != asio::any_io_executor(connectionLoop.get_executor())) {
              onTheirLoop = false;
            }
            served++;
          },
          options),
      [&](std::exception_ptr) { ended.set_value(); });
  std::thread server([&] { serverLoop.run(); });

  for (int i = 0; i < 3; ++i) {
    asio::io_context client;
    tcp::socket socket(client);
    socket.connect(address);
  }
  for (int i = 0; i < 200 && served < 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(served, 3);
  EXPECT_TRUE(onTheirLoop);

  asio::post(serverLoop, [&] { acceptor.close(); });
  EXPECT_EQ(ended.get_future().wait_for(5s), std::future_status::ready);
  server.join();
}

TEST(ListenState, WaitersLearnTheOutcome) {
  ListenState state(errText("henüz dinlemiyor"));
  // Nothing happened yet: the wait runs out and says so.
  auto early = state.WaitListening(20ms);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), "henüz dinlemiyor");

  // A failure that will be retried: a waiter waits for the next attempt's outcome.
  state.Failed(errText("port dolu"), false);
  std::thread retry([&] {
    std::this_thread::sleep_for(50ms);
    state.Failed(errText("port hâlâ dolu"), false);
  });
  auto next = state.WaitListening(5s);
  retry.join();
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().message(), "port hâlâ dolu");

  std::thread opens([&] {
    std::this_thread::sleep_for(50ms);
    state.Listening(4321);
  });
  auto opened = state.WaitListening(5s);
  opens.join();
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, 4321);
  EXPECT_EQ(state.Port(), 4321);

  // Stopped: at once, and a late report of listening changes nothing.
  state.Stopped(errText("durduruldu"));
  state.Listening(4321);
  auto stopped = state.WaitListening(5s);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "durduruldu");
  EXPECT_EQ(state.Port(), 0);
}

TEST(ListenState, AFinalFailureIsReportedAtOnce) {
  ListenState state(errText("henüz dinlemiyor"));
  state.Failed(errText("127.0.0.1:8878 dinlenemedi"), true);
  const auto began = std::chrono::steady_clock::now();
  auto failed = state.WaitListening(10s);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "127.0.0.1:8878 dinlenemedi");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

}  // namespace
}  // namespace corvane::net

// A burst of wrong-password logins against the control API, with /status asked every 20 ms
// meanwhile. Each login derives one or two PBKDF2 keys (about 90 ms each here) and then pauses a
// second; the derivations run on a small pool of their own and the pauses on timers, so /status
// must stay quick and the server's thread count must not grow with the burst.
//
//   control_login_bench [--logins 200] [--super]
//
// Prints the /status and login latencies (p50, p99, max) over the whole burst, the server's
// threads before and during it, and whether every answer was the expected one.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "bench_support.h"
#include "common/codec.h"
#include "control/server.h"
#include "platform/memory_registry.h"
#include "secure/install_settings.h"
#include "secure/password.h"
#include "store/store.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace corvane;
using corvane::bench::Percentile;
using namespace std::chrono_literals;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// One request on its own connection; the answer's body, or empty on any failure.
asio::awaitable<std::string> exchange(uint16_t port, http::verb verb, std::string target,
                                      std::string body) {
  auto ex = co_await asio::this_coro::executor;
  beast::tcp_stream stream(ex);
  stream.expires_after(30s);
  auto [cec] = co_await stream.async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), kAwait);
  if (cec) co_return std::string();
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, fmt::format("127.0.0.1:{}", port));
  req.set(http::field::content_type, "application/json");
  req.keep_alive(false);
  req.body() = std::move(body);
  req.prepare_payload();
  auto [wec, wn] = co_await http::async_write(stream, req, kAwait);
  if (wec) co_return std::string();
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  auto [rec, rn] = co_await http::async_read(stream, buffer, res, kAwait);
  if (rec) co_return std::string();
  co_return res.body();
}

int threadCount() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int logins = 200;
  bool withSuper = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--logins" && i + 1 < argc) logins = std::stoi(argv[++i]);
    if (a == "--super") withSuper = true;
  }

  const auto dir =
      std::filesystem::temp_directory_path() / fmt::format("corvane-login-bench-{}", ::getpid());
  auto registry = platform::NewMemoryRegistry();
  store::Store st(dir, *registry);
  auto admin = secure::HashPassword("doğru-parola");
  store::State s;
  s.InstallID = "0123456789abcdef";
  s.AdminHash = admin->Hash;
  s.AdminSalt = admin->Salt;
  if (st.Save(s)) return 1;
  if (withSuper) {
    // A configured super-user makes every wrong login derive two keys instead of one.
    auto key = registry->CreateKey(platform::RegRoot::HKLM, secure::kInstallSettingsKey,
                                   platform::RegAccess::ReadWrite);
    const std::string salt = "0123456789abcde";
    static_cast<void>((*key)->SetString(secure::kSuperSaltValue, salt));
    static_cast<void>((*key)->SetString(secure::kSuperHashValue,
                                        codec::HexEncode(*secure::DeriveKey("süper", salt, 32))));
  }

  control::Handler handler{
      .StopProtection = [] { return Error(); },
      .StartProtection = [] { return Error(); },
      .Status =
          [] {
            control::StatusResponse s;
            s.running = true;
            s.version = "2.2";
            return s;
          },
      .ApplySettings = [](const store::Settings&) { return Error(); },
      .ResetAdminPassword = [](std::string_view) { return Error(); },
      .RecoveryChallenge = [] { return std::string("0f1e2d3c4b5a6978"); },
      .Events = [](std::int64_t) { return control::EventsResponse{}; },
  };
  control::Server server(std::make_unique<control::Routes>(
                             handler, control::Credentials{.loadState = [&] { return st.Load(); },
                                                           .registry = registry.get()}),
                         control::ServerOptions{.port = 0});
  server.Start();
  auto port = server.WaitListening();
  if (!port) {
    fmt::print(stderr, "{}\n", port.error().message());
    return 1;
  }
  const int threadsBefore = threadCount();

  asio::io_context io;
  std::vector<double> loginMs, statusMs;
  std::atomic<int> pending = logins, wrongAnswers = 0, threadsPeak = threadsBefore;
  const auto burstStart = Clock::now();
  for (int i = 0; i < logins; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          const auto t = Clock::now();
          std::string body =
              co_await exchange(*port, http::verb::post, "/auth", R"({"password":"yanlış"})");
          loginMs.push_back(msSince(t));
          if (body != "{\"error\":\"şifre hatalı\"}\n") ++wrongAnswers;
          --pending;
        },
        asio::detached);
  }
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (pending > 0) {
          const auto t = Clock::now();
          std::string body = co_await exchange(*port, http::verb::get, "/status", "");
          statusMs.push_back(msSince(t));
          if (body.find("\"running\":true") == std::string::npos) ++wrongAnswers;
          threadsPeak = std::max(threadsPeak.load(), threadCount());
          asio::steady_timer pause(io, 20ms);
          co_await pause.async_wait(kAwait);
        }
      },
      asio::detached);
  io.run();
  const double burstMs = msSince(burstStart);

  fmt::print("logins={} super={} burst={:.0f} ms\n", logins, withSuper, burstMs);
  fmt::print("status: n={} p50={:.2f} ms p99={:.2f} ms max={:.2f} ms\n", statusMs.size(),
             Percentile(statusMs, 0.5), Percentile(statusMs, 0.99), Percentile(statusMs, 1.0));
  fmt::print("login: p50={:.0f} ms p99={:.0f} ms max={:.0f} ms\n", Percentile(loginMs, 0.5),
             Percentile(loginMs, 0.99), Percentile(loginMs, 1.0));
  fmt::print("threads: before={} peak-during={} (bench's own I/O thread included)\n", threadsBefore,
             threadsPeak.load());
  fmt::print("wrong-answers={}\n", wrongAnswers.load());
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return wrongAnswers == 0 ? 0 : 1;
}

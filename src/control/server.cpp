// The control API server on Asio and Beast: one I/O thread with a coroutine per connection, the
// routes on thread pools. The destructor stops the io_context first and joins its thread, then the
// pools (work already running finishes, queued work is dropped), and destroys the io_context last,
// which destroys every pending coroutine and so closes every connection.
#include "control/server.h"

#include <algorithm>
#include <array>
#include <optional>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/ascii.h"
#include "common/http_serving.h"
#include "common/log.h"
#include "common/mutex.h"
#include "common/on_pool.h"
#include "control/wire.h"
#include "net/any_stream.h"
#include "net/listener.h"

namespace corvane::control {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// Our clients send a few hundred bytes of header; the cap only bounds what a misbehaving local
// program costs. The read buffer is capped as well: Beast counts a chunk-size line and its
// extensions against neither the header nor the body limit.
constexpr size_t kHeaderLimit = 64 * 1024;
constexpr size_t kBufferLimit = 64 * 1024;
constexpr auto kWriteTimeout = 10s;
constexpr auto kLingerTime = 2s;
constexpr size_t kLingerBytes = size_t{4} << 20;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response reply(http::status status, std::string_view contentType, std::string body) {
  Response res{status, 11};
  res.set(http::field::content_type, contentType);
  if (contentType == kTextType) res.set("X-Content-Type-Options", "nosniff");
  res.set(http::field::date, HttpDate());
  res.body() = std::move(body);
  return res;
}

// The answer to a request that could not be read, or nothing when the connection just closes.
std::optional<Response> readFailure(const beast::error_code& ec) {
  const std::optional<PlainAnswer> a = ReadFailureAnswer(ec);
  if (!a) return std::nullopt;
  return reply(static_cast<http::status>(a->status), kTextType, std::string(a->body));
}

// True when the request may have come from a web page rather than a local program: a Host other
// than our own address (DNS rebinding) or any Origin (browsers send it with cross-site requests).
bool fromWebPage(const Request& req, uint16_t port) {
  if (req.count(http::field::origin) != 0) return true;
  if (req.count(http::field::host) != 1) return true;
  const std::string_view host = req[http::field::host];
  const std::string suffix = fmt::format(":{}", port);
  if (!host.ends_with(suffix)) return true;
  const std::string_view name = host.substr(0, host.size() - suffix.size());
  return name != "127.0.0.1" && !EqualFold(name, "localhost");
}

unsigned passwordThreadsFor(unsigned configured) {
  if (configured != 0) return configured;
  return std::max(1u, std::thread::hardware_concurrency() / 2);
}

}  // namespace

struct Server::Impl {
  std::unique_ptr<Routes> routes;
  ServerOptions options;

  asio::io_context ioc{1};
  std::thread ioThread;
  asio::thread_pool routePool;
  asio::thread_pool callerPool;
  asio::thread_pool passwordPool;

  Mutex mu;
  bool started CORVANE_GUARDED_BY(mu) = false;
  net::ListenState listening{errText("yönetim API'si henüz dinlemiyor")};

  Impl(std::unique_ptr<Routes> r, ServerOptions o)
      : routes(std::move(r)),
        options(o),
        routePool(std::max(1u, o.routeThreads)),
        callerPool(std::max(1u, o.callerThreads)),
        passwordPool(passwordThreadsFor(o.passwordThreads)) {}

  asio::awaitable<void> listenLoop();
  asio::awaitable<void> session(tcp::socket socket, uint16_t port);
  // `eventsCaller`: the connection's caller once it was asked for the block events; the other end
  // of a connection stays who it was, so it is asked once per connection.
  asio::awaitable<RouteReply> route(Request& req, bool bodyDropped,
                                    const std::optional<platform::TcpConnection>& ends,
                                    std::optional<std::string>& eventsCaller);
  Result<tcp::acceptor> listen();
};

Result<tcp::acceptor> Server::Impl::listen() {
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"),
                               static_cast<uint16_t>(options.port));
  beast::error_code ec;
  tcp::acceptor acceptor = net::OpenListener(ioc.get_executor(), endpoint, ec);
  if (ec) {
    return fail(errText(fmt::format("127.0.0.1:{} dinlenemedi: {}", options.port, ec.message())));
  }
  return acceptor;
}

asio::awaitable<void> Server::Impl::listenLoop() {
  bool logged = false;
  Result<tcp::acceptor> acceptor = listen();
  while (!acceptor) {
    listening.Failed(acceptor.error(), false);
    if (!logged) {
      log::Printf("[engine] Yönetim API'si açılamadı: {} — 10 sn aralıklarla yeniden denenecek",
                  acceptor.error().message());
      logged = true;
    }
    asio::steady_timer timer(ioc, options.bindRetry);
    co_await timer.async_wait(kAwait);
    acceptor = listen();
  }
  const uint16_t port = acceptor->local_endpoint().port();
  listening.Listening(port);
  if (logged) log::Printf("[engine] Yönetim API'si: 127.0.0.1:{}", port);
  // Named, not temporaries: GCC 12 destroys temporaries of a co_await's arguments wrongly.
  const std::function<void(tcp::socket)> serve = [this, port](tcp::socket socket) {
    asio::co_spawn(ioc, session(std::move(socket), port), asio::detached);
  };
  const net::AcceptOptions noOptions;
  co_await net::AcceptLoop(*acceptor, serve, noOptions);
}

asio::awaitable<RouteReply> Server::Impl::route(Request& req, bool bodyDropped,
                                                const std::optional<platform::TcpConnection>& ends,
                                                std::optional<std::string>& eventsCaller) {
  const std::string method(req.method_string());
  const std::string target(req.target());
  const std::string token(req["X-Auth-Token"]);
  std::string caller;
  RouteRequest r{.method = method,
                 .target = target,
                 .token = token,
                 .body = bodyDropped ? std::string_view{} : std::string_view(req.body())};
  Routes* routesPtr = routes.get();
  // A route that throws is a fault of ours, not of the caller's: it is answered like any failed
  // request, and the server keeps serving everyone else.
  const RouteReply failed = InternalErrorReply();
  constexpr std::string_view kFailureLog = "[engine] UYARI: yönetim API'si isteği hata verdi";
  if (!Routes::DerivesPasswords(method, target)) {
    const bool scoped = Routes::ScopedByCaller(target);
    co_return co_await OnPool(
        routePool,
        [this, routesPtr, &r, scoped, &ends, &eventsCaller] {
          if (scoped) {
            if (!eventsCaller) {
              eventsCaller = ends && options.identifyCaller ? options.identifyCaller(*ends).user.key
                                                            : std::string();
            }
            r.caller = *eventsCaller;
          }
          return routesPtr->Handle(r);
        },
        failed, kFailureLog);
  }
  // Who calls and whether the throttle lets the check through is settled on a pool of its own, so
  // that neither /status nor a refusal ever waits for a derivation; only an admitted check goes
  // on to the password pool.
  std::optional<Routes::PendingCheck> pending;
  RouteReply first = co_await OnPool(
      callerPool,
      [this, routesPtr, &r, &caller, &ends, &pending]() -> RouteReply {
        if (ends && options.identifyCaller) caller = options.identifyCaller(*ends).user.key;
        r.caller = caller;
        std::variant<RouteReply, Routes::PendingCheck> begun = routesPtr->Begin(r);
        if (auto* reply = std::get_if<RouteReply>(&begun)) return std::move(*reply);
        pending.emplace(std::move(std::get<Routes::PendingCheck>(begun)));
        return RouteReply{};
      },
      failed, kFailureLog);
  if (!pending) co_return first;
  co_return co_await OnPool(
      passwordPool, [routesPtr, &pending] { return routesPtr->Complete(std::move(*pending)); },
      failed, kFailureLog);
}

asio::awaitable<void> Server::Impl::session(tcp::socket socket, uint16_t port) {
  // Whose connection this is is asked only for a password check and the block events, from these
  // endpoints.
  std::optional<platform::TcpConnection> ends;
  std::optional<std::string> eventsCaller;
  if (auto e = platform::SocketEnds(static_cast<std::uintptr_t>(socket.native_handle()))) ends = *e;
  // Erased, so that the timed stream's own operations are compiled once for the program, not here.
  net::AnyStream stream{beast::tcp_stream(std::move(socket))};
  beast::tcp_stream& timed = stream.tcp();
  beast::flat_buffer buffer(kBufferLimit);
  bool unreadBody = false;
  for (bool first = true;; first = false) {
    if (!first && buffer.size() == 0) {
      // Between requests a connection may rest; the header limit starts with its first byte.
      timed.expires_after(options.idleTimeout);
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(1), kAwait);
      if (ec) break;
      buffer.commit(n);
    }
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // checked below, so that a long body is answered, not cut
    timed.expires_after(options.headerTimeout);
    auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, kAwait);
    if (hec) {
      if (auto res = readFailure(hec)) {
        res->keep_alive(false);
        res->prepare_payload();
        timed.expires_after(kWriteTimeout);
        co_await http::async_write(stream, *res, kAwait);
      }
      break;
    }

    Request& req = parser.get();
    Response res;
    bool keepAlive = req.keep_alive();
    if (fromWebPage(req, port)) {
      res = reply(http::status::forbidden, kJSONType,
                  EncodeError("bu adrese yalnızca bu bilgisayardaki programlar erişebilir"));
      keepAlive = false;  // its body, if any, stays unread
    } else {
      bool bodyDropped = false;
      const boost::optional<std::uint64_t> length = parser.content_length();
      if (length && *length > options.maxBodyBytes) {
        bodyDropped = true;
      } else if (!parser.is_done()) {
        if (req[http::field::expect] == "100-continue") {
          http::response<http::empty_body> go{http::status::continue_, 11};
          timed.expires_after(kWriteTimeout);
          auto [cec, cn] = co_await http::async_write(stream, go, kAwait);
          if (cec) break;
        }
        parser.body_limit(options.maxBodyBytes);
        timed.expires_after(options.idleTimeout);
        auto [bec, bn] = co_await http::async_read(stream, buffer, parser, kAwait);
        if (bec == http::error::body_limit) {
          bodyDropped = true;
        } else if (bec) {
          break;
        }
      }
      // An unread body cannot be skipped safely: the connection ends after the answer.
      if (bodyDropped) keepAlive = false;
      unreadBody = bodyDropped;
      RouteReply answer = co_await route(req, bodyDropped, ends, eventsCaller);
      res = reply(static_cast<http::status>(answer.status), answer.contentType,
                  std::move(answer.body));
      if (answer.retryAfter.count() > 0) {
        res.set(http::field::retry_after, std::to_string(answer.retryAfter.count()));
      }
    }
    res.version(req.version());
    res.keep_alive(keepAlive);
    if (req.method() == http::verb::head) {
      res.content_length(res.body().size());
      res.body().clear();
    } else {
      res.prepare_payload();
    }
    timed.expires_after(kWriteTimeout);
    auto [wec, wn] = co_await http::async_write(stream, res, kAwait);
    if (wec || !keepAlive) break;
  }
  beast::error_code ignored;
  timed.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (unreadBody) {
    // Closing with unread bytes makes the system reset the connection, which can destroy our
    // answer before the client reads it; read on for a while, as HTTP servers do.
    std::array<char, 16 * 1024> sink;
    size_t drained = 0;
    timed.expires_after(kLingerTime);
    while (drained < kLingerBytes) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), kAwait);
      if (ec) break;
      drained += n;
    }
  }
}

Server::Server(std::unique_ptr<Routes> routes, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(routes), options)) {}

Server::~Server() {
  impl_->ioc.stop();
  if (impl_->ioThread.joinable()) impl_->ioThread.join();
  impl_->routePool.stop();
  impl_->callerPool.stop();
  impl_->passwordPool.stop();
  impl_->routePool.join();
  impl_->callerPool.join();
  impl_->passwordPool.join();
}

void Server::Start() {
  {
    MutexLock lock(impl_->mu);
    if (impl_->started) return;
    impl_->started = true;
  }
  asio::co_spawn(impl_->ioc, impl_->listenLoop(), asio::detached);
  impl_->ioThread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

Result<uint16_t> Server::WaitListening(std::chrono::milliseconds timeout) const {
  return impl_->listening.WaitListening(timeout);
}

}  // namespace corvane::control

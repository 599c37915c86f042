#include "net/http_client.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/ascii.h"
#include "net/any_stream.h"
#include "net/peer_verifier.h"
#include "net/url.h"

namespace corvane::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// Longer limits are cut to this, so that now + limit cannot overflow the clock.
constexpr std::chrono::milliseconds kLongestLimit = std::chrono::hours(24 * 365);

// One connection to one origin, plain or TLS, with the bytes read past the last response.
struct Conn {
  Conn(asio::io_context& ioc, size_t maxBuffered)
      : stream(beast::tcp_stream(ioc)), buffer(maxBuffered) {}
  Conn(asio::io_context& ioc, ssl::context& ctx, size_t maxBuffered) : Conn(ioc, maxBuffered) {
    stream.StartTls(ctx);
  }

  beast::tcp_stream& tcp() { return stream.tcp(); }

  AnyStream stream;
  // Capped: Boost 1.81 counts a chunk-size line and its extensions against neither the header
  // nor the body limit, so without a cap a server sending "1;" and endless bytes grows it forever.
  beast::flat_buffer buffer;
  Clock::time_point idleSince;
};

// One Do() call as the I/O thread sees it. The members below `idempotent` are touched only on
// the I/O thread.
struct Call {
  Url url;
  std::string key;  // pool key
  http::request<http::string_body> req;
  Clock::time_point deadline;
  bool head = false;
  bool keepAlive = true;
  bool idempotent = false;  // may be sent again when the server may have seen it already

  bool canceled = false;               // the caller gave up (stop or time limit)
  std::unique_ptr<Conn> conn;          // the connection in use, closed on cancel
  tcp::resolver* resolving = nullptr;  // the lookup in progress, cancelled on cancel
};

// Where the I/O thread leaves a call's result for the thread waiting in Do().
struct Outcome {
  std::mutex mu;
  std::condition_variable_any ready;
  std::optional<Result<Response>> result;
};

struct Attempt {
  Result<Response> result;
  bool retryable = false;  // failed before any byte of a response arrived, because the peer left
  bool reusable = false;   // the connection may serve the next request
};

// A string body that stops at a cap: the bytes up to it are kept, and the first byte beyond it
// ends the read with body_limit and `truncated` set, so a caller that wants only the start of a
// long reply gets it without the rest being read.
struct CappedBody {
  struct value_type {
    std::string data;
    size_t cap = SIZE_MAX;
    bool truncated = false;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, error_code& ec) {
      ec = {};
      if (length)
        body_.data.reserve(static_cast<size_t>(std::min<std::uint64_t>(*length, body_.cap)));
    }

    template <class ConstBufferSequence>
    size_t put(const ConstBufferSequence& buffers, error_code& ec) {
      ec = {};
      size_t taken = 0;
      for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
           ++it) {
        const asio::const_buffer piece = *it;
        const size_t room = body_.cap - body_.data.size();
        const size_t n = std::min(room, piece.size());
        body_.data.append(static_cast<const char*>(piece.data()), n);
        taken += n;
        if (n < piece.size()) {
          body_.truncated = true;
          ec = http::error::body_limit;
          break;
        }
      }
      return taken;
    }

    void finish(error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

bool isTimeout(const error_code& ec) {
  return ec == beast::error::timeout || ec == asio::error::timed_out;
}

bool closedByPeer(const error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
         ec == asio::error::broken_pipe || ec == ssl::error::stream_truncated;
}

Error netError(const error_code& ec) {
  if (isTimeout(ec)) return ErrTimeout();
  if (ec == asio::error::connection_refused) return errText("bağlantı reddedildi");
  if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again ||
      ec == asio::error::no_data) {
    return errText("sunucu adı çözülemedi");
  }
  if (ec == asio::error::network_unreachable || ec == asio::error::host_unreachable) {
    return errText("sunucuya ulaşılamıyor");
  }
  if (closedByPeer(ec)) return errText("bağlantı sunucu tarafından kapatıldı");
  if (ec == http::error::body_limit) return errText("yanıt gövdesi çok büyük");
  if (ec == http::error::header_limit) return errText("yanıt başlığı çok büyük");
  if (ec == http::error::buffer_overflow) return errText("yanıtta bitmeyen satır");
  if (ec.category() == error_code(http::error::end_of_stream).category()) {
    return errText("geçersiz http yanıtı: " + ec.message());
  }
  if (ec.category() == asio::error::get_ssl_category())
    return errText("tls hatası: " + ec.message());
  return errText("ağ hatası: " + ec.message());
}

bool validToken(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7F &&
           std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
  });
}

bool validHeaderValue(std::string_view s) {
  return std::none_of(s.begin(), s.end(),
                      [](unsigned char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// True when an idle connection is neither closed by the peer nor holding unexpected bytes. Peeks
// without blocking; the connection is idle, so nothing else touches the socket.
bool stillUsable(Conn& conn) {
  if (conn.buffer.size() > 0) return false;
  tcp::socket& sock = conn.tcp().socket();
  if (!sock.is_open()) return false;
  error_code ec;
  sock.non_blocking(true, ec);
  if (ec) return false;
  char probe;
  sock.receive(asio::buffer(&probe, 1), tcp::socket::message_peek, ec);
  const bool usable = ec == asio::error::would_block;
  error_code ignored;
  sock.non_blocking(false, ignored);
  return usable;
}

}  // namespace

const Error& ErrTimeout() {
  static const Error timeout = errText("zaman aşımı");
  return timeout;
}

const Error& ErrCanceled() {
  static const Error canceled = errText("iptal edildi");
  return canceled;
}

struct Client::Shared {
  explicit Shared(ClientOptions opts) : options(std::move(opts)) {}

  asio::awaitable<Result<Response>> run(std::shared_ptr<Call> call);
  asio::awaitable<Error> dial(Call& call);
  asio::awaitable<Attempt> exchange(Conn& conn, Call& call);
  static void cancel(Call& call);
  Result<ssl::context*> tlsContext();
  std::unique_ptr<Conn> takeIdle(const std::string& key);
  void putIdle(const std::string& key, std::unique_ptr<Conn> conn);

  const ClientOptions options;
  const size_t maxBuffered = std::min<size_t>(options.maxHeaderBytes, UINT32_MAX) + kReadSlack;

  // Made on the first https:// call, so that plain-HTTP clients never load the system roots.
  const PeerVerifier verifier{PeerVerifierOptions{.trust = options.trust}};
  std::mutex tlsMu;
  std::unique_ptr<ssl::context> tls;
  Error tlsError;

  mutable std::mutex poolMu;
  std::map<std::string, std::vector<std::unique_ptr<Conn>>> idle;

  // Declared last: destroyed first, together with the coroutines still pending in it.
  asio::io_context ioc{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
};

Result<asio::ssl::context*> Client::Shared::tlsContext() {
  std::lock_guard lock(tlsMu);
  if (!tls && !tlsError) {
    auto made = std::make_unique<ssl::context>(ssl::context::tls_client);
    if (Error e = verifier.PrepareContext(made->native_handle())) {
      tlsError = e;
    } else {
      tls = std::move(made);
    }
  }
  if (tlsError) return fail(tlsError);
  return tls.get();
}

std::unique_ptr<Conn> Client::Shared::takeIdle(const std::string& key) {
  std::lock_guard lock(poolMu);
  auto it = idle.find(key);
  if (it == idle.end()) return nullptr;
  auto& list = it->second;
  const auto oldest = Clock::now() - options.idleTimeout;
  std::erase_if(list, [&](const std::unique_ptr<Conn>& c) { return c->idleSince < oldest; });
  while (!list.empty()) {
    std::unique_ptr<Conn> conn = std::move(list.back());  // most recently used first
    list.pop_back();
    if (stillUsable(*conn)) return conn;
  }
  return nullptr;
}

void Client::Shared::putIdle(const std::string& key, std::unique_ptr<Conn> conn) {
  std::lock_guard lock(poolMu);
  auto& list = idle[key];
  if (list.size() >= options.maxIdlePerHost) return;  // closed on leaving scope
  conn->tcp().expires_never();
  conn->idleSince = Clock::now();
  list.push_back(std::move(conn));
}

asio::awaitable<Error> Client::Shared::dial(Call& call) {
  const Url& url = call.url;
  tcp::resolver resolver(ioc);
  call.resolving = &resolver;
  auto [rec, endpoints] =
      co_await resolver.async_resolve(url.host, std::to_string(url.port), kAwait);
  call.resolving = nullptr;
  if (call.canceled) co_return ErrCanceled();
  // A lookup cannot be interrupted; the caller has already been told of the timeout.
  if (Clock::now() >= call.deadline) co_return ErrTimeout();
  if (rec) co_return netError(rec);

  if (url.tls()) {
    auto ctx = tlsContext();
    if (!ctx) co_return ctx.error();
    call.conn = std::make_unique<Conn>(ioc, **ctx, maxBuffered);
  } else {
    call.conn = std::make_unique<Conn>(ioc, maxBuffered);
  }
  beast::tcp_stream& stream = call.conn->tcp();
  stream.expires_at(call.deadline);
  auto [cec, ep] = co_await stream.async_connect(endpoints, kAwait);
  if (call.canceled) co_return ErrCanceled();
  if (cec) co_return netError(cec);
  error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
  if (options.checkConnection) {
    const auto socket = static_cast<std::uintptr_t>(stream.socket().native_handle());
    if (Error refused = options.checkConnection(socket)) co_return refused;
  }

  if (SSL* ssl = call.conn->stream.NativeTls()) {
    if (Error e = verifier.PrepareConnection(ssl, url.host)) co_return e;
    if (options.handshakeTimeout > std::chrono::milliseconds::zero()) {
      stream.expires_at(std::min(call.deadline, Clock::now() + options.handshakeTimeout));
    }
    auto [hec, unused] =
        co_await call.conn->stream.async_handshake(ssl::stream_base::client, {}, kAwait);
    if (call.canceled) co_return ErrCanceled();
    if (hec) {
      if (isTimeout(hec) || Clock::now() >= call.deadline) co_return ErrTimeout();
      if (Error refused = verifier.HandshakeFailure(ssl)) co_return refused;
      co_return wrapErr("tls el sıkışması başarısız", netError(hec));
    }
    // With the machine's roots on Windows the system's chain engine judges here (OpenSSL's own
    // check already decided everywhere else). It may fetch roots over the network and then holds
    // this client's thread for that while: only this client's calls wait, never the proxy's.
    if (verifier.NeedsPostHandshakeCheck()) {
      if (Error refused = verifier.VerifyAfterHandshake(ssl, url.host)) co_return refused;
    }
  }
  co_return Error();
}

void Client::Shared::cancel(Call& call) {
  call.canceled = true;
  if (call.resolving) call.resolving->cancel();
  // Closing ends whatever the connection is waiting for; the call then drops it.
  if (call.conn) call.conn->tcp().close();
}

asio::awaitable<Attempt> Client::Shared::exchange(Conn& conn, Call& call) {
  Attempt attempt;
  conn.tcp().expires_at(call.deadline);
  auto [wec, written] = co_await http::async_write(conn.stream, call.req, kAwait);
  if (wec) {
    attempt.result = fail(netError(wec));
    attempt.retryable = closedByPeer(wec);
    co_return attempt;
  }

  if (call.canceled) {
    attempt.result = fail(ErrCanceled());
    co_return attempt;
  }

  http::response_parser<CappedBody> parser;
  if (options.truncateLongBodies) {
    parser.body_limit(boost::none);
    parser.get().body().cap = options.maxBodyBytes;
  } else {
    parser.body_limit(options.maxBodyBytes);
  }
  parser.header_limit(
      static_cast<std::uint32_t>(std::min<size_t>(options.maxHeaderBytes, UINT32_MAX)));
  if (call.head) parser.skip(true);
  auto [rec, read] = co_await http::async_read(conn.stream, conn.buffer, parser, kAwait);
  const bool truncated = rec == http::error::body_limit && parser.get().body().truncated;
  if (rec && !truncated) {
    attempt.result = fail(netError(rec));
    // The request went out; only a request that may be repeated is sent again.
    attempt.retryable = call.idempotent && closedByPeer(rec) && !parser.got_some();
    co_return attempt;
  }

  // The rest of a cut body is still on the wire: that connection cannot serve another request.
  attempt.reusable = !truncated && call.keepAlive && parser.keep_alive();
  http::response<CappedBody> msg = parser.release();
  Response response;
  response.status = static_cast<int>(msg.result_int());
  for (const auto& field : msg) {
    response.headers.Add(std::string(field.name_string()), std::string(field.value()));
  }
  response.body = std::move(msg.body().data);
  response.truncated = truncated;
  attempt.result = std::move(response);
  co_return attempt;
}

asio::awaitable<Result<Response>> Client::Shared::run(std::shared_ptr<Call> call) {
  // The connection in use goes with the call, whichever way the coroutine ends (even when the
  // client is destroyed with the call pending).
  struct Release {
    Call& call;
    ~Release() { call.conn.reset(); }
  } release{*call};
  bool fresh = false;
  for (;;) {
    if (call->canceled) co_return fail(ErrCanceled());
    call->conn = fresh ? nullptr : takeIdle(call->key);
    const bool reused = call->conn != nullptr;
    if (!call->conn) {
      if (Error err = co_await dial(*call)) co_return fail(err);
    }
    Attempt attempt = co_await exchange(*call->conn, *call);
    if (call->canceled) co_return fail(ErrCanceled());
    if (attempt.result) {
      if (attempt.reusable) putIdle(call->key, std::move(call->conn));
      co_return std::move(attempt.result);
    }
    // A pooled connection the server had closed meanwhile: sent once more on a new connection.
    if (reused && attempt.retryable && Clock::now() < call->deadline) {
      fresh = true;
      continue;
    }
    if (Clock::now() >= call->deadline) co_return fail(ErrTimeout());
    co_return std::move(attempt.result);
  }
}

Client::Client(ClientOptions options) : shared_(std::make_unique<Shared>(std::move(options))) {
  shared_->work.emplace(shared_->ioc.get_executor());
  shared_->thread = std::thread([s = shared_.get()] { s->ioc.run(); });
}

Client::~Client() {
  shared_->work.reset();
  shared_->ioc.stop();
  shared_->thread.join();
  std::lock_guard lock(shared_->poolMu);
  shared_->idle.clear();  // before the io_context they belong to
}

size_t Client::IdleConnections() const {
  std::lock_guard lock(shared_->poolMu);
  size_t n = 0;
  for (const auto& [key, list] : shared_->idle) n += list.size();
  return n;
}

Result<Response> Client::Do(const Request& request, std::chrono::milliseconds limit,
                            std::stop_token stop) {
  auto url = ParseUrl(request.url);
  if (!url) return fail(url.error());
  const std::string where = request.method + " " + request.url;
  if (stop.stop_requested()) return fail(wrapErr(where, ErrCanceled()));
  if (limit <= std::chrono::milliseconds::zero()) return fail(wrapErr(where, ErrTimeout()));
  if (!validToken(request.method)) return fail(wrapErr(where, errText("geçersiz yöntem")));

  auto call = std::make_shared<Call>();
  call->head = request.method == "HEAD";
  call->idempotent = call->head || request.method == "GET" || request.method == "OPTIONS" ||
                     request.method == "TRACE";
  call->key = url->origin();
  auto& req = call->req;
  req.version(11);
  if (const auto verb = http::string_to_verb(request.method); verb != http::verb::unknown) {
    req.method(verb);
  } else {
    req.method_string(request.method);
  }
  req.target(url->target);
  req.set(http::field::host, url->hostHeader());
  for (const auto& [name, value] : request.headers) {
    if (!validToken(name) || !validHeaderValue(value)) {
      return fail(wrapErr(where, errText("geçersiz başlık: " + name)));
    }
    if (EqualFold(name, "Host") || EqualFold(name, "Content-Length") ||
        EqualFold(name, "Transfer-Encoding")) {
      continue;
    }
    if (EqualFold(name, "Connection") && value.find("close") != std::string::npos) {
      call->keepAlive = false;
    }
    req.insert(name, value);
  }
  req.body() = request.body;
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
      request.method == "PATCH") {
    req.content_length(request.body.size());
  }
  call->url = std::move(*url);
  call->deadline = Clock::now() + std::min(limit, kLongestLimit);

  auto outcome = std::make_shared<Outcome>();
  asio::co_spawn(shared_->ioc, shared_->run(call),
                 [outcome](std::exception_ptr thrown, Result<Response> result) {
                   if (thrown) {
                     try {
                       std::rethrow_exception(thrown);
                     } catch (const std::exception& e) {
                       result = fail(errText(std::string("beklenmeyen hata: ") + e.what()));
                     } catch (...) {
                       result = fail(errText("beklenmeyen hata"));
                     }
                   }
                   std::lock_guard lock(outcome->mu);
                   outcome->result = std::move(result);
                   outcome->ready.notify_all();
                 });
  std::unique_lock lock(outcome->mu);
  if (!outcome->ready.wait_until(lock, stop, call->deadline,
                                 [&] { return outcome->result.has_value(); })) {
    lock.unlock();
    // The caller is told now; the I/O thread drops the connection as soon as it gets to it.
    asio::post(shared_->ioc, [call] { Shared::cancel(*call); });
    return fail(wrapErr(where, stop.stop_requested() ? ErrCanceled() : ErrTimeout()));
  }
  Result<Response> result = std::move(*outcome->result);
  if (!result) return fail(wrapErr(where, result.error()));
  return result;
}

}  // namespace corvane::net

// A request's way upstream: over the kept connection (or a new one), the head rewritten for the
// hop, the body sent from the buffer the hooks read or streamed from the client; then the answer
// relayed back. A failed upstream is answered as AfterUpstreamFailure says.
#include <utility>

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "common/log.h"
#include "mitm/session_impl.h"
#include "mitm/target_policy.h"

namespace corvane::mitm::session {

asio::awaitable<Next> Session::forward(RequestParser& parser, Exchange& ex,
                                       const ForwardPlan& plan) {
  const boost::optional<std::uint64_t> length = parser.content_length();
  const Framing framing = RequestFraming(
      plan.bodyBuffered, ex.request.body.size(), parser.chunked() || length.has_value(),
      parser.chunked(), length ? std::optional<std::uint64_t>(*length) : std::nullopt);
  const http::request_header<> head =
      UpstreamRequestHead(parser.get().base(), ex.request.url.host, plan.upgrade, framing);
  const std::string& host = plan.target.host;
  for (int attempt = 0;; ++attempt) {
    if (Error err = co_await ensureUpstream(plan.target)) {
      log::Printf("[proxy] {}:{}: {}", host, plan.target.port, err.message());
      hooks_.RequestError(ex, err);
      const AfterFailure after = AfterUpstreamFailure(UpstreamFailure::kConnect, false,
                                                      plan.bodyBuffered, plan.keepAlive, attempt);
      const std::string text = "Corvane: " + err.message();
      // An internal address is refused, not unreachable.
      const int status = err.Is(ErrForbiddenTarget()) ? 403 : 502;
      co_return co_await writeSimple(status, text, after.keepClient);
    }
    const bool reused = std::exchange(up_->reused, true);
    const Sent sending = co_await sendRequest(parser, ex, head, plan.bodyBuffered);
    if (sending == Sent::kRefused) {
      // The upstream got no end of the body: closing leaves it an unfinished request.
      closeUpstream();
      co_return co_await refuseTrailer(ex);
    }
    if (sending == Sent::kTooSlow) {
      closeUpstream();
      co_return co_await answerTooSlow(ex);
    }
    const bool sent = sending == Sent::kWhole;
    Relayed outcome = Relayed::kNoAnswer;
    if (sent) outcome = co_await relayResponse(ex, plan);
    if (outcome == Relayed::kKeepServing) co_return Next::kServe;
    if (outcome == Relayed::kClose) co_return Next::kClose;

    closeUpstream();
    const UpstreamFailure failure = sent ? UpstreamFailure::kNoAnswer : UpstreamFailure::kSend;
    const AfterFailure after =
        AfterUpstreamFailure(failure, reused, plan.bodyBuffered, plan.keepAlive, attempt);
    switch (after.kind) {
      case AfterFailure::Kind::kRetry:
        continue;
      case AfterFailure::Kind::kClose:
        hooks_.RequestError(ex, errText("istek sunucuya iletilemedi"));
        co_return Next::kClose;
      case AfterFailure::Kind::kBadGateway:
        break;
    }
    const Error err = errText(host + " sunucusundan yanıt alınamadı");
    log::Printf("[proxy] {}", err.message());
    hooks_.RequestError(ex, err);
    const std::string text = "Corvane: " + err.message();
    co_return co_await writeSimple(502, text, after.keepClient);
  }
}

asio::awaitable<Sent> Session::sendRequest(RequestParser& parser, Exchange& ex,
                                           http::request_header<> head, bool bodyBuffered) {
  http::request<http::buffer_body> out(std::move(head));
  http::request_serializer<http::buffer_body> sr(out);
  AnyStream& up = *up_->stream;
  if (bodyBuffered) {
    // The buffered body goes out from the buffer the hook read: no copy, no re-encoding.
    out.body().data = ex.request.body.empty() ? nullptr : ex.request.body.data();
    out.body().size = ex.request.body.size();
    out.body().more = false;
    up.tcp().expires_after(kIoTimeout);
    auto [ec, n] = co_await http::async_write(up, sr, kAwait);
    co_return ec ? Sent::kFailed : Sent::kWhole;
  }
  out.body().data = nullptr;
  out.body().more = true;
  up.tcp().expires_after(kIoTimeout);
  auto [hec, hn] = co_await http::async_write_header(up, sr, kAwait);
  if (hec) co_return Sent::kFailed;
  std::string piece = std::move(ex.request.body);  // what was read before the limit was reached
  ex.request.body.clear();
  BodyPace pace = newPace();
  for (;;) {
    if (!piece.empty()) {
      hooks_.RequestChunk(ex, piece);
      out.body().data = piece.data();
      out.body().size = piece.size();
      out.body().more = true;
      up.tcp().expires_after(kIoTimeout);
      auto [ec, n] = co_await http::async_write(up, sr, kAwait);
      if (ec && !Ignorable(ec)) co_return Sent::kFailed;
    }
    if (parser.is_done()) break;
    piece.resize(kPiece);
    parser.get().body().data = piece.data();
    parser.get().body().size = kPiece;
    const BodyRead read = co_await readBodySome(parser, pace);
    const beast::error_code ec = read.ec;
    piece.resize(kPiece - parser.get().body().size);
    if (read.tooSlow) co_return Sent::kTooSlow;
    if (ec && !Ignorable(ec)) {
      hooks_.RequestError(ex, errText("istek gövdesi okunamadı: " + ec.message()));
      co_return Sent::kFailed;
    }
  }
  if (TrailerArrived(parser.get().base(), ex.request.headers.size())) co_return Sent::kRefused;
  out.body().data = nullptr;
  out.body().size = 0;
  out.body().more = false;
  up.tcp().expires_after(kIoTimeout);
  auto [ec, n] = co_await http::async_write(up, sr, kAwait);
  co_return ec ? Sent::kFailed : Sent::kWhole;
}

}  // namespace corvane::mitm::session

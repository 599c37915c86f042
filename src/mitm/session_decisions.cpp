#include "mitm/session_decisions.h"

#include <algorithm>
#include <iterator>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include "net/url.h"

namespace corvane::mitm::session {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

bool QuietClose(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
         ec == beast::error::timeout || ec == asio::ssl::error::stream_truncated;
}

HeadFailure ClassifyHeadFailure(const beast::error_code& ec) {
  if (QuietClose(ec)) return HeadFailure::kQuiet;
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    return HeadFailure::kTooLarge;
  }
  return HeadFailure::kMalformed;
}

TunnelProtocol TunnelProtocolOf(unsigned char firstByte) {
  // 0x16: a TLS handshake record.
  return firstByte == 0x16 ? TunnelProtocol::kTls : TunnelProtocol::kPlain;
}

bool ConnectsWithTunnel(std::string_view port) {
  return port == kHttpsPort;
}

bool SignsLeafEarly(std::string_view port, bool leafReady) {
  return port == kHttpsPort && !leafReady;
}

bool AddressedToProxy(const Destination& dest, std::string_view target,
                      std::string_view ownAddress) {
  if (dest.tunnel) return false;
  if (target.starts_with('/')) return true;
  auto url = ParseURL(target);
  if (!url) return false;
  const size_t colon = ownAddress.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string host = net::NormalizeHost(url->Hostname());
  const bool sameHost =
      host == ownAddress.substr(0, colon) || host == "localhost" || host == "127.0.0.1";
  return sameHost && url->Port() == ownAddress.substr(colon + 1);
}

Result<mitm::Request> RecordOwnRequest(const http::request_header<>& head,
                                       std::string_view ownAddress) {
  auto parsed = ParseURL("http://" + std::string(ownAddress) + OriginTarget(head.target()));
  if (!parsed) return fail(parsed.error());
  mitm::Request r;
  r.method = std::string(head.method_string());
  r.url = std::move(*parsed);
  r.headers = RecordHeaders(head);
  return r;
}

std::string OriginTarget(std::string_view target) {
  if (target.starts_with('/')) return std::string(target);
  const size_t scheme = target.find("://");
  if (scheme == std::string_view::npos) return "/";
  const size_t rest = target.find_first_of("/?", scheme + 3);
  if (rest == std::string_view::npos) return "/";
  std::string out(target.substr(rest));
  if (out.front() == '?') out.insert(out.begin(), '/');
  return out;
}

bool ExpectsContinue(const http::request_header<>& head) {
  auto it = head.find(http::field::expect);
  return it != head.end() && beast::iequals(it->value(), "100-continue");
}

BodyPlan PlanBody(bool headWasWhole, std::optional<std::uint64_t> declaredLength, size_t limit) {
  if (headWasWhole) return BodyPlan::kNone;
  if (declaredLength && *declaredLength >= limit) return BodyPlan::kStream;
  return BodyPlan::kBuffer;
}

size_t NextBodyRead(size_t have, std::optional<std::uint64_t> declaredLength, size_t limit,
                    size_t piece) {
  size_t want = std::min(piece, limit - std::min(have, limit));
  if (declaredLength && have < *declaredLength) {
    want = static_cast<size_t>(std::min<std::uint64_t>(want, *declaredLength - have));
  }
  return want;
}

BodyPace::BodyPace(size_t bytes, Clock::duration window, Clock::time_point now)
    : bytes_(bytes), window_(window), windowStart_(now) {}

void BodyPace::Arrived(size_t n, Clock::time_point now) {
  inWindow_ += n;
  if (inWindow_ >= bytes_) {
    windowStart_ = now;
    inWindow_ = 0;
  }
}

bool BodyBufferedWhole(bool complete, size_t size, size_t limit) {
  return complete && size < limit;
}

HookPlace WhereHookRuns(const std::optional<InlineVerdict>& verdict) {
  if (!verdict) return HookPlace::kWorkers;
  return verdict->compute ? HookPlace::kCompute : HookPlace::kInline;
}

UpstreamTarget UpstreamTargetOf(const Destination& dest, const URL& url) {
  if (dest.tunnel) return {.host = dest.host, .port = dest.port, .tls = dest.tls};
  const std::string port = url.Port();
  return {
      .host = net::NormalizeHost(url.Hostname()), .port = port.empty() ? "80" : port, .tls = false};
}

std::optional<std::string_view> RequestHeadConflict(const http::request_header<>& head) {
  if (!ChunkedOnly(head)) return "desteklenmeyen Transfer-Encoding";
  for (auto [it, end] = head.equal_range(http::field::connection); it != end; ++it) {
    for (const auto& token : http::token_list(it->value())) {
      if (beast::iequals(token, "content-length") || beast::iequals(token, "transfer-encoding") ||
          beast::iequals(token, "content-type") || beast::iequals(token, "content-encoding")) {
        return "Connection alanında çerçeve alanı";
      }
    }
  }
  if (head.count(http::field::content_encoding) > 1) return "birden çok Content-Encoding alanı";
  auto [it, end] = head.equal_range(http::field::content_type);
  if (it != end) {
    const std::string_view first = it->value();
    for (++it; it != end; ++it) {
      if (it->value() != first) return "çelişen Content-Type alanları";
    }
  }
  return std::nullopt;
}

bool ChunkedOnly(const http::fields& fields) {
  auto [it, end] = fields.equal_range(http::field::transfer_encoding);
  if (it == end) return true;
  const std::string_view value = it->value();
  if (++it != end) return false;
  const http::token_list tokens(value);
  auto token = tokens.begin();
  return token != tokens.end() && beast::iequals(*token, "chunked") && ++token == tokens.end();
}

bool TrailerArrived(const http::fields& fields, size_t recorded) {
  return static_cast<size_t>(std::distance(fields.begin(), fields.end())) > recorded;
}

Framing RequestFraming(bool bodyBuffered, size_t bufferedLength, bool declaredBody, bool chunked,
                       std::optional<std::uint64_t> declaredLength) {
  using Kind = Framing::Kind;
  if (bodyBuffered) {
    if (!declaredBody && bufferedLength == 0) return {};
    return {.kind = Kind::kLength, .length = bufferedLength};
  }
  if (chunked) return {.kind = Kind::kChunked};
  if (declaredLength) return {.kind = Kind::kLength, .length = *declaredLength};
  return {};
}

Framing AnswerFraming(bool bodyFollows, bool chunked, std::optional<std::uint64_t> length,
                      bool clientHttp11) {
  using Kind = Framing::Kind;
  if (!bodyFollows) {
    return length ? Framing{.kind = Kind::kLength, .length = *length} : Framing{};
  }
  if (chunked) return {.kind = Kind::kChunked};
  if (length) return {.kind = Kind::kLength, .length = *length};
  return {.kind = clientHttp11 ? Kind::kChunked : Kind::kUntilClose};
}

void SetFraming(http::fields& fields, const Framing& framing) {
  fields.erase(http::field::content_length);
  fields.erase(http::field::transfer_encoding);
  switch (framing.kind) {
    case Framing::Kind::kLength:
      fields.set(http::field::content_length, std::to_string(framing.length));
      break;
    case Framing::Kind::kChunked:
      fields.set(http::field::transfer_encoding, "chunked");
      break;
    case Framing::Kind::kNone:
    case Framing::Kind::kUntilClose:
      break;
  }
}

http::request_header<> UpstreamRequestHead(const http::request_header<>& in,
                                           std::string_view urlHost, bool upgrade,
                                           const Framing& framing) {
  http::request_header<> head = UpstreamHead(in, OriginTarget(in.target()), upgrade);
  if (head.find(http::field::host) == head.end()) head.set(http::field::host, urlHost);
  SetFraming(head, framing);
  return head;
}

bool IsInterim(unsigned status) {
  return status >= 100 && status < 200 && status != 101;
}

bool SwitchesProtocols(bool upgradeAsked, unsigned status) {
  return upgradeAsked && status == 101;
}

bool IsEventStream(std::string_view contentType) {
  constexpr std::string_view kType = "text/event-stream";
  return contentType.size() >= kType.size() &&
         beast::iequals(contentType.substr(0, kType.size()), kType);
}

bool AnswerFramed(bool complete, bool chunked, bool hasContentLength) {
  return complete || chunked || hasContentLength;
}

bool ClientKeepsAlive(bool requestKeepAlive, bool answerFramed, bool draining,
                      bool upstreamKeepAlive) {
  return requestKeepAlive && answerFramed && !draining && upstreamKeepAlive;
}

bool ClientKeepsAlive(bool requestKeepAlive, bool draining) {
  return requestKeepAlive && !draining;
}

AfterFailure AfterUpstreamFailure(UpstreamFailure failure, bool connectionReused, bool bodyBuffered,
                                  bool requestKeepAlive, int attempt) {
  using Kind = AfterFailure::Kind;
  if (failure == UpstreamFailure::kConnect) {
    // Nothing of the request left the proxy, so a buffered one leaves the connection usable.
    return {.kind = Kind::kBadGateway, .keepClient = bodyBuffered && requestKeepAlive};
  }
  if (connectionReused && bodyBuffered && attempt == 0) return {.kind = Kind::kRetry};
  if (failure == UpstreamFailure::kSend && !bodyBuffered) return {.kind = Kind::kClose};
  return {.kind = Kind::kBadGateway, .keepClient = false};
}

}  // namespace corvane::mitm::session

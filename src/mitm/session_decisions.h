// The rules of a proxied connection as plain functions of values: what to do with a request body,
// where a request goes, where its hook runs, whether the client keeps its connection, and what
// follows a failed upstream. The session coroutine performs what these return and decides nothing
// between its co_awaits, so that every rule is tested here without a socket. Internal to the
// library.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>

#include "common/error.h"
#include "mitm/exchange.h"
#include "mitm/hooks.h"
#include "mitm/message.h"

namespace corvane::mitm::session {

// Tunnels to this port are taken to carry TLS: their upstream connection starts with the tunnel.
inline constexpr std::string_view kHttpsPort = "443";

// --- The connection and its heads ---

// Errors that end a connection without anything worth logging or answering: the peer left, went
// silent past its time, or cut its TLS.
bool QuietClose(const boost::beast::error_code& ec);

// What a request head that could not be read gets.
enum class HeadFailure {
  kQuiet,     // nothing: the connection just ends
  kTooLarge,  // 431, the head passed its cap
  kMalformed  // 400
};
HeadFailure ClassifyHeadFailure(const boost::beast::error_code& ec);

// How the client began to use its tunnel after our answer to the CONNECT: a TLS record (a
// handshake) or plain HTTP.
enum class TunnelProtocol { kPlain, kTls };
TunnelProtocol TunnelProtocolOf(unsigned char firstByte);

// Whether the upstream connection of a tunnel starts beside our answer to the CONNECT rather than
// once the client's first bytes show TLS.
bool ConnectsWithTunnel(std::string_view port);
// Whether a new host's leaf is signed while the client's first bytes are on their way.
bool SignsLeafEarly(std::string_view port, bool leafReady);

// --- One request ---

// Whether a request is addressed to the proxy itself rather than proxied: outside a tunnel, an
// origin-form target, or an absolute one naming the listening address (or localhost, 127.0.0.1
// and the listening port). `ownAddress` is the bound "host:port".
bool AddressedToProxy(const Destination& dest, std::string_view target,
                      std::string_view ownAddress);
// The hooks' record of a request to the proxy itself: a plain http:// request to `ownAddress`.
Result<mitm::Request> RecordOwnRequest(const boost::beast::http::request_header<>& head,
                                       std::string_view ownAddress);

// The path and query of a request target as sent upstream ("/" when it names none).
std::string OriginTarget(std::string_view target);
// Whether the client waits for "100 Continue" before it sends its body.
bool ExpectsContinue(const boost::beast::http::request_header<>& head);

// What becomes of a request body.
enum class BodyPlan {
  kNone,    // the head was the whole request
  kBuffer,  // read up to the limit for the hooks; at the limit it turns into a stream
  kStream   // declared at the limit or beyond: relayed as it comes, never shown to Request
};
BodyPlan PlanBody(bool headWasWhole, std::optional<std::uint64_t> declaredLength, size_t limit);
// How many bytes the next read of a buffered body may add to the `have` read so far: a piece at
// most, never past the limit, and never past a declared end. The buffer grows as bytes come, never
// to a declared length ahead of them: a declaration costs the sender nothing.
size_t NextBodyRead(size_t have, std::optional<std::uint64_t> declaredLength, size_t limit,
                    size_t piece);
// The least a request body must bring: `bytes` within `window`, the window starting again each
// time that many have come. A slow upload on a slow link passes; a trickle (a byte now and then,
// each read in time) is cut at the window's end instead of holding its connection for ever.
class BodyPace {
 public:
  using Clock = std::chrono::steady_clock;
  BodyPace(size_t bytes, Clock::duration window, Clock::time_point now);
  // `n` more bytes came at `now`.
  void Arrived(size_t n, Clock::time_point now);
  // When the body is too slow unless enough bytes have come by then.
  Clock::time_point Deadline() const { return windowStart_ + window_; }

 private:
  size_t bytes_;
  Clock::duration window_;
  Clock::time_point windowStart_;
  size_t inWindow_ = 0;
};

// Whether the body was read whole and under the limit, so that the hooks judge it.
bool BodyBufferedWhole(bool complete, size_t size, size_t limit);

// Where the request hook's decision is made, from what RequestInline returned.
enum class HookPlace {
  kInline,   // decided on the network thread: its answer, or none to forward
  kCompute,  // processor-only work, on the compute threads
  kWorkers   // Request on the worker pool (it may wait for a model)
};
HookPlace WhereHookRuns(const std::optional<InlineVerdict>& verdict);

// Where a proxied request goes: a tunnel's destination, or the host named by the request's URL
// (port 80 when it names none), the host in its one spelling (net::NormalizeHost).
struct UpstreamTarget {
  std::string host;
  std::string port;
  bool tls = false;
};
UpstreamTarget UpstreamTargetOf(const Destination& dest, const URL& url);

// --- Framing ---
// What is forwarded is what the parser read and the hooks judged: a head whose framing or
// inspected fields could be read two ways (by us one way, by the next hop or by the hooks
// another) is refused, and every forwarded head gets its framing written anew from the parser's
// view, never copied from the fields it arrived with.

// Why a request head is refused (400), or nothing when it may go on: a Transfer-Encoding other
// than one field "chunked"; a Connection field naming Content-Length, Transfer-Encoding or a field
// the inspection reads (those would be stripped on the way after the hooks saw them); two
// Content-Type fields that differ, or more than one Content-Encoding field (encodings add up as a
// list, while the inspection decodes one). Two different Content-Length values never get here:
// the parser refuses them.
std::optional<std::string_view> RequestHeadConflict(
    const boost::beast::http::request_header<>& head);
// Whether a head's Transfer-Encoding is absent or exactly one field "chunked", the only transfer
// coding relayed.
bool ChunkedOnly(const boost::beast::http::fields& fields);
// Whether fields were added to a head after it was read and recorded with `recorded` fields: the
// trailer of a chunked body, which the parser merges into the head.
bool TrailerArrived(const boost::beast::http::fields& fields, size_t recorded);

// How a body is framed on a hop.
struct Framing {
  enum class Kind {
    kNone,       // no body: neither Content-Length nor Transfer-Encoding
    kLength,     // Content-Length: length
    kChunked,    // Transfer-Encoding: chunked
    kUntilClose  // neither; the body ends with the connection
  } kind = Kind::kNone;
  std::uint64_t length = 0;
  friend bool operator==(const Framing&, const Framing&) = default;
};
// A forwarded request's framing: a buffered body with its length (none for a request that
// declared no body and has none); a streamed one chunked when the parser read chunks, else with
// the length it declared.
Framing RequestFraming(bool bodyBuffered, size_t bufferedLength, bool declaredBody, bool chunked,
                       std::optional<std::uint64_t> declaredLength);
// A relayed answer's framing toward the client: `bodyFollows` is false when the head was the whole
// answer (HEAD, 204, 304, a zero length), which keeps a declared length as the upstream stated
// it; a body is chunked when the parser read chunks or reads to the close (an HTTP/1.0 client
// gets the close), else sent with its length. The upstream's trailer is never passed on.
Framing AnswerFraming(bool bodyFollows, bool chunked, std::optional<std::uint64_t> length,
                      bool clientHttp11);
// Replaces every Content-Length and Transfer-Encoding field by the ones `framing` names.
void SetFraming(boost::beast::http::fields& fields, const Framing& framing);

// The head sent upstream: origin-form, hop-by-hop fields gone, Host added when the client sent
// none (from `urlHost`), and the framing written as `framing` says.
boost::beast::http::request_header<> UpstreamRequestHead(
    const boost::beast::http::request_header<>& in, std::string_view urlHost, bool upgrade,
    const Framing& framing);

// --- The answer ---

// An interim answer (103 Early Hints and the like), passed on before the final one.
bool IsInterim(unsigned status);
// Whether the upstream's answer switches the connection to another protocol (a WebSocket).
bool SwitchesProtocols(bool upgradeAsked, unsigned status);
// Whether the answer is a server-sent event stream, by its Content-Type.
bool IsEventStream(std::string_view contentType);
// Whether the answer's end is marked, rather than read up to the upstream's close.
bool AnswerFramed(bool complete, bool chunked, bool hasContentLength);
// Whether the client keeps its connection after an answer relayed from upstream.
bool ClientKeepsAlive(bool requestKeepAlive, bool answerFramed, bool draining,
                      bool upstreamKeepAlive);
// The same after an answer of the proxy's own (a hook's, an error).
bool ClientKeepsAlive(bool requestKeepAlive, bool draining);

// --- A failed upstream ---

// Where an exchange's upstream failed.
enum class UpstreamFailure {
  kConnect,  // no connection (resolve, connect, handshake, certificate)
  kSend,     // the request could not be sent whole
  kNoAnswer  // sent, but the upstream closed before any byte of an answer
};
struct AfterFailure {
  enum class Kind {
    kRetry,       // once more over a new connection
    kBadGateway,  // the client gets 502
    kClose        // part of a streamed body is gone: nothing sensible can be answered
  } kind;
  bool keepClient = false;  // kBadGateway: whether the client keeps its connection
};
// A kept-alive upstream connection may have been closed by the server while idle: a buffered
// request that finds it so, before any answer, goes once more over a new connection.
AfterFailure AfterUpstreamFailure(UpstreamFailure failure, bool connectionReused, bool bodyBuffered,
                                  bool requestKeepAlive, int attempt);

}  // namespace corvane::mitm::session

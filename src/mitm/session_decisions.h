// The rules of a proxied connection as plain functions of values: what to do with a request body,
// where a request goes, where its hook runs, whether the client keeps its connection, and what
// follows a failed upstream. The session coroutine performs what these return and decides nothing
// between its co_awaits, so that every rule is tested here without a socket. Internal to the
// library.
#pragma once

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
// most, never past the limit, and never past a declared end (the buffer was sized for it).
size_t NextBodyRead(size_t have, std::optional<std::uint64_t> declaredLength, size_t limit,
                    size_t piece);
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
// (port 80 when it names none).
struct UpstreamTarget {
  std::string host;
  std::string port;
  bool tls = false;
};
UpstreamTarget UpstreamTargetOf(const Destination& dest, const URL& url);

// The head sent upstream: origin-form, hop-by-hop fields gone, Host added when the client sent
// none (from `urlHost`). A buffered body goes with a Content-Length of `bufferedLength` instead of
// its chunked framing (or none, for a request that had no body); a streamed one keeps the
// client's framing.
boost::beast::http::request_header<> UpstreamRequestHead(
    const boost::beast::http::request_header<>& in, std::string_view urlHost, bool upgrade,
    std::optional<size_t> bufferedLength);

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

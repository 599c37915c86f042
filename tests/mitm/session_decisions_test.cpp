// The rules of a proxied connection, without a socket: each table row is one situation the
// session meets between its reads and writes, and what it must do there.
#include "mitm/session_decisions.h"

#include <gtest/gtest.h>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/write.hpp>
#include <sstream>

namespace corvane::mitm::session {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr size_t kLimit = 1 << 20;

http::request_header<> head(
    http::verb method, std::string_view target,
    std::initializer_list<std::pair<std::string_view, std::string_view>> fields = {}) {
  http::request_header<> h;
  h.method(method);
  h.target(target);
  h.version(11);
  for (const auto& [name, value] : fields) h.insert(name, value);
  return h;
}

TEST(SessionDecisions, HeadFailures) {
  struct Case {
    const char* name;
    beast::error_code ec;
    HeadFailure want;
  };
  const Case cases[] = {
      {"client closed between requests", http::error::end_of_stream, HeadFailure::kQuiet},
      {"eof", asio::error::eof, HeadFailure::kQuiet},
      {"shutdown cancelled the read", asio::error::operation_aborted, HeadFailure::kQuiet},
      {"reset", asio::error::connection_reset, HeadFailure::kQuiet},
      {"silent past the head timeout", beast::error::timeout, HeadFailure::kQuiet},
      {"TLS cut without close_notify", asio::ssl::error::stream_truncated, HeadFailure::kQuiet},
      {"head over its cap", http::error::header_limit, HeadFailure::kTooLarge},
      {"read buffer full", http::error::buffer_overflow, HeadFailure::kTooLarge},
      {"garbage method", http::error::bad_method, HeadFailure::kMalformed},
      {"bad version", http::error::bad_version, HeadFailure::kMalformed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyHeadFailure(c.ec), c.want) << c.name;
  }
}

TEST(SessionDecisions, TunnelStart) {
  EXPECT_EQ(TunnelProtocolOf(0x16), TunnelProtocol::kTls);
  for (const int b : {int{'G'}, int{'P'}, 0x15, 0x17, 0x80}) {
    EXPECT_EQ(TunnelProtocolOf(static_cast<unsigned char>(b)), TunnelProtocol::kPlain) << b;
  }
  // The HTTPS port connects upstream at once and signs a new host's leaf early; any other port
  // waits for the client's first bytes.
  EXPECT_TRUE(ConnectsWithTunnel("443"));
  EXPECT_FALSE(ConnectsWithTunnel("8443"));
  EXPECT_FALSE(ConnectsWithTunnel("80"));
  EXPECT_TRUE(SignsLeafEarly("443", false));
  EXPECT_FALSE(SignsLeafEarly("443", true));
  EXPECT_FALSE(SignsLeafEarly("8443", false));
}

TEST(SessionDecisions, WhatIsAddressedToTheProxy) {
  const Destination plain;
  const Destination tunnel{.tunnel = true, .tls = true, .host = "127.0.0.1", .port = "8877"};
  struct Case {
    std::string_view target;
    bool inTunnel;
    bool want;
  };
  const Case cases[] = {
      {"/", false, true},  // origin form outside a tunnel: nobody else it could be for
      {"/proxy-probe?x", false, true},
      {"http://127.0.0.1:8877/x", false, true},
      {"http://localhost:8877/", false, true},
      {"http://LocalHost.:8877/", false, true},  // the absolute spelling is the same host
      {"http://127.0.0.1:8878/", false, false},  // another port: the auto-config server
      {"http://127.0.0.1/", false, false},
      {"http://chatgpt.com/", false, false},
      {"http://example.com:8877/", false, false},
      {"not a url", false, false},
      {"/", true, false},  // inside a tunnel requests go to the tunnel's destination
      {"http://127.0.0.1:8877/", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressedToProxy(c.inTunnel ? tunnel : plain, c.target, "127.0.0.1:8877"), c.want)
        << c.target << (c.inTunnel ? " in a tunnel" : "");
  }
  EXPECT_FALSE(AddressedToProxy(plain, "http://127.0.0.1:8877/", "no-port"));

  auto own = RecordOwnRequest(head(http::verb::get, "/probe?token=1", {{"Accept", "*/*"}}),
                              "127.0.0.1:8877");
  ASSERT_TRUE(own) << own.error().message();
  EXPECT_EQ(own->method, "GET");
  EXPECT_EQ(own->url.String(), "http://127.0.0.1:8877/probe?token=1");
  EXPECT_EQ(own->headers.Get("accept"), "*/*");
  auto absolute = RecordOwnRequest(head(http::verb::get, "http://localhost:8877"), "127.0.0.1:1");
  ASSERT_TRUE(absolute);
  EXPECT_EQ(absolute->url.String(), "http://127.0.0.1:1/");
}

TEST(SessionDecisions, OriginTargetAndContinue) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a/b?c=d", "/a/b?c=d"},  {"http://h/x", "/x"}, {"http://h:81/x?y", "/x?y"},
      {"http://h?q=1", "/?q=1"}, {"http://h", "/"},    {"*", "/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(OriginTarget(in), want) << in;

  EXPECT_TRUE(ExpectsContinue(head(http::verb::post, "/", {{"Expect", "100-Continue"}})));
  EXPECT_FALSE(ExpectsContinue(head(http::verb::post, "/", {{"Expect", "something"}})));
  EXPECT_FALSE(ExpectsContinue(head(http::verb::post, "/")));
}

TEST(SessionDecisions, BodyPlan) {
  struct Case {
    const char* name;
    bool headWasWhole;
    std::optional<std::uint64_t> declared;
    BodyPlan want;
  };
  const Case cases[] = {
      {"no body", true, std::nullopt, BodyPlan::kNone},
      {"empty declared body", true, 0, BodyPlan::kNone},
      {"small declared body", false, 2048, BodyPlan::kBuffer},
      {"one byte under the limit", false, kLimit - 1, BodyPlan::kBuffer},
      {"declared at the limit", false, kLimit, BodyPlan::kStream},
      {"declared beyond", false, std::uint64_t{5} << 30, BodyPlan::kStream},
      {"chunked: unknown length, read and see", false, std::nullopt, BodyPlan::kBuffer},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlanBody(c.headWasWhole, c.declared, kLimit), c.want) << c.name;
  }
}

TEST(SessionDecisions, BodyReadsStayInsideTheLimitAndTheDeclaredLength) {
  struct Case {
    size_t have;
    std::optional<std::uint64_t> declared;
    size_t want;
  };
  constexpr size_t kPiece = 16 * 1024;
  const Case cases[] = {
      {0, std::nullopt, kPiece},
      {0, 100, 100},  // never past the declared end
      {90, 100, 10},
      {0, kLimit - 1, kPiece},
      {kLimit - 10, std::nullopt, 10},  // never past the limit
      {kLimit - 10, kLimit - 1, 9},
      {kLimit, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextBodyRead(c.have, c.declared, kLimit, kPiece), c.want)
        << c.have << " of " << (c.declared ? std::to_string(*c.declared) : "chunked");
  }
  EXPECT_TRUE(BodyBufferedWhole(true, 0, kLimit));
  EXPECT_TRUE(BodyBufferedWhole(true, kLimit - 1, kLimit));
  EXPECT_FALSE(BodyBufferedWhole(true, kLimit, kLimit));  // exactly at the limit is streamed
  EXPECT_FALSE(BodyBufferedWhole(false, 10, kLimit));     // the rest is still to come
}

// The least pace of a body: a window starts again each time enough bytes have come, so a steady
// slow sender keeps moving its deadline while a trickle meets it.
TEST(SessionDecisions, BodyPace) {
  using Clock = BodyPace::Clock;
  using std::chrono::seconds;
  const Clock::time_point t0{};
  // 4 KiB a minute; a slow link sending 100 bytes a second: the deadline keeps moving on.
  BodyPace steady(4096, seconds(60), t0);
  for (int s = 1; s <= 600; ++s) {
    steady.Arrived(100, t0 + seconds(s));
    ASSERT_GT(steady.Deadline(), t0 + seconds(s)) << "after " << s << " s";
  }
  // A byte every 59 s, each read in time: the first window ends with 2 bytes, and the deadline
  // never moved.
  BodyPace trickle(4096, seconds(60), t0);
  trickle.Arrived(1, t0 + seconds(59));
  EXPECT_EQ(trickle.Deadline(), t0 + seconds(60));
  // Enough within the window: the next starts when the last of them came.
  BodyPace burst(4096, seconds(60), t0);
  burst.Arrived(4000, t0 + seconds(10));
  EXPECT_EQ(burst.Deadline(), t0 + seconds(60));
  burst.Arrived(96, t0 + seconds(20));
  EXPECT_EQ(burst.Deadline(), t0 + seconds(80));
}

TEST(SessionDecisions, WhereTheHookRuns) {
  EXPECT_EQ(WhereHookRuns(std::nullopt), HookPlace::kWorkers);
  EXPECT_EQ(WhereHookRuns(InlineVerdict{}), HookPlace::kInline);
  InlineVerdict stop;
  stop.answer.emplace().statusCode = 403;
  EXPECT_EQ(WhereHookRuns(stop), HookPlace::kInline);
  InlineVerdict work;
  work.compute = [](const Exchange&, std::stop_token) { return std::optional<mitm::Response>(); };
  EXPECT_EQ(WhereHookRuns(work), HookPlace::kCompute);
}

TEST(SessionDecisions, UpstreamTarget) {
  struct Case {
    Destination dest;
    std::string_view url;
    std::string host, port;
    bool tls;
  };
  const Case cases[] = {
      {{.tunnel = true, .tls = true, .host = "chatgpt.com", .port = "443"},
       "https://chatgpt.com/x",
       "chatgpt.com",
       "443",
       true},
      // A tunnel goes where its CONNECT said, whatever the request's URL names.
      {{.tunnel = true, .tls = false, .host = "10.0.0.1", .port = "8080"},
       "http://other/",
       "10.0.0.1",
       "8080",
       false},
      {{}, "http://example.com/a", "example.com", "80", false},
      {{}, "http://example.com:8081/a", "example.com", "8081", false},
      {{}, "http://[::1]:9/", "::1", "9", false},
      // The name dialled, sent in SNI and checked is the one spelling of the host.
      {{}, "http://ChatGPT.com.:8080/a", "chatgpt.com", "8080", false},
  };
  for (const Case& c : cases) {
    auto url = ParseURL(c.url);
    ASSERT_TRUE(url);
    const UpstreamTarget t = UpstreamTargetOf(c.dest, *url);
    EXPECT_EQ(t.host, c.host) << c.url;
    EXPECT_EQ(t.port, c.port) << c.url;
    EXPECT_EQ(t.tls, c.tls) << c.url;
  }
}

TEST(SessionDecisions, UpstreamRequestHead) {
  const Framing none;
  auto length = [](std::uint64_t n) {
    return Framing{.kind = Framing::Kind::kLength, .length = n};
  };
  const Framing chunked{.kind = Framing::Kind::kChunked};
  struct Case {
    const char* name;
    http::request_header<> in;
    bool upgrade;
    Framing framing;
    std::string want;  // the head as written upstream
  };
  const Case cases[] = {
      {"buffered chunked body gets its length",
       head(http::verb::post, "http://chatgpt.com/c",
            {{"Host", "chatgpt.com"},
             {"Transfer-Encoding", "chunked"},
             {"Proxy-Connection", "keep-alive"}}),
       false, length(12), "POST /c HTTP/1.1\r\nHost: chatgpt.com\r\nContent-Length: 12\r\n\r\n"},
      {"no body, no framing added", head(http::verb::get, "/x", {{"Host", "h"}}), false, none,
       "GET /x HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"declared empty body keeps a zero length",
       head(http::verb::post, "/x", {{"Host", "h"}, {"Content-Length", "0"}}), false, length(0),
       "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"},
      {"streamed body by its length",
       head(http::verb::put, "/up", {{"Host", "h"}, {"Content-Length", "2000000"}}), false,
       length(2000000), "PUT /up HTTP/1.1\r\nHost: h\r\nContent-Length: 2000000\r\n\r\n"},
      // The framing fields are written anew: whatever the client's fields said, the next hop
      // reads one Transfer-Encoding: chunked and no length.
      {"streamed chunked body is chunked once",
       head(http::verb::put, "/up",
            {{"Host", "h"}, {"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}}),
       false, chunked, "PUT /up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"missing Host comes from the URL", head(http::verb::get, "http://example.com:81/p?q"), false,
       none, "GET /p?q HTTP/1.1\r\nHost: example.com:81\r\n\r\n"},
      {"hop-by-hop fields and Expect go",
       head(http::verb::post, "/x",
            {{"Host", "h"},
             {"Connection", "keep-alive, X-Secret"},
             {"X-Secret", "1"},
             {"Keep-Alive", "timeout=5"},
             {"TE", "trailers"},
             {"Expect", "100-continue"},
             {"Content-Length", "3"}}),
       false, length(3), "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\n"},
      {"a WebSocket upgrade keeps its Upgrade",
       head(http::verb::get, "/ws",
            {{"Host", "h"}, {"Connection", "Upgrade"}, {"Upgrade", "websocket"}}),
       true, none,
       "GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: upgrade\r\n\r\n"},
  };
  for (const Case& c : cases) {
    const http::request_header<> out =
        UpstreamRequestHead(c.in, "example.com:81", c.upgrade, c.framing);
    std::ostringstream written;
    written << out;
    EXPECT_EQ(written.str(), c.want) << c.name;
  }
}

// Heads the parser accepts but that the next hop, or the hooks, could read otherwise.
TEST(SessionDecisions, RequestHeadsReadOnlyOneWay) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> fields;
    bool refused;
  };
  const Case cases[] = {
      {"plain length", {{"Content-Length", "3"}}, false},
      {"chunked", {{"Transfer-Encoding", "chunked"}}, false},
      {"chunked in another case", {{"Transfer-Encoding", "Chunked"}}, false},
      {"two Transfer-Encoding fields",
       {{"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}},
       true},
      {"a coding before chunked", {{"Transfer-Encoding", "gzip, chunked"}}, true},
      {"chunked twice in one field", {{"Transfer-Encoding", "chunked, chunked"}}, true},
      {"a coding without chunked", {{"Transfer-Encoding", "gzip"}}, true},
      {"Content-Length named in Connection", {{"Connection", "keep-alive, Content-Length"}}, true},
      {"Transfer-Encoding named in Connection", {{"Connection", "transfer-encoding"}}, true},
      {"Content-Type named in Connection", {{"Connection", "Content-Type"}}, true},
      {"Content-Encoding named in Connection", {{"Connection", "content-encoding"}}, true},
      {"other names in Connection", {{"Connection", "keep-alive, X-Secret"}}, false},
      {"two Content-Type fields alike",
       {{"Content-Type", "application/json"}, {"Content-Type", "application/json"}},
       false},
      {"two Content-Type fields that differ",
       {{"Content-Type", "text/plain"}, {"Content-Type", "application/json"}},
       true},
      {"one Content-Encoding", {{"Content-Encoding", "gzip"}}, false},
      {"two Content-Encoding fields",
       {{"Content-Encoding", "gzip"}, {"Content-Encoding", "gzip"}},
       true},
  };
  for (const Case& c : cases) {
    http::request_header<> h = head(http::verb::post, "/x", {{"Host", "h"}});
    for (const auto& [name, value] : c.fields) h.insert(name, value);
    EXPECT_EQ(RequestHeadConflict(h).has_value(), c.refused) << c.name;
  }
  http::fields f;
  EXPECT_FALSE(TrailerArrived(f, 0));
  f.insert("Host", "h");
  EXPECT_FALSE(TrailerArrived(f, 1));
  f.insert("Content-Encoding", "gzip");  // what the parser merges from a trailer
  EXPECT_TRUE(TrailerArrived(f, 1));
}

TEST(SessionDecisions, FramingFromTheParsersView) {
  using Kind = Framing::Kind;
  struct RequestCase {
    const char* name;
    bool buffered;
    size_t bufferedLength;
    bool declaredBody, chunked;
    std::optional<std::uint64_t> declared;
    Framing want;
  };
  const RequestCase requests[] = {
      {"buffered chunked body", true, 12, true, true, std::nullopt, {Kind::kLength, 12}},
      {"buffered empty, declared", true, 0, true, false, 0, {Kind::kLength, 0}},
      {"no body at all", true, 0, false, false, std::nullopt, {}},
      {"streamed chunked", false, 0, true, true, std::nullopt, {Kind::kChunked, 0}},
      {"streamed by length", false, 0, true, false, 5000000, {Kind::kLength, 5000000}},
  };
  for (const RequestCase& c : requests) {
    EXPECT_EQ(RequestFraming(c.buffered, c.bufferedLength, c.declaredBody, c.chunked, c.declared),
              c.want)
        << c.name;
  }
  struct AnswerCase {
    const char* name;
    bool bodyFollows, chunked;
    std::optional<std::uint64_t> length;
    bool http11;
    Framing want;
  };
  const AnswerCase answers[] = {
      {"chunked", true, true, std::nullopt, true, {Kind::kChunked, 0}},
      {"by length", true, false, 42, true, {Kind::kLength, 42}},
      {"to the close, for HTTP/1.1", true, false, std::nullopt, true, {Kind::kChunked, 0}},
      {"to the close, for HTTP/1.0", true, false, std::nullopt, false, {Kind::kUntilClose, 0}},
      {"HEAD keeps the declared length", false, false, 42, true, {Kind::kLength, 42}},
      {"no body, chunked declared", false, true, std::nullopt, true, {}},
  };
  for (const AnswerCase& c : answers) {
    EXPECT_EQ(AnswerFraming(c.bodyFollows, c.chunked, c.length, c.http11), c.want) << c.name;
  }
  // The fields are replaced whole, duplicates and strays included.
  http::fields f;
  f.insert("Transfer-Encoding", "gzip");
  f.insert("Transfer-Encoding", "chunked");
  f.insert("Content-Length", "7");
  SetFraming(f, {Kind::kChunked, 0});
  EXPECT_EQ(f.count(http::field::transfer_encoding), 1u);
  EXPECT_EQ(f[http::field::transfer_encoding], "chunked");
  EXPECT_EQ(f.count(http::field::content_length), 0u);
  SetFraming(f, {Kind::kUntilClose, 0});
  EXPECT_EQ(f.count(http::field::transfer_encoding), 0u);
  EXPECT_TRUE(ChunkedOnly(f));
}

TEST(SessionDecisions, TheAnswer) {
  for (unsigned s : {100u, 102u, 103u, 199u}) EXPECT_TRUE(IsInterim(s)) << s;
  for (unsigned s : {101u, 200u, 204u, 304u, 99u}) EXPECT_FALSE(IsInterim(s)) << s;
  EXPECT_TRUE(SwitchesProtocols(true, 101));
  EXPECT_FALSE(SwitchesProtocols(false, 101));  // a 101 nobody asked for is no switch
  EXPECT_FALSE(SwitchesProtocols(true, 200));
  for (std::string_view ct : {"text/event-stream", "Text/Event-Stream; charset=utf-8"}) {
    EXPECT_TRUE(IsEventStream(ct)) << ct;
  }
  for (std::string_view ct : {"", "text/event", "application/json", "text/plain; event-stream"}) {
    EXPECT_FALSE(IsEventStream(ct)) << ct;
  }
}

TEST(SessionDecisions, ClientKeepAlive) {
  struct Case {
    const char* name;
    bool requestKeepAlive, complete, chunked, hasLength, draining, upstreamKeepAlive;
    bool want;
  };
  const Case cases[] = {
      {"framed by length", true, false, false, true, false, true, true},
      {"chunked", true, false, true, false, false, true, true},
      {"no body at all", true, true, false, false, false, true, true},
      {"read to the upstream's close", true, false, false, false, false, true, false},
      {"client asked to close", false, false, false, true, false, true, false},
      {"shutting down", true, false, false, true, true, true, false},
      {"upstream says close", true, false, false, true, false, false, false},
  };
  for (const Case& c : cases) {
    const bool framed = AnswerFramed(c.complete, c.chunked, c.hasLength);
    EXPECT_EQ(ClientKeepsAlive(c.requestKeepAlive, framed, c.draining, c.upstreamKeepAlive), c.want)
        << c.name;
  }
  EXPECT_TRUE(ClientKeepsAlive(true, false));
  EXPECT_FALSE(ClientKeepsAlive(true, true));
  EXPECT_FALSE(ClientKeepsAlive(false, false));
}

TEST(SessionDecisions, AfterAnUpstreamFailure) {
  using Kind = AfterFailure::Kind;
  struct Case {
    const char* name;
    UpstreamFailure failure;
    bool reused, buffered, keepAlive;
    int attempt;
    Kind want;
    bool keepClient;
  };
  const Case cases[] = {
      {"kept connection closed while idle: try a new one", UpstreamFailure::kNoAnswer, true, true,
       true, 0, Kind::kRetry, false},
      {"kept connection refused the request", UpstreamFailure::kSend, true, true, true, 0,
       Kind::kRetry, false},
      {"the retry failed too", UpstreamFailure::kNoAnswer, true, true, true, 1, Kind::kBadGateway,
       false},
      {"a new connection gave no answer", UpstreamFailure::kNoAnswer, false, true, true, 0,
       Kind::kBadGateway, false},
      {"streamed body partly sent", UpstreamFailure::kSend, false, false, true, 0, Kind::kClose,
       false},
      {"streamed body over a kept connection: never sent twice", UpstreamFailure::kSend, true,
       false, true, 0, Kind::kClose, false},
      {"streamed body sent, no answer", UpstreamFailure::kNoAnswer, true, false, true, 0,
       Kind::kBadGateway, false},
      {"connect failed, buffered: the client connection stays", UpstreamFailure::kConnect, false,
       true, true, 0, Kind::kBadGateway, true},
      {"connect failed, client asked to close", UpstreamFailure::kConnect, false, true, false, 0,
       Kind::kBadGateway, false},
      {"connect failed, streamed body unread", UpstreamFailure::kConnect, false, false, true, 0,
       Kind::kBadGateway, false},
  };
  for (const Case& c : cases) {
    const AfterFailure after =
        AfterUpstreamFailure(c.failure, c.reused, c.buffered, c.keepAlive, c.attempt);
    EXPECT_EQ(after.kind, c.want) << c.name;
    EXPECT_EQ(after.keepClient, c.keepClient) << c.name;
  }
}

}  // namespace
}  // namespace corvane::mitm::session

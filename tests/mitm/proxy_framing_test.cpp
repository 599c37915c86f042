// What the proxy writes on the wire, byte for byte, when a message's framing could be read more
// than one way: requests through the real proxy to an upstream that keeps the exact bytes it
// receives, and answers relayed from it to a raw client. A request the hooks saw one way must
// never reach the upstream framed another way, and the browser must get each answer framed once,
// as the proxy read it.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "mitm/proxy.h"
#include "support/raw_upstream.h"
#include "support/tunnel_client.h"

namespace corvane::mitm {
namespace {

namespace http = boost::beast::http;
using testsupport::RawExchange;
using testsupport::RawUpstream;

class ProxyFramingTest : public ::testing::Test {
 protected:
  ProxyFramingTest() {
    rootDir = std::filesystem::temp_directory_path() /
              ("corvane-framing-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(rootDir);
  }
  ~ProxyFramingTest() override {
    if (proxy) proxy->Shutdown();
    if (runner.joinable()) runner.join();
    std::error_code ec;
    std::filesystem::remove_all(rootDir, ec);
  }

  void StartProxy(size_t bodyLimit = kDefaultBodyLimit) {
    Options options;
    options.listenAddress = "127.0.0.1:0";
    options.rootDir = rootDir.string();
    options.networkThreads = 1;
    options.bodyLimit = bodyLimit;
    // The upstreams here are 127.0.0.1 literals.
    options.allowPrivateTargetsForTest = true;
    auto created = Proxy::Create(options);
    ASSERT_TRUE(created) << created.error().message();
    proxy = std::move(*created);
    runner = std::thread([this] { (void)proxy->Start(); });
    auto listening = proxy->WaitListening();
    ASSERT_TRUE(listening) << listening.error().message();
    address = *listening;
  }

  std::filesystem::path rootDir;
  std::unique_ptr<Proxy> proxy;
  std::thread runner;
  std::string address;
};

// The request line and Host of an absolute-form request to `port`, closing after one exchange.
std::string requestTo(uint16_t port, std::string_view method = "POST",
                      std::string_view version = "1.1") {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  return std::string(method) + " http://" + host + "/x HTTP/" + std::string(version) +
         "\r\nHost: " + host + "\r\nConnection: close\r\n";
}

// The answer a raw client received, parsed; a field's count shows duplicates.
struct Parsed {
  bool ok = false;
  http::response<http::string_body> message;
  size_t count(http::field f) const { return message.base().count(f); }
};
// Feeds all of `raw` to `parser`; false on a parse error.
template <class Parser>
bool feed(Parser& parser, const std::string& raw) {
  parser.eager(true);
  boost::beast::error_code ec;
  boost::asio::const_buffer rest(raw.data(), raw.size());
  while (rest.size() > 0 && !parser.is_done()) {
    rest += parser.put(rest, ec);
    if (ec) return false;
  }
  if (!parser.is_done()) parser.put_eof(ec);
  return !ec && parser.is_done();
}

Parsed parseAnswer(const std::string& raw) {
  http::response_parser<http::string_body> parser;
  Parsed out;
  out.ok = feed(parser, raw);
  out.message = parser.release();
  return out;
}

// Heads the hooks would read one way and the next hop another: refused before anything is sent.
TEST_F(ProxyFramingTest, AmbiguousRequestsAreRefusedBeforeTheUpstream) {
  RawUpstream upstream("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  StartProxy();
  const std::string chunkedHello = "\r\n5\r\nhello\r\n0\r\n\r\n";
  struct Case {
    const char* name;
    std::string rest;  // fields after the request line and Host, then the body
  };
  const Case cases[] = {
      {"two Transfer-Encoding fields",
       "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n" + chunkedHello},
      {"a coding before chunked", "Transfer-Encoding: gzip, chunked\r\n" + chunkedHello},
      {"a trailer after the chunks",
       "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nContent-Encoding: gzip\r\n\r\n"},
      {"Content-Length named in Connection",
       "Connection: Content-Length\r\nContent-Length: 5\r\n\r\nhello"},
      {"Transfer-Encoding named in Connection",
       "Connection: transfer-encoding\r\nTransfer-Encoding: chunked\r\n" + chunkedHello},
      {"two Content-Type fields that differ",
       "Content-Type: text/plain\r\nContent-Type: application/json\r\nContent-Length: 5\r\n\r\n"
       "hello"},
      {"two Content-Encoding fields",
       "Content-Encoding: identity\r\nContent-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello"},
      {"two different Content-Length values",
       "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = RawExchange(address, requestTo(upstream.port()) + c.rest);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400")) << reply;
  }
  EXPECT_TRUE(upstream.received().empty());
}

// What goes upstream is framed from the parser's view: a buffered chunked body with its length,
// repeated equal lengths once, a streamed chunked body chunked once.
TEST_F(ProxyFramingTest, ForwardedRequestsAreFramedAsTheyWereRead) {
  RawUpstream upstream("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  StartProxy(/*bodyLimit=*/16);
  const std::string head = "POST /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(upstream.port());
  struct Case {
    const char* name;
    std::string rest;
    std::string upstreamGets;
  };
  const Case cases[] = {
      {"buffered chunked body", "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       head + "\r\nContent-Length: 5\r\n\r\nhello"},
      {"equal lengths repeated", "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello",
       head + "\r\nContent-Length: 5\r\n\r\nhello"},
      {"same Content-Type twice",
       "Content-Type: text/plain\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi",
       head +
           "\r\nContent-Type: text/plain\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n"
           "hi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = RawExchange(address, requestTo(upstream.port()) + c.rest);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  }
  // Over the limit: streamed, chunk by chunk as it comes, under one Transfer-Encoding.
  std::string chunks;
  for (int i = 0; i < 4; ++i)
    chunks += "a\r\n" + std::string(10, static_cast<char>('a' + i)) + "\r\n";
  const std::string streamed =
      RawExchange(address, requestTo(upstream.port()) + "Transfer-Encoding: chunked\r\n\r\n" +
                               chunks + "0\r\n\r\n");
  EXPECT_TRUE(streamed.starts_with("HTTP/1.1 200")) << streamed;

  const auto got = upstream.received();
  ASSERT_EQ(got.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i], cases[i].upstreamGets) << i;
  const std::string& wire = got.back();
  const std::string streamedHead = head + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  ASSERT_TRUE(wire.starts_with(streamedHead)) << wire;
  EXPECT_TRUE(wire.ends_with("\r\n0\r\n\r\n")) << wire;
  http::request_parser<http::string_body> parser;
  ASSERT_TRUE(feed(parser, wire));
  EXPECT_EQ(parser.get().body(), std::string(10, 'a') + std::string(10, 'b') +
                                     std::string(10, 'c') + std::string(10, 'd'));
}

// A streamed body whose trailer comes only at its end: the upstream never gets the body's end,
// the client gets 400.
TEST_F(ProxyFramingTest, AStreamedBodyEndingInATrailerNeverEndsUpstream) {
  RawUpstream upstream("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  StartProxy(/*bodyLimit=*/16);
  const std::string body = "a\r\n" + std::string(10, 'x') + "\r\n" + "a\r\n" +
                           std::string(10, 'y') + "\r\n0\r\nContent-Encoding: gzip\r\n\r\n";
  const std::string reply = RawExchange(
      address, requestTo(upstream.port()) + "Transfer-Encoding: chunked\r\n\r\n" + body);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 400")) << reply;
  const auto got = upstream.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].ends_with("0\r\n\r\n")) << got[0];
  EXPECT_EQ(got[0].find("Content-Encoding"), std::string::npos) << got[0];
}

// Answers toward the browser: framed once, as the proxy read them, trailers dropped.
TEST_F(ProxyFramingTest, AnswersAreFramedOnceAsTheyWereRead) {
  struct Case {
    const char* name;
    std::string upstreamSends;
    std::string_view version;  // the client's HTTP version
    bool chunked;              // the browser gets Transfer-Encoding: chunked, else a length
    std::optional<size_t> length;
  };
  const Case cases[] = {
      {"chunked with a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Trailer: "
       "secret\r\n\r\n",
       "1.1", true, std::nullopt},
      {"read to the close", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nhello", "1.1", true,
       std::nullopt},
      {"read to the close, HTTP/1.0 client",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nhello", "1.0", false, std::nullopt},
      {"Content-Length named in Connection",
       "HTTP/1.1 200 OK\r\nConnection: Content-Length\r\nContent-Length: 5\r\n\r\nhello", "1.1",
       false, 5},
      {"equal lengths repeated",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello", "1.1", false, 5},
  };
  StartProxy();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawUpstream upstream(c.upstreamSends);
    const std::string raw =
        RawExchange(address, requestTo(upstream.port(), "GET", c.version) + "\r\n");
    const Parsed answer = parseAnswer(raw);
    ASSERT_TRUE(answer.ok) << raw;
    EXPECT_EQ(answer.message.result_int(), 200u);
    EXPECT_EQ(answer.message.body(), "hello") << raw;
    EXPECT_EQ(answer.count(http::field::transfer_encoding), c.chunked ? 1u : 0u) << raw;
    if (c.chunked) {
      EXPECT_EQ(answer.message[http::field::transfer_encoding], "chunked");
    }
    EXPECT_EQ(answer.count(http::field::content_length), c.length ? 1u : 0u) << raw;
    if (c.length) {
      EXPECT_EQ(answer.message[http::field::content_length], std::to_string(*c.length));
    }
    EXPECT_EQ(raw.find("X-Trailer"), std::string::npos) << raw;
  }
}

// A transfer coding besides chunked (here in a second field, which the parser reads as chunked
// while the first says gzip): the browser gets 502, never a body framed unlike its head.
TEST_F(ProxyFramingTest, AnAnswerWithAnotherTransferCodingIsNotRelayed) {
  RawUpstream upstream(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello"
      "\r\n0\r\n\r\n");
  StartProxy();
  const std::string raw = RawExchange(address, requestTo(upstream.port(), "GET") + "\r\n");
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 502")) << raw;
  EXPECT_EQ(raw.find("hello"), std::string::npos) << raw;
}

}  // namespace
}  // namespace corvane::mitm

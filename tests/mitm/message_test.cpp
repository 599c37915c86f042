// The relay's pure pieces: CONNECT targets, the hooks' record of a request head, the heads sent on
// either side, and the server-sent-event splitter.
#include "mitm/message.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <boost/beast/http/write.hpp>
#include <sstream>

namespace corvane::mitm {
namespace {

namespace http = boost::beast::http;

template <class Header>
std::string written(const Header& h) {
  std::ostringstream out;
  out << h;
  return out.str();
}

http::request_header<> requestHead(
    std::string_view target,
    std::initializer_list<std::pair<std::string_view, std::string_view>> fields = {},
    unsigned version = 11) {
  http::request_header<> h;
  h.method(http::verb::post);
  h.target(target);
  h.version(version);
  for (const auto& [name, value] : fields) h.insert(name, value);
  return h;
}

TEST(SplitConnectTarget, TakesHostAndPortOnly) {
  const std::tuple<std::string_view, std::string_view, std::string_view> good[] = {
      {"chatgpt.com:443", "chatgpt.com", "443"},
      {"10.0.0.1:8080", "10.0.0.1", "8080"},
      {"[::1]:8443", "::1", "8443"},
      {"h:65535", "h", "65535"},
      // One spelling for every later use of the host: lower case, no trailing dot.
      {"ChatGPT.COM.:443", "chatgpt.com", "443"},
      {"[::FFFF:7F00:1]:443", "::ffff:7f00:1", "443"},
  };
  for (const auto& [in, host, port] : good) {
    auto split = SplitConnectTarget(in);
    ASSERT_TRUE(split) << in;
    EXPECT_EQ(split->first, host) << in;
    EXPECT_EQ(split->second, port) << in;
  }
  for (std::string_view bad :
       {"chatgpt.com", "chatgpt.com:", ":443", "h:0", "h:65536", "h:abc", "h:+80", "::1:443",
        "[::1]", "ho st:80", "a/b:80", "a@b:80", "a?b:80", "a\\b:80", "h\x01:80"}) {
    auto split = SplitConnectTarget(bad);
    ASSERT_FALSE(split) << bad;
    EXPECT_EQ(split.error().message(), "geçersiz CONNECT hedefi: " + std::string(bad));
  }
}

TEST(RecordRequest, PlainProxyingNeedsAnAbsoluteHttpTarget) {
  const Destination plain;
  auto rec = RecordRequest(
      requestHead("http://example.com:8080/a%20b?x=1", {{"Host", "elsewhere"}, {"X-A", "1"}}),
      plain);
  ASSERT_TRUE(rec) << rec.error().message();
  EXPECT_EQ(rec->method, "POST");
  EXPECT_EQ(rec->proto, "HTTP/1.1");
  EXPECT_EQ(rec->url.String(), "http://example.com:8080/a%20b?x=1");
  EXPECT_EQ(rec->url.path, "/a b");
  EXPECT_EQ(rec->headers.Get("x-a"), "1");
  EXPECT_EQ(RecordRequest(requestHead("http://h/", {}, 10), plain)->proto, "HTTP/1.0");

  for (std::string_view bad :
       {"/relative", "https://h/", "ftp://h/", "http://h:99999/", "http://a b/", "http://h/%zz"}) {
    EXPECT_FALSE(RecordRequest(requestHead(bad), plain)) << bad;
  }
}

TEST(RecordRequest, InATunnelTheConnectDestinationWins) {
  struct Case {
    Destination dest;
    std::string_view target;
    std::string want;
  };
  const Case cases[] = {
      {{.tunnel = true, .tls = true, .host = "chatgpt.com", .port = "443"},
       "/c?x",
       "https://chatgpt.com/c?x"},
      {{.tunnel = true, .tls = true, .host = "chatgpt.com", .port = "8443"},
       "/",
       "https://chatgpt.com:8443/"},
      {{.tunnel = true, .tls = false, .host = "h", .port = "80"}, "/p", "http://h/p"},
      {{.tunnel = true, .tls = false, .host = "h", .port = "443"}, "/p", "http://h:443/p"},
      {{.tunnel = true, .tls = true, .host = "::1", .port = "443"}, "/", "https://[::1]/"},
      // An absolute target names another host than the tunnel's: only its path counts.
      {{.tunnel = true, .tls = true, .host = "chatgpt.com", .port = "443"},
       "https://evil.example/steal?x",
       "https://chatgpt.com/steal?x"},
      {{.tunnel = true, .tls = true, .host = "chatgpt.com", .port = "443"},
       "https://evil.example",
       "https://chatgpt.com/"},
      {{.tunnel = true, .tls = true, .host = "chatgpt.com", .port = "443"},
       "*",
       "https://chatgpt.com/"},
  };
  for (const Case& c : cases) {
    auto rec = RecordRequest(requestHead(c.target, {{"Host", "evil.example"}}), c.dest);
    ASSERT_TRUE(rec) << c.target << ": " << rec.error().message();
    EXPECT_EQ(rec->url.String(), c.want) << c.target;
  }
  const Destination tunnel{.tunnel = true, .tls = true, .host = "h", .port = "443"};
  EXPECT_FALSE(RecordRequest(requestHead("garbage"), tunnel));
}

TEST(IsUpgrade, NeedsTheHeaderAndTheConnectionToken) {
  EXPECT_TRUE(IsUpgrade(requestHead("/", {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}})));
  EXPECT_TRUE(
      IsUpgrade(requestHead("/", {{"Connection", "keep-alive, upgrade"}, {"Upgrade", "h2c"}})));
  EXPECT_FALSE(IsUpgrade(requestHead("/", {{"Upgrade", "websocket"}})));
  EXPECT_FALSE(IsUpgrade(requestHead("/", {{"Connection", "Upgrade"}})));
  EXPECT_FALSE(IsUpgrade(requestHead("/", {{"Connection", "close"}, {"Upgrade", "websocket"}})));
}

TEST(UpstreamHead, DropsThisHopsFields) {
  const auto in = requestHead("http://h/x?y",
                              {{"Host", "h"},
                               {"Connection", "close, X-Hop"},
                               {"X-Hop", "1"},
                               {"Proxy-Authorization", "Basic c2VjcmV0"},
                               {"Proxy-Connection", "keep-alive"},
                               {"Trailer", "X-T"},
                               {"Upgrade", "websocket"},
                               {"Expect", "100-continue"},
                               {"X-End", "2"}},
                              10);
  EXPECT_EQ(written(UpstreamHead(in, "/x?y", false)),
            "POST /x?y HTTP/1.1\r\nHost: h\r\nX-End: 2\r\n\r\n");
}

TEST(ClientHead, DropsThisHopsFieldsAndKeepsAnUpgrade) {
  http::response_header<> in;
  in.result(http::status::switching_protocols);
  in.version(10);
  in.insert("Connection", "Upgrade, X-Hop");
  in.insert("X-Hop", "1");
  in.insert("Upgrade", "websocket");
  in.insert("Sec-WebSocket-Accept", "abc");
  in.insert("Keep-Alive", "timeout=5");
  EXPECT_EQ(written(ClientHead(in, true)),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: "
            "abc\r\nConnection: upgrade\r\n\r\n");

  http::response_header<> ok;
  ok.result(http::status::ok);
  ok.version(11);
  ok.insert("Upgrade", "h2c");
  ok.insert("Content-Type", "text/event-stream");
  EXPECT_EQ(written(ClientHead(ok, false)),
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n");
}

std::vector<SSEEvent> splitWhole(std::string_view stream) {
  SSESplitter splitter;
  std::vector<SSEEvent> out;
  splitter.Feed(stream, out);
  return out;
}

std::vector<SSEEvent> splitByteByByte(std::string_view stream) {
  SSESplitter splitter;
  std::vector<SSEEvent> out;
  for (char c : stream) splitter.Feed(std::string_view(&c, 1), out);
  return out;
}

bool same(const std::vector<SSEEvent>& a, const std::vector<SSEEvent>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].event != b[i].event || a[i].data != b[i].data || a[i].id != b[i].id) return false;
  }
  return true;
}

TEST(SSESplitter, CutsEventsWhereverThePiecesEnd) {
  struct Case {
    const char* name;
    std::string_view stream;
    std::vector<SSEEvent> want;
  };
  const Case cases[] = {
      {"one event", "data: hello\n\n", {{"", "hello", ""}}},
      {"lines joined by line feeds", "data: a\ndata: b\n\n", {{"", "a\nb", ""}}},
      {"CRLF, CR and LF alike",
       "data: a\r\n\r\ndata: b\r\rdata: c\n\n",
       {{"", "a", ""}, {"", "b", ""}, {"", "c", ""}}},
      {"event and id fields",
       "event: delta\nid: 7\ndata: {\"x\":1}\n\n",
       {{"delta", "{\"x\":1}", "7"}}},
      {"one leading space is cut, not more", "data:  two\ndata:none\n\n", {{"", " two\nnone", ""}}},
      {"comments and unknown fields are skipped",
       ": ping\nretry: 5\nfoo: bar\ndata: x\n\n",
       {{"", "x", ""}}},
      {"an event without data is dropped", "event: nothing\n\ndata: y\n\n", {{"", "y", ""}}},
      {"a field name alone is an empty value", "data\n\n", {{"", "", ""}}},
      {"an unfinished event waits", "data: done\n\ndata: half", {{"", "done", ""}}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(same(splitWhole(c.stream), c.want)) << c.name;
    EXPECT_TRUE(same(splitByteByByte(c.stream), c.want)) << c.name << " (byte by byte)";
  }
}

TEST(SSESplitter, DropsAnOverlongLineWholeAndGoesOn) {
  SSESplitter splitter;
  std::vector<SSEEvent> out;
  splitter.Feed("data: start\n", out);
  const std::string huge(SSESplitter::kMaxLine + 10, 'x');
  splitter.Feed("data: ", out);
  for (size_t i = 0; i < huge.size(); i += 4096) {
    splitter.Feed(std::string_view(huge).substr(i, 4096), out);
  }
  splitter.Feed("\ndata: end\n\n", out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].data, "start\nend");
}

// An event whose data lines never stop: the splitter holds no more than its caps however much
// comes, drops that event whole at its end, and goes on with the next.
TEST(SSESplitter, AnEndlessEventIsDroppedWithoutGrowingItsHold) {
  constexpr size_t kEventCap = 4096, kLineCap = 1024;
  SSESplitter splitter(kEventCap, kLineCap);
  std::vector<SSEEvent> out;
  splitter.Feed("data: before\n\n", out);
  const std::string line = "data: " + std::string(500, 'e') + "\n";
  size_t mostHeld = 0;
  for (int i = 0; i < 20000; ++i) {  // 10 MB in one event
    splitter.Feed(line, out);
    mostHeld = std::max(mostHeld, splitter.Held());
  }
  EXPECT_LE(mostHeld, 2 * (kEventCap + kLineCap));
  splitter.Feed("\ndata: after\n\n", out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].data, "before");
  EXPECT_EQ(out[1].data, "after");

  // An event just under the cap is whole.
  std::vector<SSEEvent> fits;
  SSESplitter roomy(kEventCap, kLineCap);
  roomy.Feed("data: " + std::string(1000, 'a') + "\ndata: " + std::string(1000, 'b') + "\n\n",
             fits);
  ASSERT_EQ(fits.size(), 1u);
  EXPECT_EQ(fits[0].data.size(), 2001u);
}

}  // namespace
}  // namespace corvane::mitm

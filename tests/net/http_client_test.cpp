#include "net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stop_token>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/test_http_server.h"

namespace corvane::net {
namespace {

using namespace std::chrono_literals;
using testsupport::Reply;
using testsupport::TestHttpServer;

Reply ok(std::string body) {
  return {.body = std::move(body)};
}

TEST(HttpClient, SendsTheRequestAndReturnsStatusHeadersAndBody) {
  TestHttpServer server([](const testsupport::ReceivedRequest& r) {
    return Reply{.status = 201,
                 .headers = {{"X-Echo-Length", std::to_string(r.body.size())}},
                 .body = "answer:" + r.body};
  });
  Client client;
  auto res = client.Do({.method = "POST",
                        .url = server.url() + "/api/chat?x=1",
                        .headers = {{"Content-Type", "application/json"}},
                        .body = R"({"a":1})"},
                       2s);
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->headers.Get("x-echo-length"), "7");
  EXPECT_EQ(res->body, R"(answer:{"a":1})");

  auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/api/chat?x=1");
  EXPECT_EQ(got[0].Header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(got[0].Header("Content-Length"), "7");
  EXPECT_EQ(got[0].body, R"({"a":1})");
}

TEST(HttpClient, ErrorStatusesAreResponses) {
  for (int status : {400, 404, 500, 503}) {
    TestHttpServer server([status](const auto&) { return Reply{.status = status, .body = "x"}; });
    Client client;
    auto res = client.Do({.url = server.url() + "/"}, 2s);
    ASSERT_TRUE(res.has_value()) << res.error().message();
    EXPECT_EQ(res->status, status);
    EXPECT_EQ(res->body, "x");
  }
}

TEST(HttpClient, HeadResponseEndsWithoutBody) {
  // A formed HEAD answer announces a length but sends no body; the client must not wait for it.
  TestHttpServer head([](const auto&) {
    return Reply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", .hold = 3000ms};
  });
  Client client;
  auto res = client.Do({.method = "HEAD", .url = head.url() + "/"}, 2s);
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "");
}

TEST(HttpClient, TimeLimitCoversTheWaitForTheAnswer) {
  TestHttpServer server([](const auto&) { return Reply{.body = "late", .delay = 5000ms}; });
  Client client;
  const auto start = std::chrono::steady_clock::now();
  auto res = client.Do({.url = server.url() + "/"}, 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().Is(ErrTimeout()));
  EXPECT_EQ(res.error().message(), "GET " + server.url() + "/: zaman aşımı");
  EXPECT_LT(took, 4000ms);  // returned on its limit, not when the server answered
}

TEST(HttpClient, TimeLimitCoversTheWholeBody) {
  TestHttpServer server([](const auto&) {
    return Reply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part",
                 .hold = 5000ms};
  });
  Client client;
  auto res = client.Do({.url = server.url() + "/"}, 300ms);
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().Is(ErrTimeout())) << res.error().message();
}

TEST(HttpClient, LimitOfZeroFailsAtOnce) {
  TestHttpServer server([](const auto&) { return ok("x"); });
  Client client;
  auto res = client.Do({.url = server.url() + "/"}, 0ms);
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().Is(ErrTimeout()));
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, RefusedConnectionIsAnError) {
  uint16_t port;
  {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = acceptor.local_endpoint().port();
  }  // closed: nothing listens there now
  Client client;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/tags";
  auto res = client.Do({.url = url}, 2s);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().message(), "GET " + url + ": bağlantı reddedildi");
}

TEST(HttpClient, InvalidUrlIsAnErrorWithoutAnyConnection) {
  Client client;
  for (const char* url : {"", "localhost:11434/api/tags", "ftp://127.0.0.1/", "http://:1/"}) {
    auto res = client.Do({.url = url}, 1s);
    ASSERT_FALSE(res.has_value()) << url;
    EXPECT_TRUE(res.error().message().starts_with("geçersiz url ")) << res.error().message();
  }
}

TEST(HttpClient, RefusesHeaderInjection) {
  TestHttpServer server([](const auto&) { return ok("x"); });
  Client client;
  auto res = client.Do({.url = server.url() + "/", .headers = {{"X-A", "1\r\nX-B: 2"}}}, 1s);
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error().message().find("geçersiz başlık"), std::string::npos);
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, BodyLongerThanTheLimitIsAnError) {
  TestHttpServer server([](const auto&) { return ok(std::string(5000, 'a')); });
  Client client(ClientOptions{.maxBodyBytes = 1000});
  auto res = client.Do({.url = server.url() + "/"}, 2s);
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error().message().find("yanıt gövdesi çok büyük"), std::string::npos);
}

TEST(HttpClient, LongBodyIsCutWhenAskedAndItsConnectionIsNotReused) {
  constexpr size_t kCap = 1000;
  struct Case {
    const char* name;
    Reply reply;
    size_t expectLength;
    bool expectTruncated;
  } cases[] = {
      {"exactly the cap", ok(std::string(kCap, 'a')), kCap, false},
      {"below the cap", ok("short"), 5, false},
      {"content-length beyond the cap", ok(std::string(5000, 'b')), kCap, true},
      {"chunked beyond the cap",
       Reply{.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" +
                    std::string(2000, 'c') + "\r\n0\r\n\r\n"},
       kCap, true},
      // Announces a gigabyte and keeps sending: the call returns at the cap, not at its limit.
      {"endless body",
       Reply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n",
             .hold = 20000ms,
             .endless = "z"},
       kCap, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server([&](const auto&) { return c.reply; });
    Client client(ClientOptions{.maxBodyBytes = kCap, .truncateLongBodies = true});
    auto res = client.Do({.url = server.url() + "/"}, 10s);
    ASSERT_TRUE(res.has_value()) << res.error().message();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body.size(), c.expectLength);
    EXPECT_EQ(res->truncated, c.expectTruncated);
    EXPECT_EQ(client.IdleConnections(), c.expectTruncated ? 0u : 1u);
  }
}

TEST(HttpClient, ServerThatNeverEndsALineIsCutOffWithBoundedMemory) {
  // A chunk-size line with an extension that never ends counts against neither the header nor
  // the body limit of the parser; only the capped read buffer stops it. Without the cap the call
  // runs to its time limit, holding everything the server sent.
  struct Case {
    const char* name;
    std::string head;
    std::string endless;
    std::string cause;  // end of the error message
  } cases[] = {
      {"chunk extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;", "x",
       "yanıtta bitmeyen satır"},
      {"chunk size digits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "0", ""},
      {"header line", "HTTP/1.1 200 OK\r\nX-Long: ", "y", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server(
        [&](const auto&) { return Reply{.raw = c.head, .hold = 20000ms, .endless = c.endless}; });
    Client client(ClientOptions{.maxHeaderBytes = 64 << 10});
    auto res = client.Do({.url = server.url() + "/"}, 15s);
    ASSERT_FALSE(res.has_value());
    EXPECT_FALSE(res.error().Is(ErrTimeout())) << res.error().message();
    EXPECT_TRUE(res.error().message().ends_with(c.cause)) << res.error().message();
  }
}

TEST(HttpClient, StopEndsTheCallAtOnceAndDropsItsConnection) {
  std::atomic<int> seen{0};
  TestHttpServer server(
      [&](const auto&) { return ++seen == 1 ? Reply{.body = "late", .delay = 5000ms} : ok("x"); });
  Client client;
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  auto res = client.Do({.url = server.url() + "/"}, 20s, stop.get_token());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().Is(ErrCanceled())) << res.error().message();
  EXPECT_EQ(res.error().message(), "GET " + server.url() + "/: iptal edildi");
  EXPECT_LT(took, 3000ms);  // long before the 5 s answer and the 20 s limit

  // The stopped call's connection is not pooled: the next call needs a new one.
  auto next = client.Do({.url = server.url() + "/"}, 2s);
  ASSERT_TRUE(next.has_value()) << next.error().message();
  EXPECT_EQ(server.connectionsAccepted(), 2u);
  EXPECT_EQ(client.IdleConnections(), 1u);
}

TEST(HttpClient, StopRaisedBeforeTheCallSendsNothing) {
  TestHttpServer server([](const auto&) { return ok("x"); });
  Client client;
  std::stop_source stop;
  stop.request_stop();
  auto res = client.Do({.url = server.url() + "/"}, 2s, stop.get_token());
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().Is(ErrCanceled()));
  EXPECT_EQ(server.connectionsAccepted(), 0u);
}

TEST(HttpClient, DestroyedWhileAGivenUpCallIsStillInFlight) {
  // The caller has returned (time limit or stop) while the I/O thread still waits on the server;
  // destroying the client then must neither hang nor touch freed memory.
  struct Case {
    const char* name;
    Reply reply;
    bool stop;
  } cases[] = {
      {"slow answer, time limit", Reply{.body = "late", .delay = 5000ms}, false},
      {"slow answer, stop", Reply{.body = "late", .delay = 5000ms}, true},
      {"endless body, time limit",
       Reply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n",
             .hold = 5000ms,
             .endless = "z"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server([&](const auto&) { return c.reply; });
    auto client = std::make_unique<Client>();
    std::stop_source stop;
    std::thread stopper;
    if (c.stop) {
      stopper = std::thread([&] {
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
      });
    }
    auto res = client->Do({.url = server.url() + "/"}, c.stop ? 10000ms : 100ms, stop.get_token());
    if (stopper.joinable()) stopper.join();
    ASSERT_FALSE(res.has_value());
    const auto start = std::chrono::steady_clock::now();
    client.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
  }
}

TEST(HttpClient, ReusesKeepAliveConnections) {
  TestHttpServer server([](const auto&) { return ok("x"); });
  Client client;
  for (int i = 0; i < 3; ++i) {
    auto res = client.Do({.url = server.url() + "/" + std::to_string(i)}, 2s);
    ASSERT_TRUE(res.has_value()) << res.error().message();
  }
  EXPECT_EQ(server.connectionsAccepted(), 1u);
  EXPECT_EQ(client.IdleConnections(), 1u);
}

TEST(HttpClient, ConnectionCloseIsHonoured) {
  TestHttpServer server([](const auto&) { return Reply{.body = "x", .keepAlive = false}; });
  Client client;
  for (int i = 0; i < 2; ++i) {
    auto res = client.Do({.url = server.url() + "/"}, 2s);
    ASSERT_TRUE(res.has_value()) << res.error().message();
  }
  EXPECT_EQ(server.connectionsAccepted(), 2u);
  EXPECT_EQ(client.IdleConnections(), 0u);
}

TEST(HttpClient, IdleConnectionClosedByTheServerIsNotReused) {
  TestHttpServer server([](const auto&) { return Reply{.body = "x", .closeSilently = true}; });
  Client client;
  ASSERT_TRUE(client.Do({.url = server.url() + "/"}, 2s).has_value());
  // Give the server's close time to arrive; either way the second call must succeed.
  std::this_thread::sleep_for(100ms);
  auto res = client.Do({.url = server.url() + "/"}, 2s);
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(server.connectionsAccepted(), 2u);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HttpClient, GetLostOnAReusedConnectionIsSentAgainOnANewOne) {
  std::atomic<int> seen{0};
  TestHttpServer server([&](const auto&) {
    // The second request arrives on the pooled connection, which the server then drops unanswered.
    return ++seen == 2 ? Reply{.raw = ""} : ok("x");
  });
  Client client;
  ASSERT_TRUE(client.Do({.url = server.url() + "/"}, 2s).has_value());
  auto res = client.Do({.url = server.url() + "/"}, 2s);
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(res->body, "x");
  EXPECT_EQ(server.connectionsAccepted(), 2u);
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(HttpClient, PostLostOnAReusedConnectionIsNotSentAgain) {
  std::atomic<int> seen{0};
  TestHttpServer server([&](const auto&) { return ++seen == 2 ? Reply{.raw = ""} : ok("x"); });
  Client client;
  ASSERT_TRUE(client.Do({.method = "POST", .url = server.url() + "/", .body = "1"}, 2s));
  // The server may have acted on it before dropping the connection.
  auto res = client.Do({.method = "POST", .url = server.url() + "/", .body = "2"}, 2s);
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error().message().find("bağlantı sunucu tarafından kapatıldı"), std::string::npos)
      << res.error().message();
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HttpClient, RequestLostOnANewConnectionIsAnError) {
  TestHttpServer server([](const auto&) { return Reply{.raw = ""}; });
  Client client;
  auto res = client.Do({.method = "POST", .url = server.url() + "/", .body = "once"}, 2s);
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error().message().find("bağlantı sunucu tarafından kapatıldı"), std::string::npos)
      << res.error().message();
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, OneClientServesManyThreads) {
  TestHttpServer server([](const testsupport::ReceivedRequest& r) { return ok("echo " + r.body); });
  Client client;
  constexpr int kThreads = 8;
  constexpr int kCalls = 25;
  std::atomic<int> good{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kCalls; ++i) {
          const std::string body = std::to_string(t) + "/" + std::to_string(i);
          auto res = client.Do({.method = "POST", .url = server.url() + "/", .body = body}, 5s);
          if (res && res->body == "echo " + body) ++good;
        }
      });
    }
  }
  EXPECT_EQ(good.load(), kThreads * kCalls);
  EXPECT_EQ(server.requests().size(), size_t{kThreads * kCalls});
  EXPECT_LE(client.IdleConnections(), ClientOptions{}.maxIdlePerHost);
}

}  // namespace
}  // namespace corvane::net

// What one local program can take of the proxy, on real loopback sockets: connections per user and
// in total (503 beyond, a CONNECT answered without TLS), a request body's least pace (408 below
// it), memory for a declared body taken only as its bytes come, and an endless server-sent event
// relayed whole while the copy kept for the hooks stays capped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator counts the heap in use (their own header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define CORVANE_COUNTS_HEAP 1
#elif defined(__GLIBC__)
#include <malloc.h>
#define CORVANE_COUNTS_HEAP 1
#endif

#include "mitm/proxy.h"
#include "support/eventually.h"
#include "support/test_http_server.h"
#include "support/tunnel_client.h"

namespace corvane::mitm {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using testsupport::Eventually;
using testsupport::RawExchange;
using testsupport::Reply;
using testsupport::TestHttpServer;

class CountingHooks : public Hooks {
 public:
  void RequestHeaders(const Exchange&) override { heads++; }
  void SSEMessage(const Exchange&, const SSEEvent& event) override {
    std::lock_guard lock(mu);
    events.push_back(event.data);
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mu);
    return events;
  }
  std::atomic<int> heads = 0;
  std::mutex mu;
  std::vector<std::string> events;
};

// A client connection from a socket bound first, so that its port (what the user lookup sees as
// the remote end) is known before it connects.
struct Client {
  Client(asio::io_context& io, const std::string& proxyAddress) : socket(io) {
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const size_t colon = proxyAddress.rfind(':');
    target = tcp::endpoint(asio::ip::make_address(proxyAddress.substr(0, colon)),
                           static_cast<unsigned short>(std::stoi(proxyAddress.substr(colon + 1))));
  }
  uint16_t port() const { return socket.local_endpoint().port(); }
  void Connect() { socket.connect(target); }
  void Send(std::string_view bytes) { asio::write(socket, asio::buffer(bytes)); }
  // One answer on a kept-alive connection: after it, the connection is served and at rest.
  int Exchange(const std::string& request) {
    Send(request);
    boost::beast::http::response<boost::beast::http::string_body> res;
    boost::system::error_code ec;
    boost::beast::http::read(socket, buf, res, ec);
    return ec ? 0 : res.result_int();
  }
  // Everything until the proxy closes.
  std::string ReadAll() {
    std::string out;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(out), ec);
    return out;
  }
  tcp::socket socket;
  tcp::endpoint target;
  boost::beast::flat_buffer buf;
};

class ProxyLimitsTest : public ::testing::Test {
 protected:
  ProxyLimitsTest() {
    rootDir = std::filesystem::temp_directory_path() /
              ("corvane-limits-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(rootDir);
  }
  ~ProxyLimitsTest() override {
    if (proxy) {
      proxy->Shutdown();
      if (runner.joinable()) runner.join();
    }
    std::error_code ec;
    std::filesystem::remove_all(rootDir, ec);
  }

  void StartProxy(Options options) {
    options.allowPrivateTargetsForTest = true;
    options.listenAddress = "127.0.0.1:0";
    options.rootDir = rootDir.string();
    options.networkThreads = 2;
    auto created = Proxy::Create(options);
    ASSERT_TRUE(created) << created.error().message();
    proxy = std::move(*created);
    proxy->AddHooks(hooks);
    runner = std::thread([this] { (void)proxy->Start(); });
    Result<std::string> listening = proxy->WaitListening();
    ASSERT_TRUE(listening) << listening.error().message();
    address = *listening;
  }

  // Users by the client's port, as a test names them; everyone else is unknown.
  NameUsersFn usersByPort() {
    return [this](std::span<const platform::TcpConnection> conns) {
      std::lock_guard lock(usersMu);
      lookups++;
      std::vector<std::string> out;
      for (const auto& c : conns) {
        auto it = users.find(c.remote.port);
        out.push_back(it == users.end() ? "" : it->second);
      }
      return out;
    };
  }
  std::unique_ptr<Client> OpenAs(const std::string& user) {
    auto c = std::make_unique<Client>(io, address);
    {
      std::lock_guard lock(usersMu);
      users[c->port()] = user;
    }
    c->Connect();
    return c;
  }

  std::filesystem::path rootDir;
  std::shared_ptr<CountingHooks> hooks = std::make_shared<CountingHooks>();
  std::unique_ptr<Proxy> proxy;
  std::thread runner;
  std::string address;
  asio::io_context io;
  std::mutex usersMu;
  std::map<uint16_t, std::string> users;
  int lookups = 0;
};

std::string get(uint16_t port) {
  return "GET http://127.0.0.1:" + std::to_string(port) +
         "/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

std::string keptGet(uint16_t port) {
  return "GET http://127.0.0.1:" + std::to_string(port) + "/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// A head begun and never ended: the connection is held, as by a client trickling its request.
std::string partialHead(uint16_t port) {
  return "POST http://127.0.0.1:" + std::to_string(port) + "/ HTTP/1.1\r\nHost: 127.0.0.1\r\n";
}

TEST_F(ProxyLimitsTest, AUserAtTheirCapGets503WhileAnotherUserIsServed) {
  TestHttpServer upstream([](const auto&) { return Reply{.status = 200, .body = "ok"}; });
  Options options;
  options.connectionLimits = ConnectionLimits{.perUser = 3, .total = 100};
  options.nameUsers = usersByPort();
  StartProxy(options);

  // Served (an answer shows it), then trickling a request that never ends.
  std::vector<std::unique_ptr<Client>> alice;
  for (int i = 0; i < 3; ++i) {
    alice.push_back(OpenAs("alice"));
    ASSERT_EQ(alice.back()->Exchange(keptGet(upstream.port())), 200);
    alice.back()->Send(partialHead(upstream.port()));
  }

  // A fourth of alice's: the answer comes at once, without the upstream.
  auto extra = OpenAs("alice");
  extra->Send(get(upstream.port()));
  const std::string refused = extra->ReadAll();
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503")) << refused;
  EXPECT_NE(refused.find("çok fazla açık bağlantı"), std::string::npos) << refused;

  // A tunnel of alice's is refused as the CONNECT's answer: no TLS is begun.
  auto tunnel = OpenAs("alice");
  tunnel->Send("CONNECT api.openai.com:443 HTTP/1.1\r\nHost: api.openai.com:443\r\n\r\n");
  EXPECT_TRUE(tunnel->ReadAll().starts_with("HTTP/1.1 503"));

  // Bob is another user: served beside alice's full share.
  auto bob = OpenAs("bob");
  bob->Send(get(upstream.port()));
  const std::string served = bob->ReadAll();
  EXPECT_TRUE(served.starts_with("HTTP/1.1 200")) << served;
  EXPECT_TRUE(served.ends_with("ok"));

  // One of alice's leaves: she may open one again.
  alice.pop_back();
  EXPECT_TRUE(Eventually(
      [&] {
        auto again = OpenAs("alice");
        again->Send(get(upstream.port()));
        return again->ReadAll().starts_with("HTTP/1.1 200");
      },
      5s, 50ms));
  EXPECT_EQ(upstream.requests().size(), 5u);  // alice's three, bob's, alice's last: none refused
}

TEST_F(ProxyLimitsTest, UnknownUsersShareOneCap) {
  TestHttpServer upstream([](const auto&) { return Reply{.status = 200, .body = "ok"}; });
  Options options;
  options.connectionLimits = ConnectionLimits{.perUser = 2, .total = 100};
  options.nameUsers = usersByPort();
  StartProxy(options);
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(OpenAs(""));
    ASSERT_EQ(held.back()->Exchange(keptGet(upstream.port())), 200);
  }
  // A lookup that finds nobody is no way around the cap: the unknown are one user.
  auto stranger = OpenAs("");
  stranger->Send(get(upstream.port()));
  EXPECT_TRUE(stranger->ReadAll().starts_with("HTTP/1.1 503"));
  auto known = OpenAs("carol");
  known->Send(get(upstream.port()));
  EXPECT_TRUE(known->ReadAll().starts_with("HTTP/1.1 200"));
}

TEST_F(ProxyLimitsTest, AFullProxyAnswers503AndServesAgainOnceConnectionsLeave) {
  TestHttpServer upstream([](const auto&) { return Reply{.status = 200, .body = "ok"}; });
  Options options;
  options.connectionLimits = ConnectionLimits{.perUser = 100, .total = 2};
  StartProxy(options);  // users from the system's connection table
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<Client>(io, address));
    held.back()->Connect();
    ASSERT_EQ(held.back()->Exchange(keptGet(upstream.port())), 200);
  }
  const std::string full = RawExchange(
      address, "CONNECT api.openai.com:443 HTTP/1.1\r\nHost: api.openai.com:443\r\n\r\n");
  EXPECT_TRUE(full.starts_with("HTTP/1.1 503")) << full;
  EXPECT_NE(full.find("Connection: close"), std::string::npos);
  // A body sent with the refused request does not cost the client its answer.
  const std::string withBody =
      RawExchange(address, "POST http://127.0.0.1:" + std::to_string(upstream.port()) +
                               "/ HTTP/1.1\r\nHost: x\r\nContent-Length: 20000\r\n\r\n" +
                               std::string(20000, 'b'));
  EXPECT_TRUE(withBody.starts_with("HTTP/1.1 503")) << withBody.substr(0, 200);

  held.clear();
  EXPECT_TRUE(Eventually(
      [&] { return RawExchange(address, get(upstream.port())).starts_with("HTTP/1.1 200"); }, 5s,
      50ms));
}

// A body that trickles in is cut with 408 at the end of its window; one that keeps the pace passes,
// buffered for the hook or (above the limit) streamed upstream.
TEST_F(ProxyLimitsTest, ABodyBelowTheLeastPaceIsCutWhileASlowButSteadyOnePasses) {
  TestHttpServer upstream([](const auto& req) {
    return Reply{.status = 200, .body = "got " + std::to_string(req.body.size())};
  });
  Options options;
  options.bodyLimit = 150;  // bodies of 200 bytes are streamed, of 100 buffered
  options.bodyRate = Options::BodyRate{.bytes = 64, .window = 1s};
  StartProxy(options);

  struct Case {
    size_t size;
    size_t piece;
    std::chrono::milliseconds every;
    bool passes;
  };
  // Steady: 32 bytes every 50 ms, ten times the pace. Trickle: a byte every 300 ms, a twentieth.
  const Case cases[] = {
      {100, 32, 50ms, true}, {200, 32, 50ms, true}, {100, 1, 300ms, false}, {200, 1, 300ms, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.size << " bytes, " << c.piece << " every " << c.every.count() << " ms");
    Client client(io, address);
    client.Connect();
    client.Send("POST http://127.0.0.1:" + std::to_string(upstream.port()) +
                "/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                std::to_string(c.size) + "\r\n\r\n");
    std::string answer;
    std::thread reader([&] { answer = client.ReadAll(); });
    boost::system::error_code ec;
    // The trickle sends three bytes and then nothing (so that no write meets the closed
    // connection): within its first window it has brought far less than the pace asks.
    const size_t stopAt = c.passes ? c.size : 3;
    for (size_t sent = 0; sent < stopAt && !ec; sent += c.piece) {
      std::this_thread::sleep_for(c.every);
      asio::write(client.socket, asio::buffer(std::string(std::min(c.piece, c.size - sent), 'x')),
                  ec);
    }
    if (!c.passes) {
      reader.join();
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 408")) << answer;
      EXPECT_NE(answer.find("istek gövdesi çok yavaş geliyor"), std::string::npos) << answer;
    } else {
      reader.join();
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
      EXPECT_TRUE(answer.ends_with("got " + std::to_string(c.size))) << answer;
    }
  }
}

// A kept-alive connection at rest lets its upstream connection go once the rest is long; the next
// request makes a new one. Requests close together share one.
TEST_F(ProxyLimitsTest, AConnectionAtRestLetsItsUpstreamGo) {
  TestHttpServer upstream([](const auto&) { return Reply{.status = 200, .body = "ok"}; });
  Options options;
  options.upstreamRest = 400ms;
  StartProxy(options);
  Client client(io, address);
  client.Connect();
  ASSERT_EQ(client.Exchange(keptGet(upstream.port())), 200);
  ASSERT_EQ(client.Exchange(keptGet(upstream.port())), 200);
  EXPECT_EQ(upstream.connectionsAccepted(), 1u);
  std::this_thread::sleep_for(2s);  // five rests
  ASSERT_EQ(client.Exchange(keptGet(upstream.port())), 200);
  EXPECT_EQ(upstream.connectionsAccepted(), 2u);
}

// A switched protocol stays up while bytes flow either way, however long, and ends once both
// directions have been silent for the idle limit.
TEST_F(ProxyLimitsTest, AWebSocketEndsAfterSilenceInBothDirectionsOnly) {
  // An upstream that switches protocols, then sends a byte every 50 ms for a while (three idle
  // limits long) and then nothing, holding its connection open.
  asio::io_context upIo;
  tcp::acceptor acceptor(upIo, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const uint16_t upPort = acceptor.local_endpoint().port();
  std::atomic<bool> done = false;
  std::thread server([&] {
    tcp::socket s(upIo);
    acceptor.accept(s);
    std::string head;
    boost::system::error_code ec;
    asio::read_until(s, asio::dynamic_buffer(head), "\r\n\r\n", ec);
    asio::write(s,
                asio::buffer(std::string_view("HTTP/1.1 101 Switching Protocols\r\n"
                                              "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n")),
                ec);
    for (int i = 0; i < 30 && !ec; ++i) {
      std::this_thread::sleep_for(50ms);
      asio::write(s, asio::buffer(std::string_view("b")), ec);
    }
    while (!done) std::this_thread::sleep_for(20ms);
  });
  Options options;
  options.answerIdle = 500ms;
  StartProxy(options);
  Client client(io, address);
  client.Connect();
  client.Send("GET http://127.0.0.1:" + std::to_string(upPort) +
              "/ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
  // Everything the upstream sent arrives, then the proxy closes the silent relay.
  const std::string got = client.ReadAll();
  done = true;
  server.join();
  EXPECT_TRUE(got.starts_with("HTTP/1.1 101")) << got;
  EXPECT_TRUE(got.ends_with("\r\n\r\n" + std::string(30, 'b'))) << got;
}

#ifdef CORVANE_COUNTS_HEAP
size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}
#endif

// Declaring a body just under the limit costs the sender nothing: the proxy's memory grows with
// the bytes that come, not with what the head declares.
TEST_F(ProxyLimitsTest, ADeclaredBodyTakesMemoryOnlyAsItsBytesCome) {
#ifndef CORVANE_COUNTS_HEAP
  GTEST_SKIP() << "the heap in use is read from glibc or the sanitizer";
#else
  TestHttpServer upstream([](const auto&) { return Reply{.status = 200}; });
  StartProxy(Options{});
  constexpr int kConns = 40;
  constexpr size_t kDeclared = kDefaultBodyLimit - 1;
  const size_t before = heapInUse();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kConns; ++i) {
    clients.push_back(std::make_unique<Client>(io, address));
    clients.back()->Connect();
    clients.back()->Send("POST http://127.0.0.1:" + std::to_string(upstream.port()) +
                         "/ HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kDeclared) +
                         "\r\n\r\nfirst bytes");
  }
  // The head's hook runs just before the body is read; each connection then waits for bytes.
  ASSERT_TRUE(Eventually([&] { return hooks->heads == kConns; }, 10s, 10ms));
  std::this_thread::sleep_for(200ms);
  const size_t grown = heapInUse() - std::min(before, heapInUse());
  // Reserved ahead, these would hold 40 MiB; as they come, a piece each.
  EXPECT_LT(grown, kConns * kDeclared / 4) << grown;
#endif
}

// An event that never ends reaches the client whole; the hooks see the events after it, and the
// copy kept for them never holds it.
TEST_F(ProxyLimitsTest, AnEndlessEventIsRelayedWholeButNotHeldForTheHooks) {
  const std::string line = "data: " + std::string(16 * 1024, 'e') + "\n";
  std::string stream;
  while (stream.size() < 3 * (size_t{1} << 20)) stream += line;
  stream += "\ndata: after\n\n";
  TestHttpServer upstream([&](const auto&) {
    Reply r{.status = 200, .body = stream};
    r.headers.Add("Content-Type", "text/event-stream");
    return r;
  });
  StartProxy(Options{});
  const std::string answer = RawExchange(address, get(upstream.port()));
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 200);
  EXPECT_TRUE(answer.ends_with(stream)) << answer.size();
  EXPECT_EQ(hooks->Events(), std::vector<std::string>{"after"});
}

}  // namespace
}  // namespace corvane::mitm

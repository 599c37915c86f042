// The auto-config server over real loopback sockets: the one route, the standard 404, HEAD,
// limits, loopback-only listening, and Stop closing live connections.
#include "capture/pac_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "capture/domains.h"
#include "capture/pac.h"

#ifdef _WIN32
#include <iphlpapi.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#endif

namespace corvane::capture {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

const std::string kContent = GeneratePAC(AIDomains, 8877);

// An IPv4 address of this machine other than loopback, if it has one.
std::optional<asio::ip::address> nonLoopbackAddress() {
#ifndef _WIN32
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<asio::ip::address> found;
  for (ifaddrs* it = list; it && !found; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    asio::ip::address_v4 addr(ntohl(in->sin_addr.s_addr));
    if (!addr.is_loopback()) found = addr;
  }
  freeifaddrs(list);
  return found;
#else
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf(size);
  auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data());
  if (::GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                             first, &size) == ERROR_BUFFER_OVERFLOW) {
    buf.resize(size);
    first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data());
  }
  if (::GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                             first, &size) != NO_ERROR) {
    return std::nullopt;
  }
  for (auto* a = first; a; a = a->Next) {
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr);
      asio::ip::address_v4 addr(ntohl(in->sin_addr.s_addr));
      if (!addr.is_loopback()) return addr;
    }
  }
  return std::nullopt;
#endif
}

// One blocking client connection to 127.0.0.1:port.
class Client {
 public:
  explicit Client(uint16_t port, std::string_view address = "127.0.0.1") : socket_(ioc_) {
    socket_.connect({asio::ip::make_address(address), port}, connectError);
  }
  beast::error_code connectError;

  void Send(std::string_view raw) { asio::write(socket_, asio::buffer(raw)); }

  // The next response; nothing when the connection ends first.
  std::optional<http::response<http::string_body>> Read(bool head = false) {
    http::response_parser<http::string_body> parser;
    parser.skip(head);
    beast::error_code ec;
    http::read(socket_, buffer_, parser, ec);
    if (ec) return std::nullopt;
    return parser.release();
  }

  // True when the server closes the connection (end of stream or reset).
  bool ClosedByServer() {
    char byte;
    beast::error_code ec;
    socket_.read_some(asio::buffer(&byte, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset ||
           ec == asio::error::connection_aborted;
  }

 private:
  asio::io_context ioc_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

class PACServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.Start());
    auto port = server_.WaitListening();
    ASSERT_TRUE(port.has_value()) << port.error().message();
    port_ = *port;
  }
  PACServer server_ = NewPACServer(0, kContent);
  uint16_t port_ = 0;
};

TEST_F(PACServerTest, ServesTheFileOnItsOneRoute) {
  EXPECT_EQ(server_.URL(), NewPACServerURL(port_));
  struct Case {
    std::string request;
    bool head;
    int status;
  } cases[] = {
      {"GET /proxy.pac HTTP/1.1\r\nHost: x\r\n\r\n", false, 200},
      {"POST /proxy.pac HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", false, 200},
      {"PUT /proxy.pac?v=2&x=%41 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       false, 200},
      {"GET http://127.0.0.1/proxy.pac HTTP/1.1\r\nHost: x\r\n\r\n", false, 200},
      {"HEAD /proxy.pac HTTP/1.1\r\nHost: x\r\n\r\n", true, 200},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", false, 404},
      {"GET /proxy.pac/ HTTP/1.1\r\nHost: x\r\n\r\n", false, 404},
      {"GET /PROXY.PAC HTTP/1.1\r\nHost: x\r\n\r\n", false, 404},
      {"GET /wpad.dat HTTP/1.1\r\nHost: x\r\n\r\n", false, 404},
      {"HEAD /nothing HTTP/1.1\r\nHost: x\r\n\r\n", true, 404},
  };
  // All on one keep-alive connection: each answer must leave the connection usable.
  Client client(port_);
  ASSERT_FALSE(client.connectError) << client.connectError.message();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, c.request.find('\r')));
    client.Send(c.request);
    auto res = client.Read(c.head);
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->result_int(), c.status);
    const std::string body = c.status == 200 ? kContent : "404 page not found\n";
    EXPECT_EQ(res->at(http::field::content_type),
              c.status == 200 ? "application/x-ns-proxy-autoconfig" : "text/plain; charset=utf-8");
    EXPECT_EQ(res->at(http::field::content_length), std::to_string(body.size()));
    EXPECT_EQ(res->body(), c.head ? "" : body);
    EXPECT_EQ(res->count(http::field::date), 1u);
    EXPECT_EQ(res->count(http::field::cache_control), 0u);
    EXPECT_TRUE(res->keep_alive());
  }
}

TEST_F(PACServerTest, HonoursConnectionClose) {
  Client client(port_);
  client.Send("GET /proxy.pac HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto res = client.Read();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->body(), kContent);
  EXPECT_TRUE(client.ClosedByServer());
}

TEST_F(PACServerTest, BadAndOversizedRequestsEndTheirConnectionOnly) {
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"garbage\r\n\r\n", 400},
      {"GET /proxy.pac HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
      {"POST /proxy.pac HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n", 413},
      // A chunk-size line that never ends: the capped read buffer stops it.
      {"POST /proxy.pac HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;" +
           std::string(100000, 'e'),
       431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Client client(port_);
    beast::error_code ec;
    client.Send(c.request);
    auto res = client.Read();
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->result_int(), c.status);
    EXPECT_TRUE(client.ClosedByServer());
  }
  Client after(port_);
  after.Send("GET /proxy.pac HTTP/1.1\r\nHost: x\r\n\r\n");
  auto res = after.Read();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->result_int(), 200);
}

TEST_F(PACServerTest, SlowHeaderIsCutAfterTheTimeLimit) {
  Client client(port_);
  client.Send("GET /proxy.pac HTTP/1.1\r\nHost: x\r\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.ClosedByServer());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 4s);
  EXPECT_LT(waited, 30s);
}

TEST_F(PACServerTest, ListensOnLoopbackOnly) {
  // The server's socket is bound to 127.0.0.1 itself, not to every address.
#ifndef _WIN32
  {
    Client other(port_, "127.0.0.2");
    EXPECT_TRUE(other.connectError) << "reachable through 127.0.0.2";
  }
#endif
  std::optional<asio::ip::address> external = nonLoopbackAddress();
  if (!external) {
    GTEST_SKIP() << "the machine has no address besides loopback; only loopback was checked";
  }
  Client other(port_, external->to_string());
  EXPECT_TRUE(other.connectError) << "reachable through " << external->to_string();
}

TEST_F(PACServerTest, NoOtherSocketBindsThePortBesideIt) {
  // Not even one that asks for address reuse: on Windows that would let it share the port and
  // take our clients, unless we bound it exclusively.
  asio::io_context ioc;
  tcp::acceptor other(ioc);
  beast::error_code ec;
  other.open(tcp::v4(), ec);
  ASSERT_FALSE(ec);
  other.set_option(tcp::acceptor::reuse_address(true), ec);
  other.bind({asio::ip::make_address("127.0.0.1"), port_}, ec);
  EXPECT_TRUE(ec) << "a second socket bound 127.0.0.1:" << port_;
}

TEST_F(PACServerTest, StopClosesOpenConnectionsAndTheListener) {
  Client idle(port_);
  Client busy(port_);
  busy.Send("GET /proxy.pac HTTP/1.1\r\nHost: x\r\n");  // header unfinished
  ASSERT_FALSE(idle.connectError);
  const auto start = std::chrono::steady_clock::now();
  server_.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(idle.ClosedByServer());
  EXPECT_TRUE(busy.ClosedByServer());
  Client late(port_);
  EXPECT_TRUE(late.connectError);
  EXPECT_FALSE(server_.WaitListening(0ms).has_value());
  server_.Stop();                 // twice is harmless
  EXPECT_FALSE(server_.Start());  // and a stopped server stays stopped
  Client again(port_);
  EXPECT_TRUE(again.connectError);
}

TEST(PACServer, StopWithoutStartDoesNothing) {
  PACServer server = NewPACServer(8878, "x");
  server.Stop();
  EXPECT_EQ(server.URL(), "http://127.0.0.1:8878/proxy.pac");
  EXPECT_FALSE(server.WaitListening(0ms).has_value());
}

TEST(PACServer, PortInUseIsNotReportedByStart) {
  asio::io_context ioc;
  tcp::acceptor taken(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  const uint16_t port = taken.local_endpoint().port();
  PACServer server = NewPACServer(port, kContent);
  EXPECT_FALSE(server.Start());
  auto listening = server.WaitListening();
  ASSERT_FALSE(listening.has_value());
  EXPECT_NE(listening.error().message().find(std::to_string(port)), std::string::npos)
      << listening.error().message();
  server.Stop();
}

}  // namespace
}  // namespace corvane::capture

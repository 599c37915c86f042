// Who is at the other end of a loopback connection: the row matching as a table of cases, the
// kernel's text rows as Linux prints them, the identity drawn from a row, and the real thing over
// real sockets (Linux: the user from /proc/net/tcp; Windows: the process from the system's table,
// where Wine names process 0 on its IPv6 rows, and the caller then stays unknown).
#include "platform/tcp_table.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>

#include "platform/caller_identity.h"
#include "platform/process.h"
#include "platform/test_paths.h"
#include "support/wine.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace corvane::platform {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TcpEndpoint ep(std::string_view text) {
  std::optional<TcpEndpoint> e = ParseTcpEndpoint(text);
  EXPECT_TRUE(e) << text;
  return e.value_or(TcpEndpoint{});
}

TEST(TcpEndpoints, ParseFormatAndMappedAddresses) {
  for (std::string_view text : {"127.0.0.1:8879", "0.0.0.0:0", "[::1]:443",
                                "[fe80:0:0:0:0:0:0:1]:1", "[2001:db8:0:0:0:0:0:ff]:65535"}) {
    EXPECT_EQ(ep(text), ep(FormatTcpEndpoint(ep(text)))) << text;
  }
  EXPECT_EQ(FormatTcpEndpoint(ep("[::1]:80")), "[0:0:0:0:0:0:0:1]:80");
  // An IPv4-mapped address is the IPv4 address it maps.
  EXPECT_EQ(ep("[::ffff:7f00:1]:8879"), ep("127.0.0.1:8879"));
  EXPECT_FALSE(ep("[::ffff:7f00:1]:8879").v6);
  EXPECT_NE(ep("[::1]:8879"), ep("127.0.0.1:8879"));
  for (std::string_view bad :
       {"", "127.0.0.1", "127.0.0.1:", "127.0.0.256:1", "127.0.0:1", "1.2.3.4:65536", "[::1:80",
        "[1:2:3:4:5:6:7:8:9]:1", "[g::]:1", "127.0.0.1:8x"}) {
    EXPECT_FALSE(ParseTcpEndpoint(bad)) << bad;
  }
}

TEST(TcpTable, ThePeerRowIsTheOneWithOurEndpointsSwapped) {
  const TcpConnection ours{.local = ep("127.0.0.1:50000"), .remote = ep("127.0.0.1:8879")};
  const TcpRow ownRow{.local = ours.local, .remote = ours.remote, .pid = 10};
  const TcpRow peer{.local = ours.remote, .remote = ours.local, .pid = 20};
  const TcpRow otherClient{
      .local = ep("127.0.0.1:8879"), .remote = ep("127.0.0.1:50001"), .pid = 30};
  const TcpRow listener{.local = ep("127.0.0.1:8879"), .remote = ep("0.0.0.0:0"), .pid = 20};
  const TcpRow otherAddress{.local = ep("127.0.0.2:8879"), .remote = ours.local, .pid = 40};
  const TcpRow mappedPeer{
      .local = ep("[::ffff:7f00:1]:8879"), .remote = ep("[::ffff:7f00:1]:50000"), .pid = 50};
  const TcpRow peerAgain{.local = ours.remote, .remote = ours.local, .pid = 20};
  const TcpRow peerOtherOwner{.local = ours.remote, .remote = ours.local, .pid = 66};
  const TcpRow byUser{.local = ours.remote, .remote = ours.local, .uid = 1000};

  struct Case {
    const char* name;
    std::vector<TcpRow> rows;
    std::optional<TcpRow> want;
  };
  const Case cases[] = {
      {"empty table", {}, std::nullopt},
      {"only our own row and strangers",
       {ownRow, otherClient, listener, otherAddress},
       std::nullopt},
      {"the peer among others", {ownRow, otherClient, listener, peer, otherAddress}, peer},
      {"a dual-stack peer", {ownRow, mappedPeer}, mappedPeer},
      {"two rows that agree", {peer, peerAgain}, peer},
      {"two rows that disagree", {peer, peerOtherOwner}, std::nullopt},
      {"a row with the user", {ownRow, byUser}, byUser},
  };
  for (const Case& c : cases) {
    std::optional<TcpRow> found = FindPeerRow(c.rows, ours);
    EXPECT_EQ(found.has_value(), c.want.has_value()) << c.name;
    if (found && c.want) {
      EXPECT_EQ(found->pid, c.want->pid) << c.name;
      EXPECT_EQ(found->uid, c.want->uid) << c.name;
    }
  }
}

TEST(TcpTable, LinuxKernelRowsAreRead) {
  // As an x86 kernel prints them: the address words in little-endian memory order.
  struct Case {
    std::string_view line;
    std::optional<TcpRow> want;
  };
  const Case cases[] = {
      {"  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
       "timeout inode",
       std::nullopt},
      {"   0: 0100007F:22AF 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
       "0 31337 1 0000000000000000 100 0 0 10 0",
       TcpRow{.local = ep("127.0.0.1:8879"), .remote = ep("0.0.0.0:0"), .uid = 0}},
      {"  12: 0100007F:C350 0100007F:22AF 01 00000000:00000000 00:00000000 00000000  1000        "
       "0 4242 1 0000000000000000 20 4 30 10 -1",
       TcpRow{.local = ep("127.0.0.1:50000"), .remote = ep("127.0.0.1:8879"), .uid = 1000}},
      {"   3: 00000000000000000000000001000000:01BB 00000000000000000000000001000000:D431 01 "
       "00000000:00000000 00:00000000 00000000   998        0 99 1 0000000000000000 20 4 0 10 -1",
       TcpRow{.local = ep("[::1]:443"), .remote = ep("[::1]:54321"), .uid = 998}},
      {"   4: 0000000000000000FFFF00000100007F:22AF 0000000000000000FFFF00000100007F:C350 01 "
       "00000000:00000000 00:00000000 00000000    33        0 7 1 0000000000000000 20 4 0 10 -1",
       TcpRow{.local = ep("127.0.0.1:8879"), .remote = ep("127.0.0.1:50000"), .uid = 33}},
      {"   5: 0100007F:22AF 0100007F 01 00000000:00000000 00:00000000 00000000 0 0 1",
       std::nullopt},
      {"   6: 0100007Z:22AF 0100007F:C350 01 00000000:00000000 00:00000000 00000000 0 0 1",
       std::nullopt},
      {"   7: 0100007F:22AF 0100007F:C350 01 00000000:00000000 00:00000000 00000000 x 0 1",
       std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseProcNetTcpLine(c.line), c.want) << c.line;
  }
}

TEST(CallerIdentities, DrawnFromThePeerRow) {
  int asked = 0;
  auto userOf = [&](std::uint32_t pid) -> Result<ProcessUser> {
    ++asked;
    if (pid == 42) return ProcessUser{.key = "S-1-5-21-1-2-3-1001"};
    if (pid == 4) return ProcessUser{.key = "S-1-5-18", .system = true, .admin = true};
    return fail(errText("erişim engellendi"));
  };
  struct Case {
    const char* name;
    Result<TcpRow> row;
    CallerIdentity want;
    int asks;
  };
  const TcpEndpoint a = ep("127.0.0.1:1"), b = ep("127.0.0.1:2");
  const Case cases[] = {
      {"no row", fail(errText("yok")), {}, 0},
      {"a user id", TcpRow{.local = a, .remote = b, .uid = 1000}, {.user = {.key = "uid:1000"}}, 0},
      {"root",
       TcpRow{.local = a, .remote = b, .uid = 0},
       {.user = {.key = "uid:0", .system = true, .admin = true}},
       0},
      {"process 0 (Wine)", TcpRow{.local = a, .remote = b, .pid = 0}, {}, 0},
      {"a user's process",
       TcpRow{.local = a, .remote = b, .pid = 42},
       {.pid = 42, .user = {.key = "S-1-5-21-1-2-3-1001"}},
       1},
      {"a system process",
       TcpRow{.local = a, .remote = b, .pid = 4},
       {.pid = 4, .user = {.key = "S-1-5-18", .system = true, .admin = true}},
       1},
      {"a process that cannot be opened", TcpRow{.local = a, .remote = b, .pid = 7}, {.pid = 7}, 1},
  };
  for (const Case& c : cases) {
    asked = 0;
    const CallerIdentity got = IdentityFromRow(c.row, userOf);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(got.known(), !c.want.user.key.empty()) << c.name;
    EXPECT_EQ(asked, c.asks) << c.name;
  }
}

// A connected pair on loopback, both ends held open.
struct Pair {
  asio::io_context io;
  tcp::socket client{io}, server{io};

  explicit Pair(const asio::ip::address& loopback) {
    tcp::acceptor acceptor(io, tcp::endpoint(loopback, 0));
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }
};

TEST(CallerIdentities, RealLoopbackConnections) {
  std::vector<asio::ip::address> loopbacks = {asio::ip::make_address("127.0.0.1")};
  {
    asio::io_context io;
    tcp::acceptor probe(io);
    boost::system::error_code ec;
    probe.open(tcp::v6(), ec);
    if (!ec) probe.bind(tcp::endpoint(asio::ip::make_address("::1"), 0), ec);
    if (!ec) loopbacks.push_back(asio::ip::make_address("::1"));
  }
  for (const asio::ip::address& loopback : loopbacks) {
    SCOPED_TRACE(loopback.to_string());
    Pair pair(loopback);
    auto client = SocketEnds(static_cast<std::uintptr_t>(pair.client.native_handle()));
    auto server = SocketEnds(static_cast<std::uintptr_t>(pair.server.native_handle()));
    ASSERT_TRUE(client) << client.error().message();
    ASSERT_TRUE(server) << server.error().message();
    EXPECT_EQ(client->local, server->remote);
    EXPECT_EQ(client->remote, server->local);
    EXPECT_EQ(client->remote.port, pair.server.local_endpoint().port());

    // Each side finds the other's row.
    auto fromClient = PeerRow(*client);
    auto fromServer = PeerRow(*server);
    ASSERT_TRUE(fromClient) << fromClient.error().message();
    ASSERT_TRUE(fromServer) << fromServer.error().message();
    EXPECT_EQ(fromClient->local, client->remote);
    EXPECT_EQ(fromServer->local, server->remote);

    const CallerIdentity caller = IdentifyPeer(*server);
#ifdef _WIN32
    // Wine names the owner on some rows (its IPv4 ones here) and process 0 on others: then the
    // caller is unknown, never someone else.
    if (testsupport::RunningUnderWine() && fromServer->pid == 0) {
      EXPECT_FALSE(caller.known());
    } else {
      EXPECT_EQ(fromServer->pid, GetCurrentProcessId());
      EXPECT_EQ(caller.pid, GetCurrentProcessId());
      EXPECT_EQ(caller.user, *UserOfProcess(GetCurrentProcessId()));
      EXPECT_TRUE(caller.known());
    }
#else
    EXPECT_EQ(fromServer->uid, geteuid());
    EXPECT_EQ(fromClient->uid, geteuid());
    EXPECT_EQ(caller.user, UserOfUid(geteuid()));
#endif
  }
}

// The other end belongs to another process: the table names that process (Windows; Wine 8 names it
// in its IPv4 table, and process 0 in its IPv6 one) or its user (Linux).
TEST(CallerIdentities, AnotherProcessAtTheOtherEnd) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string port = std::to_string(acceptor.local_endpoint().port());
  auto child =
      RunProcess({.Program = testing::ChildPath(), .Args = {"connect", port, "60"}, .Wait = false});
  ASSERT_TRUE(child) << child.error().message();
  tcp::socket server(io);
  acceptor.accept(server);
  asio::streambuf line;
  asio::read_until(server, line, '\n');
  const std::uint32_t childPid = static_cast<std::uint32_t>(
      std::stoul(std::string(asio::buffers_begin(line.data()), asio::buffers_end(line.data()))));

  auto ends = SocketEnds(static_cast<std::uintptr_t>(server.native_handle()));
  ASSERT_TRUE(ends) << ends.error().message();
  auto row = PeerRow(*ends);
  ASSERT_TRUE(row) << row.error().message();
  const CallerIdentity caller = IdentifyPeer(*ends);
#ifdef _WIN32
  if (testsupport::RunningUnderWine() && row->pid == 0) {
    EXPECT_FALSE(caller.known());
  } else {
    EXPECT_EQ(row->pid, childPid);
    EXPECT_EQ(caller.pid, childPid);
    EXPECT_EQ(caller.user, *UserOfProcess(GetCurrentProcessId()));  // started by us, as us
  }
#else
  static_cast<void>(childPid);
  EXPECT_EQ(row->uid, geteuid());
  EXPECT_EQ(caller.user, UserOfUid(geteuid()));
#endif
  server.close();  // the child ends
}

TEST(CallerIdentities, ProcessUsers) {
#ifdef _WIN32
  auto self = UserOfProcess(GetCurrentProcessId());
  ASSERT_TRUE(self) << self.error().message();
  EXPECT_TRUE(self->key.starts_with("S-1-5-")) << self->key;
  EXPECT_FALSE(UserOfProcess(0xfffffff0u));
#else
  auto self = UserOfProcess(static_cast<std::uint32_t>(getpid()));
  ASSERT_TRUE(self) << self.error().message();
  EXPECT_EQ(*self, UserOfUid(geteuid()));
  EXPECT_EQ(UserOfUid(0), (ProcessUser{.key = "uid:0", .system = true, .admin = true}));
  EXPECT_FALSE(UserOfProcess(0x7ffffff0u));
#endif
}

}  // namespace
}  // namespace corvane::platform

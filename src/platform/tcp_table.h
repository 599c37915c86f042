// Who is at the other end of a loopback TCP connection: the system's table of TCP connections
// holds a row for each end of every connection, and the row of the other end (its local endpoint
// is our remote one and its remote endpoint our local one) names the process (Windows) or the
// user (Linux) that owns that end. Looked up from a connected socket's own endpoints, the answer
// is about that very connection, so no other program can slip in between a check and its use.
//
//   auto ends = SocketEnds(socket.native_handle());
//   auto row = ends ? PeerRow(*ends) : fail(ends.error());
//   if (row && row->pid != 0) ... the peer's process id
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace corvane::platform {

// An IPv4 or IPv6 address with a port. IPv4-mapped IPv6 addresses (::ffff:a.b.c.d) are kept as
// the IPv4 address they map, so that a dual-stack socket and the IPv4 table compare equal.
struct TcpEndpoint {
  bool v6 = false;
  std::array<std::uint8_t, 16> address{};  // IPv4: the first four bytes, network order
  std::uint16_t port = 0;

  static TcpEndpoint V4(std::array<std::uint8_t, 4> address, std::uint16_t port);
  // Mapped addresses become IPv4 here.
  static TcpEndpoint V6(const std::array<std::uint8_t, 16>& address, std::uint16_t port);

  friend bool operator==(const TcpEndpoint&, const TcpEndpoint&) = default;
};

// "127.0.0.1:8879" or "[::1]:8879"; nothing for any other text.
std::optional<TcpEndpoint> ParseTcpEndpoint(std::string_view text);
// The same forms back, for messages and test output.
std::string FormatTcpEndpoint(const TcpEndpoint& endpoint);

// One connected socket as its own side sees it.
struct TcpConnection {
  TcpEndpoint local;
  TcpEndpoint remote;
  friend bool operator==(const TcpConnection&, const TcpConnection&) = default;
};

// One row of the system's connection table: one end of a connection and what owns it. A field
// the system does not give is 0 or empty: Windows gives the process but not the user, Linux the
// user but not the process, and Wine gives process id 0 on many rows.
struct TcpRow {
  TcpEndpoint local;
  TcpEndpoint remote;
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> uid{};
  friend bool operator==(const TcpRow&, const TcpRow&) = default;
};

// The row of the other end of `ours` among `rows`. When several rows match (an old end waiting
// out its close beside a new one), the rows must agree on the owner, or nothing is found: a
// guess would be a guess about who we are talking to.
std::optional<TcpRow> FindPeerRow(std::span<const TcpRow> rows, const TcpConnection& ours);

// One line of Linux's /proc/net/tcp or /proc/net/tcp6 (the heading line and any other text give
// nothing). Addresses are printed there as the kernel's 32-bit words in this machine's byte order.
std::optional<TcpRow> ParseProcNetTcpLine(std::string_view line);

// The system's connection table, IPv4 and IPv6 (Windows: GetExtendedTcpTable with owning process
// ids; Linux: /proc/net/tcp and /proc/net/tcp6 with the owning user ids). Listening sockets may
// be left out.
Result<std::vector<TcpRow>> ReadTcpTable();

// The local and remote endpoints of a connected socket (a SOCKET on Windows, a descriptor
// elsewhere).
Result<TcpConnection> SocketEnds(std::uintptr_t socket);

// ReadTcpTable and FindPeerRow together; an error when the table cannot be read or has no row
// for the other end.
Result<TcpRow> PeerRow(const TcpConnection& ours);

}  // namespace corvane::platform

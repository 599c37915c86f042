// The system's TCP connection tables (IPv4 and IPv6) with the owning process of every row; only
// copying rows out happens here, the matching is the portable FindPeerRow.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <cstring>

#include "platform/tcp_table.h"
#include "platform/win32/wide.h"

namespace corvane::platform {
namespace {

// The table changes between the size query and the read; a few rounds settle it.
Result<std::vector<unsigned char>> rawTable(ULONG family) {
  std::vector<unsigned char> buffer;
  DWORD size = 0;
  for (int round = 0; round < 8; ++round) {
    const DWORD rc = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE,
                                         family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (rc == NO_ERROR) {
      if (buffer.size() < sizeof(DWORD)) buffer.assign(sizeof(DWORD), 0);  // an empty table
      return buffer;
    }
    if (rc != ERROR_INSUFFICIENT_BUFFER) return fail(win32::SystemError(rc));
    buffer.assign(size, 0);
  }
  return fail(errText("TCP tablosu okunamadı"));
}

std::uint16_t portOf(DWORD networkOrder) {
  return ntohs(static_cast<u_short>(networkOrder & 0xffff));
}

TcpEndpoint v4(DWORD address, DWORD port) {
  std::array<std::uint8_t, 4> bytes;
  std::memcpy(bytes.data(), &address, 4);
  return TcpEndpoint::V4(bytes, portOf(port));
}

TcpEndpoint v6(const UCHAR (&address)[16], DWORD port) {
  std::array<std::uint8_t, 16> bytes;
  std::memcpy(bytes.data(), address, 16);
  return TcpEndpoint::V6(bytes, portOf(port));
}

std::optional<TcpEndpoint> fromSockaddr(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET) {
    sockaddr_in in;
    std::memcpy(&in, &storage, sizeof in);
    std::array<std::uint8_t, 4> bytes;
    std::memcpy(bytes.data(), &in.sin_addr, 4);
    return TcpEndpoint::V4(bytes, ntohs(in.sin_port));
  }
  if (storage.ss_family == AF_INET6) {
    sockaddr_in6 in6;
    std::memcpy(&in6, &storage, sizeof in6);
    std::array<std::uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &in6.sin6_addr, 16);
    return TcpEndpoint::V6(bytes, ntohs(in6.sin6_port));
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<TcpRow>> ReadTcpTable() {
  std::vector<TcpRow> rows;
  auto four = rawTable(AF_INET);
  if (!four) return fail(four.error());
  const auto* t4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(four->data());
  for (DWORD i = 0; i < t4->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& r = t4->table[i];
    rows.push_back({.local = v4(r.dwLocalAddr, r.dwLocalPort),
                    .remote = v4(r.dwRemoteAddr, r.dwRemotePort),
                    .pid = r.dwOwningPid,
                    .uid = std::nullopt});
  }
  // A system without IPv6 has no such table; its IPv4 rows still answer.
  if (auto six = rawTable(AF_INET6)) {
    const auto* t6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(six->data());
    for (DWORD i = 0; i < t6->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& r = t6->table[i];
      rows.push_back({.local = v6(r.ucLocalAddr, r.dwLocalPort),
                      .remote = v6(r.ucRemoteAddr, r.dwRemotePort),
                      .pid = r.dwOwningPid,
                      .uid = std::nullopt});
    }
  }
  return rows;
}

Result<TcpConnection> SocketEnds(std::uintptr_t socket) {
  const auto s = static_cast<SOCKET>(socket);
  sockaddr_storage local{}, remote{};
  int localSize = sizeof local, remoteSize = sizeof remote;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
      getpeername(s, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0) {
    return fail(wrapErr("soket uçları okunamadı", win32::SystemError(WSAGetLastError())));
  }
  std::optional<TcpEndpoint> l = fromSockaddr(local), r = fromSockaddr(remote);
  if (!l || !r) return fail(errText("soket bir TCP/IP soketi değil"));
  return TcpConnection{.local = *l, .remote = *r};
}

}  // namespace corvane::platform

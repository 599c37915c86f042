// Linux's connection tables are text files of the kernel's: one row per socket with the owning
// user id (the process is not named there).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/tcp_table.h"

namespace corvane::platform {
namespace {

Error readError(const char* path) {
  return errText(std::string(path) + " okunamadı");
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
  bool anyRead = false;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream file(path);
    if (!file) continue;  // no IPv6 in this kernel
    anyRead = true;
    std::string line;
    while (std::getline(file, line)) {
      if (std::optional<TcpRow> row = ParseProcNetTcpLine(line)) rows.push_back(*row);
    }
    if (file.bad()) return fail(readError(path));
  }
  if (!anyRead) return fail(readError("/proc/net/tcp"));
  return rows;
}

Result<TcpConnection> SocketEnds(std::uintptr_t socket) {
  const int fd = static_cast<int>(socket);
  sockaddr_storage local{}, remote{};
  socklen_t localSize = sizeof local, remoteSize = sizeof remote;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0) {
    return fail(errText(std::string("soket uçları okunamadı: ") + std::strerror(errno)));
  }
  std::optional<TcpEndpoint> l = fromSockaddr(local), r = fromSockaddr(remote);
  if (!l || !r) return fail(errText("soket bir TCP/IP soketi değil"));
  return TcpConnection{.local = *l, .remote = *r};
}

}  // namespace corvane::platform

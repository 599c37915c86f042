#include "platform/tcp_table.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace corvane::platform {
namespace {

constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

std::optional<std::uint32_t> hexWord(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0100007F:1F90": the address as the kernel's 32-bit words, each printed from this machine's
// memory, so copying each word's value back into memory restores the address's bytes.
std::optional<TcpEndpoint> procEndpoint(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view hex = text.substr(0, colon);
  const std::optional<std::uint32_t> port = hexWord(text.substr(colon + 1));
  if (!port || *port > 0xffff || (hex.size() != 8 && hex.size() != 32)) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  for (size_t word = 0; word * 8 < hex.size(); ++word) {
    const std::optional<std::uint32_t> value = hexWord(hex.substr(word * 8, 8));
    if (!value) return std::nullopt;
    std::memcpy(bytes.data() + word * 4, &*value, 4);
  }
  const auto p = static_cast<std::uint16_t>(*port);
  if (hex.size() == 8) return TcpEndpoint::V4({bytes[0], bytes[1], bytes[2], bytes[3]}, p);
  return TcpEndpoint::V6(bytes, p);
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\n') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
    if (i < line.size() && line[i] == '\n') break;
  }
  return out;
}

}  // namespace

TcpEndpoint TcpEndpoint::V4(std::array<std::uint8_t, 4> address, std::uint16_t port) {
  TcpEndpoint e;
  std::copy(address.begin(), address.end(), e.address.begin());
  e.port = port;
  return e;
}

TcpEndpoint TcpEndpoint::V6(const std::array<std::uint8_t, 16>& address, std::uint16_t port) {
  if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.begin())) {
    return V4({address[12], address[13], address[14], address[15]}, port);
  }
  TcpEndpoint e;
  e.v6 = true;
  e.address = address;
  e.port = port;
  return e;
}

std::optional<TcpEndpoint> ParseTcpEndpoint(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::uint16_t port = 0;
  const std::string_view portText = text.substr(colon + 1);
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size()) {
    return std::nullopt;
  }
  std::string_view host = text.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
    // Eight groups, one "::" at most; enough for the loopback and test addresses we write.
    std::array<std::uint8_t, 16> bytes{};
    const size_t gap = host.find("::");
    auto parseGroups = [](std::string_view part, std::vector<std::uint16_t>& out) {
      if (part.empty()) return true;
      size_t start = 0;
      for (;;) {
        const size_t colon = part.find(':', start);
        const std::string_view g = part.substr(start, colon - start);
        const std::optional<std::uint32_t> v = g.size() <= 4 ? hexWord(g) : std::nullopt;
        if (!v) return false;
        out.push_back(static_cast<std::uint16_t>(*v));
        if (colon == std::string_view::npos) return true;
        start = colon + 1;
      }
    };
    std::vector<std::uint16_t> head, tail;
    if (gap == std::string_view::npos) {
      if (!parseGroups(host, head) || head.size() != 8) return std::nullopt;
    } else {
      if (!parseGroups(host.substr(0, gap), head) || !parseGroups(host.substr(gap + 2), tail) ||
          head.size() + tail.size() > 7) {
        return std::nullopt;
      }
    }
    std::vector<std::uint16_t> groups = head;
    groups.resize(8 - tail.size(), 0);
    groups.insert(groups.end(), tail.begin(), tail.end());
    for (size_t i = 0; i < 8; ++i) {
      bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xff);
    }
    return TcpEndpoint::V6(bytes, port);
  }
  std::array<std::uint8_t, 4> bytes{};
  size_t start = 0;
  for (size_t i = 0; i < 4; ++i) {
    const size_t dot = i < 3 ? host.find('.', start) : host.size();
    if (dot == std::string_view::npos) return std::nullopt;
    unsigned value = 0;
    const std::string_view part = host.substr(start, dot - start);
    auto [pend, pec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || pec != std::errc() || pend != part.data() + part.size() || value > 255) {
      return std::nullopt;
    }
    bytes[i] = static_cast<std::uint8_t>(value);
    start = dot + 1;
  }
  return TcpEndpoint::V4(bytes, port);
}

std::string FormatTcpEndpoint(const TcpEndpoint& e) {
  if (!e.v6) {
    return fmt::format("{}.{}.{}.{}:{}", e.address[0], e.address[1], e.address[2], e.address[3],
                       e.port);
  }
  std::string text = "[";
  for (size_t i = 0; i < 8; ++i) {
    if (i > 0) text += ':';
    text += fmt::format("{:x}", (e.address[2 * i] << 8) | e.address[2 * i + 1]);
  }
  return text + fmt::format("]:{}", e.port);
}

std::optional<TcpRow> FindPeerRow(std::span<const TcpRow> rows, const TcpConnection& ours) {
  std::optional<TcpRow> found;
  for (const TcpRow& row : rows) {
    if (row.local != ours.remote || row.remote != ours.local) continue;
    if (!found) {
      found = row;
    } else if (found->pid != row.pid || found->uid != row.uid) {
      return std::nullopt;
    }
  }
  return found;
}

std::optional<TcpRow> ParseProcNetTcpLine(std::string_view line) {
  const std::vector<std::string_view> f = fields(line);
  // sl, local, remote, state, tx:rx queue, timer, retransmits, uid, ...
  if (f.size() < 8 || !f[0].ends_with(':')) return std::nullopt;
  const std::optional<TcpEndpoint> local = procEndpoint(f[1]);
  const std::optional<TcpEndpoint> remote = procEndpoint(f[2]);
  std::uint32_t uid = 0;
  auto [end, ec] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid);
  if (!local || !remote || ec != std::errc() || end != f[7].data() + f[7].size()) {
    return std::nullopt;
  }
  return TcpRow{.local = *local, .remote = *remote, .pid = 0, .uid = uid};
}

Result<TcpRow> PeerRow(const TcpConnection& ours) {
  auto rows = ReadTcpTable();
  if (!rows) return fail(rows.error());
  std::optional<TcpRow> row = FindPeerRow(*rows, ours);
  if (!row) {
    return fail(errText(fmt::format("{} bağlantısının karşı ucu TCP tablosunda yok",
                                    FormatTcpEndpoint(ours.remote))));
  }
  return *row;
}

}  // namespace corvane::platform

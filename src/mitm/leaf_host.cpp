#include "mitm/leaf_host.h"

#include <array>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace corvane::mitm {
namespace {

constexpr size_t kMaxName = 253;
constexpr size_t kMaxLabel = 63;

Error invalid(const char* why) {
  // The input itself is left out: it comes from the network and may hold anything.
  return errText(std::string("geçersiz sunucu adı: ") + why);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict dotted quad: four decimal parts of 0-255 without leading zeros (a leading zero means
// octal to some resolvers, so such text names no one address).
std::optional<std::array<unsigned char, 4>> parseV4(std::string_view s) {
  std::array<unsigned char, 4> out{};
  size_t part = 0;
  size_t i = 0;
  while (part < 4) {
    size_t digits = 0;
    unsigned value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(s[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    if (digits > 1 && s[i - digits] == '0') return std::nullopt;
    out[part++] = static_cast<unsigned char>(value);
    if (part < 4) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

// Colon-separated groups of 1-4 hex digits; the last may be a dotted quad when allowed.
bool parseGroups(std::string_view part, std::vector<uint16_t>& out, bool v4Last) {
  if (part.empty()) return true;
  size_t start = 0;
  while (true) {
    const size_t colon = part.find(':', start);
    const bool last = colon == std::string_view::npos;
    const std::string_view group =
        part.substr(start, last ? std::string_view::npos : colon - start);
    if (last && v4Last && group.find('.') != std::string_view::npos) {
      auto v4 = parseV4(group);
      if (!v4) return false;
      out.push_back(static_cast<uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      out.push_back(static_cast<uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      return true;
    }
    if (group.empty() || group.size() > 4) return false;
    unsigned value = 0;
    for (char c : group) {
      const int d = hexValue(c);
      if (d < 0) return false;
      value = value * 16 + static_cast<unsigned>(d);
    }
    out.push_back(static_cast<uint16_t>(value));
    if (last) return true;
    start = colon + 1;
    if (out.size() > 8) return false;
  }
}

std::optional<std::array<uint16_t, 8>> parseV6(std::string_view s) {
  if (s.size() > 45) return std::nullopt;
  const size_t gap = s.find("::");
  const bool compressed = gap != std::string_view::npos;
  std::vector<uint16_t> head;
  std::vector<uint16_t> tail;
  if (compressed) {
    const std::string_view after = s.substr(gap + 2);
    if (after.find("::") != std::string_view::npos) return std::nullopt;
    if (!parseGroups(s.substr(0, gap), head, false) || !parseGroups(after, tail, true)) {
      return std::nullopt;
    }
    if (head.size() + tail.size() > 7) return std::nullopt;
  } else {
    if (!parseGroups(s, head, true) || head.size() != 8) return std::nullopt;
  }
  std::array<uint16_t, 8> groups{};
  for (size_t i = 0; i < head.size(); ++i) groups[i] = head[i];
  for (size_t i = 0; i < tail.size(); ++i) groups[8 - tail.size() + i] = tail[i];
  return groups;
}

// RFC 5952: lower-case hex, no leading zeros, the longest run of two or more zero groups (the
// first of equal runs) written as "::".
std::string formatV6(const std::array<uint16_t, 8>& g) {
  size_t bestStart = 8, bestLen = 0;
  for (size_t i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > bestLen && j - i >= 2) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  std::string out;
  for (size_t i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", g[i]);
  }
  return out;
}

Result<LeafHost> ipHost(std::string_view s) {
  if (auto v4 = parseV4(s)) {
    return LeafHost{fmt::format("{}.{}.{}.{}", (*v4)[0], (*v4)[1], (*v4)[2], (*v4)[3]),
                    std::vector<unsigned char>(v4->begin(), v4->end())};
  }
  auto v6 = parseV6(s);
  if (!v6) return fail(errText("geçersiz ip adresi"));
  LeafHost host{formatV6(*v6), {}};
  for (uint16_t group : *v6) {
    host.ip.push_back(static_cast<unsigned char>(group >> 8));
    host.ip.push_back(static_cast<unsigned char>(group & 0xff));
  }
  return host;
}

}  // namespace

Result<LeafHost> NormalizeLeafHost(std::string_view host) {
  if (host.empty()) return fail(invalid("boş"));
  if (host.size() > 2 * kMaxName) return fail(invalid("çok uzun"));
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return fail(errText("geçersiz ip adresi"));
    const std::string_view inner = host.substr(1, host.size() - 2);
    if (inner.find(':') == std::string_view::npos) return fail(errText("geçersiz ip adresi"));
    return ipHost(inner);
  }
  if (host.find(':') != std::string_view::npos || parseV4(host)) return ipHost(host);

  if (host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return fail(invalid("boş"));
  if (host.size() > kMaxName) return fail(invalid("253 karakterden uzun"));
  std::string name;
  name.reserve(host.size());
  size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return fail(invalid("boş etiket"));
      label = 0;
      name += c;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return fail(invalid("izin verilmeyen karakter"));
    if (++label > kMaxLabel) return fail(invalid("63 karakterden uzun etiket"));
    name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (label == 0) return fail(invalid("boş etiket"));
  // A numeric last label makes the name an address to resolvers ("127.1", "1.2.3.4." or an octal
  // "01.2.3.4"): never a DNS name, and not one address either.
  const std::string_view last = std::string_view(name).substr(name.size() - label);
  if (last.find_first_not_of("0123456789") == std::string_view::npos) {
    return fail(invalid("sayısal son etiket"));
  }
  return LeafHost{std::move(name), {}};
}

}  // namespace corvane::mitm

#include "mitm/target_policy.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "mitm/leaf_host.h"

namespace corvane::mitm {
namespace {

namespace ip = boost::asio::ip;

bool forbiddenV4(const ip::address_v4& a) {
  const std::array<unsigned char, 4> b = a.to_bytes();
  return b[0] == 0 ||                             // 0.0.0.0/8: "this network"
         b[0] == 127 ||                           // loopback
         b[0] == 10 ||                            // private
         (b[0] == 172 && (b[1] & 0xf0) == 16) ||  // 172.16/12
         (b[0] == 192 && b[1] == 168) ||          // 192.168/16
         (b[0] == 169 && b[1] == 254);            // link-local
}

bool forbiddenV6(const ip::address_v6& a) {
  const std::array<unsigned char, 16> b = a.to_bytes();
  if (a.is_unspecified() || a.is_loopback()) return true;
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // fe80::/10 link-local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return true;  // fec0::/10 old site-local
  if ((b[0] & 0xfe) == 0xfc) return true;                  // fc00::/7 unique local
  const ip::address_v4 embedded({b[12], b[13], b[14], b[15]});
  const bool zeroPrefix =
      std::all_of(b.begin(), b.begin() + 10, [](unsigned char c) { return c == 0; });
  if (zeroPrefix && ((b[10] == 0xff && b[11] == 0xff) || (b[10] == 0 && b[11] == 0))) {
    return forbiddenV4(embedded);  // IPv4-mapped or IPv4-compatible
  }
  static constexpr std::array<unsigned char, 12> kNat64 = {0x00, 0x64, 0xff, 0x9b, 0, 0,
                                                           0,    0,    0,    0,    0, 0};
  if (std::equal(kNat64.begin(), kNat64.end(), b.begin())) return forbiddenV4(embedded);
  return false;
}

}  // namespace

bool IsForbiddenTarget(const ip::address& address) {
  return address.is_v4() ? forbiddenV4(address.to_v4()) : forbiddenV6(address.to_v6());
}

bool MayConnect(const ip::address& address, bool hostIsLiteral, bool catalogueHost,
                bool testAllowsAll) {
  if (testAllowsAll || !IsForbiddenTarget(address)) return true;
  return !hostIsLiteral && catalogueHost;
}

std::optional<ip::address> IpLiteral(std::string_view host) {
  // The strict forms only (a dotted quad without leading zeros, RFC 4291 text): the system's own
  // parser takes "127.1" for an address on Windows and not elsewhere. What is not strict goes to
  // the resolver as a name and is judged on the addresses it gives.
  auto parsed = NormalizeLeafHost(host);
  if (!parsed || !parsed->isIp()) return std::nullopt;
  const std::vector<unsigned char>& b = parsed->ip;
  if (b.size() == 4) return ip::address_v4({b[0], b[1], b[2], b[3]});
  ip::address_v6::bytes_type bytes{};
  std::copy(b.begin(), b.end(), bytes.begin());
  return ip::address_v6(bytes);
}

const Error& ErrForbiddenTarget() {
  static const Error err = errText("iç ağ adreslerine bağlantıya izin verilmiyor");
  return err;
}

}  // namespace corvane::mitm

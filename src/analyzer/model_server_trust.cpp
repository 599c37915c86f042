#include "analyzer/model_server_trust.h"

#include <array>

#include <fmt/format.h>

#include "common/ascii.h"

namespace corvane::analyzer {

bool IsLoopback(const platform::TcpEndpoint& endpoint) {
  if (!endpoint.v6) return endpoint.address[0] == 127;
  static constexpr std::array<std::uint8_t, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0,
                                                           0, 0, 0, 0, 0, 0, 0, 1};
  return endpoint.address == kLoopback6;
}

std::string WhyModelServerRefused(const ModelServerFacts& facts, std::string_view trustedUser,
                                  std::string_view promptUser) {
  if (!facts.local) return {};
  const platform::ProcessUser& owner = facts.owner.user;
  if (owner.key.empty()) return "sunucuyu çalıştıran kullanıcı bulunamadı";
  if (owner.system || owner.admin) return {};
  if (!trustedUser.empty() && EqualFold(owner.key, trustedUser)) return {};
  if (!promptUser.empty() && EqualFold(owner.key, promptUser)) return {};
  if (promptUser.empty()) {
    return fmt::format("sunucu {} kullanıcısıyla çalışıyor, istemin kullanıcısı bilinmiyor",
                       owner.key);
  }
  return fmt::format("sunucu {} kullanıcısıyla çalışıyor, istem {} kullanıcısının", owner.key,
                     promptUser);
}

const Error& ErrModelServerRefused() {
  static const Error kErr = errText("model sunucusuna güvenilmedi, model katmanı atlandı");
  return kErr;
}

Error CheckModelServer(std::uintptr_t socket, const ModelServerCheck& check,
                       std::string_view promptUser) {
  Result<platform::TcpConnection> ends = platform::SocketEnds(socket);
  if (!ends) return wrapErr(ErrModelServerRefused().message(), ends.error());
  ModelServerFacts facts;
  facts.local = IsLoopback(ends->remote) || ends->remote.address == ends->local.address;
  if (facts.local) {
    facts.owner =
        check.identifyServer ? check.identifyServer(*ends) : platform::IdentifyPeer(*ends);
  }
  const std::string why = WhyModelServerRefused(facts, check.trustedUser, promptUser);
  if (why.empty()) return {};
  return wrapErr(fmt::format("{}: {}", platform::FormatTcpEndpoint(ends->remote), why),
                 ErrModelServerRefused());
}

bool LooksLikeUserKey(std::string_view value) {
  auto digits = [](std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  if (value.starts_with("uid:")) return digits(value.substr(4));
  if (!value.starts_with("S-1-") && !value.starts_with("s-1-")) return false;
  value.remove_prefix(4);
  // S-1-<authority>(-<sub-authority>)*
  while (!value.empty()) {
    const size_t dash = value.find('-');
    if (!digits(value.substr(0, dash))) return false;
    if (dash == std::string_view::npos) return true;
    value.remove_prefix(dash + 1);
    if (value.empty()) return false;
  }
  return false;
}

}  // namespace corvane::analyzer

#include "control/service_listener.h"

#include <fmt/format.h>

#include "platform/listener_owner.h"

namespace corvane::control {
namespace {

Error notTheService(const platform::TcpEndpoint& listener, std::string_view why) {
  return errText(
      fmt::format("{} adresindeki program Corvane servisi değil ({}); istek gönderilmedi",
                  platform::FormatTcpEndpoint(listener), why));
}

}  // namespace

Error DecideServiceListener(const platform::TcpEndpoint& listener,
                            const Result<std::uint32_t>& owner,
                            const Result<std::uint32_t>& service) {
  if (!owner) {
    return notTheService(listener, "bağlantının sahibi bulunamadı: " + owner.error().message());
  }
  if (*owner == 0) return notTheService(listener, "sistem bağlantının sahibini bildirmiyor");
  if (!service) return notTheService(listener, "servis: " + service.error().message());
  if (*owner != *service) {
    return notTheService(listener, fmt::format("işlem {}, servis işlem {}", *owner, *service));
  }
  return {};
}

Error CheckServiceListener(const platform::TcpConnection& ours) {
#ifdef _WIN32
  Result<platform::TcpRow> row = platform::PeerRow(ours);
  const Result<std::uint32_t> owner =
      row ? Result<std::uint32_t>(row->pid) : Result<std::uint32_t>(fail(row.error()));
  return DecideServiceListener(ours.remote, owner, platform::ServiceProcessId(kServiceName));
#else
  static_cast<void>(ours);
  return {};
#endif
}

}  // namespace corvane::control

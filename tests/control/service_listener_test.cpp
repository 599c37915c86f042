// Whom the tray talks to: the decision over what the connection table and the service manager
// answered, case by case, including what Wine answers (process 0) and a console-mode engine (no
// running service).
#include "control/service_listener.h"

#include <gtest/gtest.h>

namespace corvane::control {
namespace {

TEST(ServiceListener, OnlyTheRunningServicesOwnConnectionPasses) {
  const platform::TcpEndpoint api = *platform::ParseTcpEndpoint("127.0.0.1:8879");
  const std::string refused = "127.0.0.1:8879 adresindeki program Corvane servisi değil (";
  struct Case {
    const char* name;
    Result<std::uint32_t> owner;
    Result<std::uint32_t> service;
    std::string want;  // empty: passes
  };
  const Case cases[] = {
      {"the service's own end", 4242u, 4242u, ""},
      {"another process while the service runs", 5150u, 4242u,
       refused + "işlem 5150, servis işlem 4242); istek gönderilmedi"},
      {"any process while the service is stopped (console mode, a squatter)", 5150u,
       fail(errText("servis çalışmıyor")),
       refused + "servis: servis çalışmıyor); istek gönderilmedi"},
      {"process 0, as Wine names it", 0u, 4242u,
       refused + "sistem bağlantının sahibini bildirmiyor); istek gönderilmedi"},
      {"process 0 and no service", 0u, 0u,
       refused + "sistem bağlantının sahibini bildirmiyor); istek gönderilmedi"},
      {"no row for our connection", fail(errText("yok")), 4242u,
       refused + "bağlantının sahibi bulunamadı: yok); istek gönderilmedi"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideServiceListener(api, c.owner, c.service).message(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace corvane::control

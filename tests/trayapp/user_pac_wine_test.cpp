// The tray's auto-config task against the real registry of Windows (HKCU of the Wine prefix here)
// while a real control server, answering with a stand-in engine, reports the protection switch:
// our URL is written while protection is on, removed when it goes off, and a foreign one stays.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "capture/user_pac.h"
#include "control/routes.h"
#include "control/server.h"
#include "fakes.h"
#include "platform/memory_registry.h"
#include "platform/registry.h"
#include "trayapp/tray.h"

namespace corvane::trayapp {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// A control server that reports the protection switch this test flips.
struct StatusServer {
  std::atomic<bool> protection{true};
  std::atomic<int> asked{0};
  std::unique_ptr<platform::Registry> reg = platform::NewMemoryRegistry();
  std::unique_ptr<control::Server> server;
  std::uint16_t port = 0;
  StatusServer() {
    control::Handler handler{};
    handler.Status = [this] {
      ++asked;
      return control::StatusResponse{.running = true,
                                     .protection = protection.load(),
                                     .settings = store::DefaultSettings(),
                                     .version = std::string(control::kVersion)};
    };
    handler.Events = [](std::int64_t, const control::EventsViewer&) {
      return control::EventsResponse{.Seq = 0, .Events = {}};
    };
    server = std::make_unique<control::Server>(
        std::make_unique<control::Routes>(
            handler, control::Credentials{.loadState = [] { return store::LoadResult{}; },
                                          .registry = reg.get()}),
        control::ServerOptions{.port = 0});
    server->Start();
    auto listening = server->WaitListening();
    EXPECT_TRUE(listening);
    port = listening ? *listening : 0;
  }
};

TEST(Win32Tray, UserAutoConfigFollowsTheServiceInTheRealRegistry) {
  platform::Registry& reg = platform::SystemRegistry();
  auto key = reg.CreateKey(platform::RegRoot::HKCU, capture::kUserSettingsKey,
                           platform::RegAccess::ReadWrite);
  ASSERT_TRUE(key);
  auto before = (*key)->GetString("AutoConfigURL");
  static_cast<void>((*key)->DeleteValue("AutoConfigURL"));
  auto value = [&]() -> std::string {
    auto v = (*key)->GetString("AutoConfigURL");
    return v ? *v : std::string("<none>");
  };

  StatusServer service;
  testing::FakeFacility facility;
  testing::FakeDialogs dialogs;
  testing::FakeAlerts alerts;
  testing::FakeRunner runner;
  Tray tray(
      TrayDeps{.facility = facility,
               .dialogs = dialogs,
               .alerts = alerts,
               // The test's own server stands for the service: the listener check lets it through.
               .newClient = ControlClientFactory(control::ClientOptions{
                   .port = service.port, .limit = 5s, .checkServer = nullptr}),
               .registry = reg,
               .refreshWinINet = capture::refreshWinINet,
               .processes = runner,
               .console = std::nullopt,
               .timing = TrayTiming{.status = 1h, .alerts = 1h, .userPAC = 20ms}});
  tray.OnReady();
  EXPECT_TRUE(eventually([&] { return value() == "http://127.0.0.1:8878/proxy.pac"; })) << value();

  service.protection = false;
  EXPECT_TRUE(eventually([&] { return value() == "<none>"; })) << value();

  ASSERT_FALSE((*key)->SetString("AutoConfigURL", "http://wpad.kurum.local/proxy.pac"));
  const int asked = service.asked;
  ASSERT_TRUE(eventually([&] { return service.asked >= asked + 3; }));
  EXPECT_EQ(value(), "http://wpad.kurum.local/proxy.pac") << "a foreign URL stays";
  tray.Stop();

  if (before) {
    static_cast<void>((*key)->SetString("AutoConfigURL", *before));
  } else {
    static_cast<void>((*key)->DeleteValue("AutoConfigURL"));
  }
}

}  // namespace
}  // namespace corvane::trayapp
#endif

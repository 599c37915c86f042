// The real tray (its logic on the Win32 icon) against an in-process stand-in service, for the
// desktop screenshots: "logged-in" logs in through the menu's flow with a scripted password before
// the icon shows, so the administrator's form of the menu can be seen where the control client's
// listener check (which Wine cannot answer) would refuse a real login. Runs until its window is
// closed.
#include <string>

#include "fakes.h"
#include "platform/memory_registry.h"
#include "trayapp/tray.h"
#include "trayapp/win32/win32_tray.h"

int wmain(int argc, wchar_t** argv) {
  using namespace corvane;
  using namespace corvane::trayapp;
  const bool loggedIn = argc > 1 && std::wstring(argv[1]) == L"logged-in";
  win32::Win32Tray facility;
  testing::FakeService service;
  testing::FakeDialogs dialogs;
  testing::FakeAlerts alerts;
  testing::FakeRunner runner;
  auto registry = platform::NewMemoryRegistry();
  Tray tray(TrayDeps{.facility = facility,
                     .dialogs = dialogs,
                     .alerts = alerts,
                     .newClient = service.Factory(),
                     .registry = *registry,
                     .refreshWinINet = [] {},
                     .processes = runner,
                     .console = ConsoleAddress{.url = "https://panel.kurum.example/",
                                               .host = "panel.kurum.example"}});
  const Error err = facility.Run([&] {
    tray.OnReady();
    if (loggedIn) {
      dialogs.SetAnswers({service.adminPassword});
      tray.RunAction(Item::Login);
    }
  });
  tray.Stop();
  return err ? 1 : 0;
}

#include "app/tray_command.h"

#include <ostream>

#include "capture/user_pac.h"
#include "common/log.h"
#include "notify/system_alerts.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "secure/install_settings.h"
#include "trayapp/console_address.h"
#include "trayapp/service_client.h"
#include "trayapp/tray.h"
#include "ui/system_dialogs.h"

#ifdef _WIN32
#include "trayapp/win32/end_instances.h"
#include "trayapp/win32/win32_tray.h"
#endif

namespace corvane::app {

int RunTray(Streams io) {
#ifdef _WIN32
  const secure::InstallSettings settings = secure::ReadInstallSettings(platform::SystemRegistry());
  std::optional<trayapp::ConsoleAddress> console = trayapp::ConsoleWebAddress(settings.ConsoleURL);
  if (!settings.ConsoleURL.empty() && !console) {
    log::Printf("[tray] UYARI: konsol adresi kullanılamıyor: {}", settings.ConsoleURL);
  }
  trayapp::win32::Win32Tray facility;
  auto dialogs = ui::MakeSystemDialogs();
  auto alerts = notify::MakeSystemBlockAlerts();
  return trayapp::Run(trayapp::TrayDeps{
      .facility = facility,
      .dialogs = *dialogs,
      .alerts = *alerts,
      .newClient = trayapp::ControlClientFactory(),
      .registry = platform::SystemRegistry(),
      .refreshWinINet = capture::refreshWinINet,
      .processes = platform::SystemProcessRunner(),
      .console = std::move(console),
  });
#else
  io.err << "HATA: tepsi uygulaması yalnızca windows'ta var\n";
  return 1;
#endif
}

int StopTrays(Streams io) {
#ifdef _WIN32
  using namespace std::chrono_literals;
  auto ended = trayapp::win32::EndProcessesOf(trayapp::win32::OwnExecutable(), 5s);
  if (!ended) {
    io.err << "HATA: " << ended.error().message() << "\n";
    return 1;
  }
  return 0;
#else
  io.err << "HATA: tepsi uygulaması yalnızca windows'ta var\n";
  return 1;
#endif
}

}  // namespace corvane::app

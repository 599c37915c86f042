#include "app/commands.h"

#include <array>
#include <istream>
#include <ostream>
#include <span>

#include "app/confirm_uninstall.h"
#include "app/console_mode.h"
#include "app/setup_commands.h"
#include "app/tray_command.h"
#include "app/trust_commands.h"
#include "common/error.h"
#include "platform/root_store.h"
#include "secure/admin.h"
#include "ui/system_dialogs.h"
#include "winsvc/service.h"
#include "winsvc/service_main.h"

namespace corvane::app {
namespace {

constexpr std::array<std::string_view, 12> kConsoleWords = {"-v",
                                                            "run",
                                                            "setup",
                                                            "status",
                                                            "version",
                                                            "--version",
                                                            "selftest-ca",
                                                            "install-service",
                                                            "verify-password",
                                                            "uninstall-service",
                                                            "uninstall-cleanup",
                                                            "stop-trays"};

constexpr std::string_view kHelp =
    "Kullanim: corvane <komut>\n"
    "  run                  korumayi konsol modunda calistirir (Ctrl+C ile durur)\n"
    "  version, -v          surumu yazar\n"
    "  setup                ilk kurulum (yonetici parolasi, ayarlar)\n"
    "  status               kurulum durumunu yazar\n"
    "  selftest-ca          kok sertifikayi olusturur, guvenilir yapar ve dogrular\n"
    "  install-service      Windows servisini kurar ve baslatir\n"
    "  uninstall-service    Windows servisini durdurur ve kaldirir\n"
    "  uninstall-cleanup    kok sertifikayi ROOT deposundan ve diskten kaldirir (kaldirici)\n"
    "  verify-password      CVN_PW ortam degiskenindeki parolayi denetler\n"
    "  confirm-uninstall    kaldirma icin parola sorar\n"
    "  tray                 tepsi uygulamasini calistirir\n"
    "  stop-trays           calisan tepsi uygulamalarini sonlandirir (kaldirici)\n"
    "  help, -h, --help     bu listeyi yazar\n";

bool oneOf(std::string_view word, std::span<const std::string_view> words) {
  for (std::string_view w : words) {
    if (w == word) return true;
  }
  return false;
}

// "HATA:" and the error on standard error; exit code 1.
int fatalErr(Streams io, const Error& err) {
  io.err << "HATA: " << err.message() << "\n";
  return 1;
}

// Whether the administrator test passes; otherwise the fixed message is printed.
bool mustAdmin(Streams io) {
  if (secure::IsAdmin()) return true;
  io.err << "HATA: bu islem yonetici hakki gerektirir.\n";
  return false;
}

// Where services do not exist, the service words say so before anything else (administrator
// rights would not help).
int installService(Streams io) {
  if (Error err = winsvc::ServicesAvailable()) return fatalErr(io, err);
  if (!mustAdmin(io)) return 1;
  if (Error err = winsvc::Install()) return fatalErr(io, err);
  if (Error err = winsvc::Start()) return fatalErr(io, err);
  io.out << "Servis kuruldu ve baslatildi.\n";
  return 0;
}

int uninstallService(Streams io) {
  if (Error err = winsvc::ServicesAvailable()) return fatalErr(io, err);
  if (!mustAdmin(io)) return 1;
  if (Error err = winsvc::Uninstall()) return fatalErr(io, err);
  io.out << "Servis kaldirildi.\n";
  return 0;
}

int service(Streams io) {
  if (Error err = winsvc::ServicesAvailable()) return fatalErr(io, err);
  return winsvc::runService();
}

}  // namespace

bool WantsConsole(std::string_view command) {
  return oneOf(command, kConsoleWords) || command == "help" || command == "-h" ||
         command == "--help";
}

int Dispatch(const std::vector<std::string>& args, Streams io) {
  const std::string command = args.empty() ? "" : args[0];
  if (command == "-v" || command == "version" || command == "--version") {
    io.out << "Corvane v" << kVersion << "\n";
    return 0;
  }
  if (command == "help" || command == "-h" || command == "--help") {
    io.out << kHelp;
    return 0;
  }
  if (command == "run") return RunConsole(io);
  if (command == "setup") {
    return RunSetup(std::vector<std::string>(args.begin() + 1, args.end()), io, SystemMachine());
  }
  if (command == "status") return PrintStatus(io, SystemMachine());
  if (command == "verify-password") {
    const Machine machine = SystemMachine();
    return VerifyAdminPassword(machine.env("CVN_PW").value_or(""), machine) ? 0 : 1;
  }
  if (command == "selftest-ca") return SelftestCA(io, SystemMachine(), platform::SystemRootStore());
  if (command == "uninstall-cleanup") {
    if (!mustAdmin(io)) return 1;
    return UninstallCleanup(io, SystemMachine(), platform::SystemRootStore());
  }
  if (command == "install-service") return installService(io);
  if (command == "uninstall-service") return uninstallService(io);
  if (command == "service") return service(io);
  if (command == "stop-trays") return StopTrays(io);
  if (command == "confirm-uninstall") {
    return ConfirmUninstall(*ui::MakeSystemDialogs(), ServicePasswordCheck());
  }
  // No word or any other word: the service when the service manager started us (a service
  // registered without the "service" argument), the tray otherwise.
  if (command != "tray" && winsvc::IsWindowsService()) return winsvc::runService();
  return RunTray(io);
}

}  // namespace corvane::app

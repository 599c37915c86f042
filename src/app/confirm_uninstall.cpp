#include "app/confirm_uninstall.h"

#include <string>

#include "ui/dialogs.h"

namespace corvane::app {

int ConfirmUninstall(ui::Dialogs& dialogs, const Machine& machine) {
  const std::string password = dialogs.AskPassword(
      "Corvane \xE2\x80\x94 Kaldirma Onayi",
      "Corvane'i kaldirmak icin yonetici veya super kullanici sifresini girin:");
  if (password.empty()) return 1;
  if (VerifyAdminPassword(password, machine)) return 0;
  dialogs.Info("Corvane", "Sifre hatali. Kaldirma iptal edildi.");
  return 1;
}

}  // namespace corvane::app

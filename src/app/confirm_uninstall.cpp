#include "app/confirm_uninstall.h"

#include <string>

#include "ui/dialogs.h"

namespace corvane::app {
namespace {

// The login's answer to a wrong password, as the control API sends it.
constexpr std::string_view kWrongPassword = "şifre hatalı";

}  // namespace

PasswordCheck ServicePasswordCheck(control::ClientOptions options) {
  return [options](std::string_view password) -> Result<bool> {
    control::Client client(options);
    Result<bool> login = client.Login(password);
    if (login) return true;
    if (login.error().message() == kWrongPassword) return false;
    return fail(login.error());
  };
}

int ConfirmUninstall(ui::Dialogs& dialogs, const PasswordCheck& check) {
  const std::string password = dialogs.AskPassword(
      "Corvane \xE2\x80\x94 Kaldirma Onayi",
      "Corvane'i kaldirmak icin yonetici veya super kullanici sifresini girin:");
  if (password.empty()) return 1;
  Result<bool> accepted = check(password);
  if (accepted && *accepted) return 0;
  if (accepted) {
    dialogs.Info("Corvane", "Sifre hatali. Kaldirma iptal edildi.");
  } else {
    dialogs.Info("Corvane", "Corvane servisi sifreyi dogrulayamadi: " + accepted.error().message() +
                                "\nKaldirma iptal edildi.");
  }
  return 1;
}

}  // namespace corvane::app

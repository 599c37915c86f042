// "confirm-uninstall": the removal of the product asks the person at the desktop for the
// administrator's or the super-user's password first; the installer reads the exit code. The
// command runs as that person, who cannot read the verifiers (only the service and administrators
// can), so the password is checked by the running service's own login, through the control API's
// client and its check that the listener is the service.
#pragma once

#include <functional>
#include <string_view>

#include "common/error.h"
#include "control/client.h"

namespace corvane::ui {
class Dialogs;
}

namespace corvane::app {

// True when the password is accepted, false when it is refused as wrong; an error when it could
// not be checked (the service unreachable or not the service, the login held back, no state).
using PasswordCheck = std::function<Result<bool>(std::string_view password)>;

// The running service's login ("/auth"), through a fresh control API client.
PasswordCheck ServicePasswordCheck(control::ClientOptions options = {});

// 0 when an accepted password was entered; 1 when the prompt was cancelled or left empty (nothing
// more is shown), the password was wrong (after one message saying so), or it could not be
// checked (after one message saying why: the removal cannot be confirmed without the service).
// One attempt only.
int ConfirmUninstall(ui::Dialogs& dialogs, const PasswordCheck& check);

}  // namespace corvane::app

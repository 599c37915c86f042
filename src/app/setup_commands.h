// The one-shot commands an installer and an administrator script: "setup" writes the first state
// with the administrator password (from a provision file it deletes, or CVN_ADMIN_PW) and the
// installation settings a provision file carries; "status" prints whether the service runs and
// protection is on; "verify-password" checks CVN_PW. Passwords never travel on a command line.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"

namespace corvane::platform {
class Registry;
class ProcessRunner;
}  // namespace corvane::platform

namespace corvane::app {

// What these commands touch of the machine; tests hand in temporary folders and fakes.
struct Machine {
  platform::Registry* registry = nullptr;
  platform::ProcessRunner* runner = nullptr;
  std::filesystem::path dataDir;
  std::function<bool()> isAdmin;
  std::function<std::optional<std::string>(std::string_view)> env;
  std::function<bool()> serviceRunning;
};

// The real machine: the system registry and process runner, the product's data folder, the
// process environment and token, and the service manager's answer.
Machine SystemMachine();

int RunSetup(const std::vector<std::string>& args, Streams io, const Machine& machine);
int PrintStatus(Streams io, const Machine& machine);
// Accepts the super-user password, or the administrator's against the state file (a state whose
// signature fails is used all the same); the empty password never.
bool VerifyAdminPassword(std::string_view password, const Machine& machine);

}  // namespace corvane::app

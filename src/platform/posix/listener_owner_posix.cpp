// The stand-in has no owner lookup: on Linux the control API's port is not guarded this way (the
// product's services run on Windows), and the client skips the check.
#include <unistd.h>

#include <climits>

#include "platform/listener_owner.h"

namespace corvane::platform {

Result<ListenerOwner> FindListenerOwner(std::uint16_t) {
  return fail(errText("dinleyen programı bulmak bu sistemde desteklenmiyor"));
}

std::string OwnExecutablePath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

Result<std::uint32_t> ServiceProcessId(std::string_view) {
  return fail(errText("servis yöneticisi bu sistemde yok"));
}

}  // namespace corvane::platform

// No service manager here: the product's services run on Windows.
#include <unistd.h>

#include <climits>

#include "platform/listener_owner.h"

namespace corvane::platform {

std::string OwnExecutablePath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

Result<std::uint32_t> ServiceProcessId(std::string_view) {
  return fail(errText("servis yöneticisi bu sistemde yok"));
}

}  // namespace corvane::platform

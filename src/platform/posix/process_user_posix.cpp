// A process's effective user from the kernel's status file.
#include <charconv>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "platform/caller_identity.h"

namespace corvane::platform {

Result<ProcessUser> UserOfProcess(std::uint32_t pid) {
  const std::string path = fmt::format("/proc/{}/status", pid);
  std::ifstream file(path);
  std::string line;
  while (file && std::getline(file, line)) {
    if (!line.starts_with("Uid:")) continue;
    // "Uid:\t<real>\t<effective>\t<saved>\t<filesystem>"
    std::uint32_t ids[2] = {0, 0};
    const char* p = line.data() + 4;
    const char* end = line.data() + line.size();
    for (std::uint32_t& id : ids) {
      while (p < end && (*p == ' ' || *p == '\t')) ++p;
      auto [next, ec] = std::from_chars(p, end, id);
      if (ec != std::errc()) return fail(errText(path + " okunamadı"));
      p = next;
    }
    return UserOfUid(ids[1]);
  }
  return fail(errText(fmt::format("işlem {} bulunamadı", pid)));
}

}  // namespace corvane::platform

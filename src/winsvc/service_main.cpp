#include "winsvc/service_main.h"

#include <system_error>

#include "common/log.h"
#include "engine/engine.h"
#include "secure/folder_rights.h"
#include "secure/paths.h"
#include "winsvc/handler.h"

namespace corvane::winsvc {

std::string ServiceBanner() {
  return "========== Corvane servis baslatiliyor (v" + std::string(engine::kVersion) +
         ") ==========";
}

void setupServiceLogging() {
  setupServiceLogging(secure::DataDir(), platform::SystemProcessRunner());
}

void setupServiceLogging(const std::filesystem::path& dataDir, platform::ProcessRunner& runner) {
  (void)secure::ProtectDataDir(dataDir, runner);
  const std::filesystem::path logDir = dataDir / "logs";
  std::error_code ec;
  std::filesystem::create_directories(logDir, ec);
  if (ec) return;
  // A few files of a few MB: whatever a caller sends through the proxy, the log cannot fill the
  // disk.
  if (log::UseRotatingFile(logDir / "corvane.log", log::Rotation{})) return;
  log::Line(ServiceBanner());
}

int runService() {
  setupServiceLogging();
  if (Error err = Run()) log::Fatal("servis calistirilamadi: " + err.message());
  return 0;
}

}  // namespace corvane::winsvc

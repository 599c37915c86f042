// The ROOT store through certutil, run as a child process with arguments as a list.
#include <fmt/format.h>

#include "common/path_text.h"
#include "platform/root_store.h"

namespace corvane::platform {

CertutilRootStore::CertutilRootStore(ProcessRunner& runner, CertutilRootStoreOptions options)
    : runner_(runner), options_(std::move(options)) {}

namespace {

Result<ProcessResult> runCertutil(ProcessRunner& runner, const std::string& program,
                                  std::vector<std::string> args, bool capture) {
  Command command;  // hidden window and waiting are the defaults
  command.Program = program;
  command.Args = std::move(args);
  command.CaptureOutput = capture;
  auto result = runner.Run(command);
  if (!result) return result;
  if (result->ExitCode != 0) {
    return fail(errText(fmt::format("certutil çıkış kodu {}", result->ExitCode)));
  }
  return result;
}

}  // namespace

Error CertutilRootStore::Add(const std::filesystem::path& certFile) {
  auto result = runCertutil(runner_, options_.certutilPath,
                            {"-addstore", "-f", "ROOT", PathText(certFile)}, false);
  return result ? Error() : result.error();
}

Result<std::string> CertutilRootStore::List() {
  auto result = runCertutil(runner_, options_.certutilPath, {"-store", "ROOT"}, true);
  if (!result) return fail(result.error());
  return std::move(result->Output);
}

Error CertutilRootStore::Remove(std::string_view thumbprint) {
  auto result = runCertutil(runner_, options_.certutilPath,
                            {"-delstore", "ROOT", std::string(thumbprint)}, false);
  return result ? Error() : result.error();
}

Error RootStore::Remove(std::string_view) {
  return errText("bu sertifika deposu silmeyi desteklemiyor");
}

}  // namespace corvane::platform

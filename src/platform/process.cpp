#include "platform/process.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "common/gofmt.h"
#include "platform/process_check.h"

namespace corvane::platform {

namespace detail {

namespace {

bool hasNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalName(std::string_view a, std::string_view b, bool ignoreCase) {
  if (!ignoreCase) return a == b;
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
}

}  // namespace

Error CheckCommand(const Command& c) {
  auto bad = [&](std::string_view why) { return StartError(c.Program, errText(std::string(why))); };
  if (c.Program.empty()) return bad("program adı boş");
  if (hasNul(c.Program)) return bad("program adı NUL karakteri içeriyor");
  for (const auto& a : c.Args) {
    if (hasNul(a)) return bad("argüman NUL karakteri içeriyor");
  }
  for (const auto& [name, value] : c.Env) {
    if (name.empty() || name.find('=') != std::string::npos || hasNul(name)) {
      return bad(fmt::format("geçersiz ortam değişkeni adı {}", gofmt::Quote(name)));
    }
    if (hasNul(value)) return bad("ortam değişkeni değeri NUL karakteri içeriyor");
  }
  if (c.CaptureOutput && !c.Wait) return bad("çıktı yakalamak için beklemek gerekir");
  if (!c.Wait && (c.Stop.stop_possible() || c.Timeout.count() != 0)) {
    return bad("durdurma ve süre sınırı için beklemek gerekir");
  }
  if (c.Timeout.count() < 0) return bad("süre sınırı negatif");
  return {};
}

Error StartError(std::string_view program, Error cause) {
  return wrapErr(fmt::format("program başlatılamadı {}", gofmt::Quote(program)), std::move(cause));
}

Error EndedError(std::string_view program, const Error& cause) {
  return wrapErr(fmt::format("program sonlandırıldı {}", gofmt::Quote(program)), cause);
}

Deadline::Deadline(std::chrono::milliseconds timeout) {
  if (timeout.count() > 0) at_ = std::chrono::steady_clock::now() + timeout;
}

bool Deadline::Passed() const {
  return at_ && std::chrono::steady_clock::now() >= *at_;
}

long long Deadline::RemainingMs() const {
  if (!at_) return -1;
  auto left = *at_ - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  return std::chrono::ceil<std::chrono::milliseconds>(left).count();
}

const std::string* FindEnv(const std::vector<std::pair<std::string, std::string>>& env,
                           std::string_view name, bool ignoreCase) {
  const std::string* found = nullptr;
  for (const auto& [n, v] : env) {
    if (equalName(n, name, ignoreCase)) found = &v;
  }
  return found;
}

}  // namespace detail

const Error& ErrProcessTimeout() {
  static const Error e = errText("süre aşıldı");
  return e;
}

const Error& ErrProcessStopped() {
  static const Error e = errText("durduruldu");
  return e;
}

namespace {

class ToolDirRunner final : public ProcessRunner {
 public:
  explicit ToolDirRunner(std::vector<std::filesystem::path> dirs) : dirs_(std::move(dirs)) {}
  Result<ProcessResult> Run(const Command& command) override { return detail::Run(command, dirs_); }

 private:
  std::vector<std::filesystem::path> dirs_;
};

}  // namespace

std::unique_ptr<ProcessRunner> MakeProcessRunner(ProcessRunnerOptions options) {
  if (options.ToolDirs.empty()) return std::make_unique<ToolDirRunner>(SystemToolDirs());
  // A relative entry would resolve against whatever the current directory happens to be.
  std::erase_if(options.ToolDirs, [](const std::filesystem::path& d) { return !d.is_absolute(); });
  return std::make_unique<ToolDirRunner>(std::move(options.ToolDirs));
}

Result<ProcessResult> RunProcess(const Command& command) {
  return SystemProcessRunner().Run(command);
}

ProcessRunner& SystemProcessRunner() {
  // Never destroyed: a worker may start a program while the process exits.
  static ProcessRunner* runner = MakeProcessRunner().release();
  return *runner;
}

}  // namespace corvane::platform

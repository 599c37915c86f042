#include "platform/process.h"

#include <algorithm>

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
  return {};
}

Error StartError(std::string_view program, Error cause) {
  return wrapErr(fmt::format("program başlatılamadı {}", gofmt::Quote(program)), std::move(cause));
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

namespace {

class SystemRunner final : public ProcessRunner {
 public:
  Result<ProcessResult> Run(const Command& command) override { return RunProcess(command); }
};

}  // namespace

ProcessRunner& SystemProcessRunner() {
  static SystemRunner runner;
  return runner;
}

}  // namespace corvane::platform

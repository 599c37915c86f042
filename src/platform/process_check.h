// What both process adapters share: the checks a Command must pass before anything is started,
// the error texts, the deadline arithmetic, and the entry point each adapter implements.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/process.h"

namespace corvane::platform::detail {

Error CheckCommand(const Command& command);

// "program başlatılamadı "<program>": <cause>"
Error StartError(std::string_view program, Error cause);

// "program sonlandırıldı "<program>": <cause>", for a run ended by its stop signal or deadline.
Error EndedError(std::string_view program, const Error& cause);

// The value of the last entry named `name` in `env` (exact name), or null.
const std::string* FindEnv(const std::vector<std::pair<std::string, std::string>>& env,
                           std::string_view name, bool ignoreCase);

// The moment a run must end, if it has a deadline.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds timeout);
  bool Passed() const;
  // Milliseconds left, rounded up so that a wait never wakes just before the deadline; -1 when
  // there is no deadline.
  long long RemainingMs() const;

 private:
  std::optional<std::chrono::steady_clock::time_point> at_;
};

// The adapter's own run: `toolDirs` are absolute directories for bare names.
Result<ProcessResult> Run(const Command& command,
                          const std::vector<std::filesystem::path>& toolDirs);

}  // namespace corvane::platform::detail

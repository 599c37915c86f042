// Whose prompt an analysis reads: the user of the program that sent it, as the key the platform
// gives users (a SID on Windows, "uid:<n>" elsewhere). Finding it reads the system's connection
// table, so it is looked up only when a step needs it (the model server's check, a block event),
// and at most once per analysis.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace corvane::analyzer {

class PromptUser {
 public:
  // Returns the key, "" when it cannot be found. May block briefly.
  using Find = std::function<std::string()>;

  // Not known, and not to be looked up.
  PromptUser() = default;
  explicit PromptUser(Find find) : find_(std::move(find)) {}

  // The key, looked up on the first call; "" when unknown. One analysis at a time: not for
  // concurrent calls.
  const std::string& Key() {
    if (!key_) key_ = find_ ? find_() : std::string();
    return *key_;
  }
  // Whether Key has been asked already (so asking again costs nothing).
  bool Looked() const { return key_.has_value(); }

 private:
  Find find_;
  std::optional<std::string> key_;
};

}  // namespace corvane::analyzer

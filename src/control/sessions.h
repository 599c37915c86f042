// Administrator sessions: random 48-hex-character tokens that expire 15 minutes after login and
// are never extended by use. They live in memory only, so a service restart logs every client
// out; there is no logout: a client forgets its token.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/mutex.h"

namespace corvane::control {

class Sessions {
 public:
  using Clock = std::chrono::steady_clock;
  using NowFn = std::function<Clock::time_point()>;
  static constexpr std::chrono::seconds kLifetime{900};

  explicit Sessions(NowFn now = Clock::now);

  // A new token, valid until now + 15 minutes.
  std::string Create();
  // True when the token was issued and has not expired; an expired token is forgotten.
  bool Valid(std::string_view token);

 private:
  NowFn now_;
  Mutex mu_;
  std::unordered_map<std::string, Clock::time_point> sessions_ CORVANE_GUARDED_BY(mu_);
};

}  // namespace corvane::control

#include "control/sessions.h"

#include "secure/random.h"

namespace corvane::control {

Sessions::Sessions(NowFn now) : now_(std::move(now)) {}

std::string Sessions::Create() {
  std::string token = secure::RandomHex(24);
  const Clock::time_point now = now_();
  MutexLock lock(mu_);
  // Expired entries would otherwise stay until presented again, which most never are; dropping
  // them here answers every later use exactly as before (401).
  std::erase_if(sessions_, [&](const auto& entry) { return now > entry.second; });
  sessions_.emplace(token, now + kLifetime);
  return token;
}

bool Sessions::Valid(std::string_view token) {
  const Clock::time_point now = now_();
  MutexLock lock(mu_);
  auto it = sessions_.find(std::string(token));
  if (it == sessions_.end()) return false;
  if (now > it->second) {
    sessions_.erase(it);
    return false;
  }
  return true;
}

}  // namespace corvane::control

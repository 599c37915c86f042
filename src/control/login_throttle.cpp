#include "control/login_throttle.h"

#include <algorithm>
#include <utility>

namespace corvane::control {
namespace {

std::chrono::seconds roundUp(LoginThrottle::Clock::duration d) {
  const auto s = std::chrono::ceil<std::chrono::seconds>(d);
  return std::max(s, std::chrono::seconds(1));
}

std::chrono::seconds waitAfter(int streak) {
  auto wait = LoginThrottle::kFirstWait;
  for (int i = 1; i < streak && wait < LoginThrottle::kLongestWait; ++i) wait *= 2;
  return std::min(wait, LoginThrottle::kLongestWait);
}

}  // namespace

LoginThrottle::Turn::Turn(LoginThrottle* owner, std::string caller)
    : owner_(owner), caller_(std::move(caller)) {}

LoginThrottle::Turn::Turn(Turn&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), caller_(std::move(other.caller_)) {}

LoginThrottle::Turn::~Turn() {
  if (owner_) owner_->finish(caller_, Outcome::None);
}

void LoginThrottle::Turn::Succeeded() {
  if (auto* owner = std::exchange(owner_, nullptr)) owner->finish(caller_, Outcome::Success);
}

void LoginThrottle::Turn::Failed() {
  if (auto* owner = std::exchange(owner_, nullptr)) owner->finish(caller_, Outcome::Failure);
}

LoginThrottle::LoginThrottle(NowFn now) : now_(std::move(now)) {}

std::expected<LoginThrottle::Turn, LoginThrottle::Refusal> LoginThrottle::Admit(
    std::string_view caller) {
  const Clock::time_point now = now_();
  MutexLock lock(mu_);
  Bucket& bucket = buckets_[std::string(caller)];
  // A check of this caller is running: its outcome decides about the next one.
  if (bucket.busy) return std::unexpected(Refusal{kFirstWait});
  if (now < bucket.until) return std::unexpected(Refusal{roundUp(bucket.until - now)});
  bucket.busy = true;
  return Turn(this, std::string(caller));
}

void LoginThrottle::finish(const std::string& caller, Outcome outcome) {
  const Clock::time_point now = now_();
  MutexLock lock(mu_);
  auto it = buckets_.find(caller);
  if (it == buckets_.end()) return;
  Bucket& b = it->second;
  b.busy = false;
  if (outcome == Outcome::Success) {
    buckets_.erase(it);
    return;
  }
  if (outcome == Outcome::Failure) {
    if (b.streak > 0 && now - b.until <= kWindow) {
      ++b.streak;
    } else {
      b.streak = 0;
      while (!b.recent.empty() && now - b.recent.front() >= kWindow) b.recent.pop_front();
      b.recent.push_back(now);
      if (b.recent.size() >= kFreeFailures) {
        b.streak = 1;
        b.recent.clear();
      }
    }
    if (b.streak > 0) b.until = now + waitAfter(b.streak);
  }
  // A caller with nothing left to remember is forgotten.
  if (b.streak == 0 && b.recent.empty()) buckets_.erase(it);
}

}  // namespace corvane::control

// Password checks per calling user (a login or a recovery code): one check at a time, and after
// five failures within a minute a wait before the next check that doubles with each further
// failure (1 s, 2 s, 4 s, ... at most 30 s), until a success. An attempt that comes during the wait
// or while the same user's previous check still runs is refused at once: never queued and never
// checked, so it costs no key derivation, and one user's failures never hold another's login.
// Callers whose user is unknown share one bucket (the empty key).
//
// A streak of waits goes on while each failure follows the end of the previous wait within a
// minute; after a quiet minute the next failure counts as the first of a new series.
//
//   auto turn = throttle.Admit(caller);
//   if (!turn) return refuse(turn.error().wait);
//   bool ok = check(...);
//   ok ? turn->Succeeded() : turn->Failed();
//
// Thread-safe; the clock is injected so that tests move time instead of waiting.
#pragma once

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/mutex.h"

namespace corvane::control {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  using NowFn = std::function<Clock::time_point()>;
  static constexpr size_t kFreeFailures = 5;
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr std::chrono::seconds kFirstWait{1};
  static constexpr std::chrono::seconds kLongestWait{30};

  explicit LoginThrottle(NowFn now = Clock::now);
  LoginThrottle(const LoginThrottle&) = delete;
  LoginThrottle& operator=(const LoginThrottle&) = delete;

  // One admitted check. Report its outcome once; a turn that ends unreported (the check could not
  // be made, for example without a state to check against) counts nothing. Either way the
  // caller's next attempt may start once it ends. Must not outlive its throttle.
  class Turn {
   public:
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&&) = delete;
    ~Turn();
    void Succeeded();
    void Failed();

   private:
    friend class LoginThrottle;
    Turn(LoginThrottle* owner, std::string caller);
    LoginThrottle* owner_;
    std::string caller_;
  };

  // How long a refused caller is to wait: whole seconds, rounded up, at least one.
  struct Refusal {
    std::chrono::seconds wait;
  };

  std::expected<Turn, Refusal> Admit(std::string_view caller) CORVANE_EXCLUDES(mu_);

 private:
  struct Bucket {
    bool busy = false;                     // a check of this caller runs
    std::deque<Clock::time_point> recent;  // failures of the last minute, before a streak
    int streak = 0;                        // failures since the waits began; 0: no waits
    Clock::time_point until{};             // no check before this
  };
  enum class Outcome { None, Success, Failure };
  void finish(const std::string& caller, Outcome outcome) CORVANE_EXCLUDES(mu_);

  NowFn now_;
  Mutex mu_;
  std::unordered_map<std::string, Bucket> buckets_ CORVANE_GUARDED_BY(mu_);
};

}  // namespace corvane::control

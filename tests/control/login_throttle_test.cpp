// The password-check throttle as sequences of attempts on a manual clock (who is let through, who
// is refused and for how long), and the login and recovery routes that use it, per caller, with
// the real verifiers.
#include "control/login_throttle.h"

#include <gtest/gtest.h>

#include <atomic>

#include "control/routes.h"
#include "control/wire.h"
#include "secure/password.h"

namespace corvane::control {
namespace {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;

struct ManualClock {
  Clock::time_point now = Clock::now();
  LoginThrottle::NowFn fn() {
    return [this] { return now; };
  }
};

// One step of a sequence: at `at` (seconds after the start) the caller tries; a check that is let
// through ends as `outcome`. `refusedFor` is the wait told to a refused caller, 0 when admitted.
enum class Outcome { Fail, Succeed, Unreported };
struct Step {
  double at;
  const char* caller;
  Outcome outcome;
  int refusedFor;
};

void runSequence(const char* name, const std::vector<Step>& steps) {
  ManualClock clock;
  const Clock::time_point start = clock.now;
  LoginThrottle throttle(clock.fn());
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    clock.now =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.at));
    auto turn = throttle.Admit(s.caller);
    if (s.refusedFor > 0) {
      ASSERT_FALSE(turn) << name << ", step " << i;
      EXPECT_EQ(turn.error().wait, std::chrono::seconds(s.refusedFor)) << name << ", step " << i;
      continue;
    }
    ASSERT_TRUE(turn) << name << ", step " << i << " refused for " << turn.error().wait.count();
    if (s.outcome == Outcome::Fail) turn->Failed();
    if (s.outcome == Outcome::Succeed) turn->Succeeded();
  }
}

constexpr auto F = Outcome::Fail;
constexpr auto S = Outcome::Succeed;
constexpr auto U = Outcome::Unreported;

TEST(LoginThrottle, FiveFreeFailuresThenDoublingWaitsUpToThirtySeconds) {
  runSequence("escalation",
              {
                  {0, "a", F, 0},     {1, "a", F, 0},   {2, "a", F, 0},
                  {3, "a", F, 0},     {4, "a", F, 0},   // fifth failure: wait 1 s
                  {4.5, "a", F, 1},                     // during the wait: refused, not counted
                  {5, "a", F, 0},                       // sixth failure: wait 2 s
                  {6, "a", F, 1},                       // one second left
                  {6.9, "a", F, 1},                     // rounded up
                  {7, "a", F, 0},                       // 4 s
                  {9, "a", F, 2},     {11, "a", F, 0},  // 8 s
                  {19, "a", F, 0},                      // 16 s
                  {35, "a", F, 0},                      // 32 s, capped at 30
                  {64.9, "a", F, 1},  {65, "a", F, 0},  // 30 s again
                  {94, "a", F, 1},    {95, "a", S, 0},  // a success forgets everything
                  {96, "a", F, 0},    {97, "a", F, 0},  {98, "a", F, 0},
                  {99, "a", F, 0},    {100, "a", F, 0},  // five again: 1 s
                  {100.5, "a", S, 1},                    // the right password waits too
              });
}

TEST(LoginThrottle, OnlyFailuresWithinAMinuteCount) {
  runSequence("sliding minute", {
                                    {0, "a", F, 0},
                                    {10, "a", F, 0},
                                    {20, "a", F, 0},
                                    {30, "a", F, 0},
                                    {61, "a", F, 0},  // the first has left the minute: four
                                    {62, "a", F, 0},  // five within a minute: 1 s
                                    {62.5, "a", F, 1},
                                });
  runSequence("a quiet minute after the waits ends the streak",
              {
                  {0, "a", F, 0},
                  {1, "a", F, 0},
                  {2, "a", F, 0},
                  {3, "a", F, 0},
                  {4, "a", F, 0},   // 1 s
                  {5, "a", F, 0},   // 2 s, until 7
                  {67, "a", F, 0},  // a minute after the wait ended: the streak goes on, 4 s
                  {70, "a", F, 1},
                  {71, "a", F, 0},     // 8 s, until 79
                  {139.5, "a", F, 0},  // more than a minute after: the first of a new series
                  {140, "a", F, 0},
                  {140.5, "a", F, 0},  // no wait
              });
}

TEST(LoginThrottle, CallersAreApartAndOneCheckRunsAtATime) {
  ManualClock clock;
  LoginThrottle throttle(clock.fn());
  for (int i = 0; i < 5; ++i) throttle.Admit("a")->Failed();
  ASSERT_FALSE(throttle.Admit("a"));
  // Another user, and the unknown callers' shared bucket, are not held back by "a".
  auto b = throttle.Admit("b");
  ASSERT_TRUE(b);
  auto unknown = throttle.Admit("");
  ASSERT_TRUE(unknown);
  // While b's check runs, b's next attempt is refused at once; so is the next unknown caller.
  auto again = throttle.Admit("b");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().wait, 1s);
  EXPECT_FALSE(throttle.Admit(""));
  b->Succeeded();
  EXPECT_TRUE(throttle.Admit("b"));
  // A turn that ends unreported counts nothing and frees the caller.
  { LoginThrottle::Turn moved = std::move(*unknown); }
  for (int i = 0; i < 4; ++i) throttle.Admit("")->Failed();
  EXPECT_TRUE(throttle.Admit(""));  // four failures: no wait yet
}

// The login and recovery routes over the throttle, with the real verifiers: what each caller is
// answered and how many checks were made.
struct Rig {
  ManualClock clock;
  std::atomic<int> checks{0};
  std::string adminHash, adminSalt;
  std::unique_ptr<Routes> routes;

  Rig() {
    auto hashed = secure::HashPassword("doğru");
    adminHash = hashed->Hash;
    adminSalt = hashed->Salt;
    Handler handler;
    handler.RecoveryChallenge = [] { return std::string("0f1e2d3c4b5a6978"); };
    handler.ResetAdminPassword = [](std::string_view) { return Error(); };
    routes =
        std::make_unique<Routes>(handler,
                                 Credentials{.loadState =
                                                 [this] {
                                                   ++checks;
                                                   store::State s;
                                                   s.AdminHash = adminHash;
                                                   s.AdminSalt = adminSalt;
                                                   return store::LoadResult{.Record = s, .Err = {}};
                                                 },
                                             .registry = nullptr},
                                 clock.fn());
  }
  RouteReply login(std::string_view caller, std::string_view password) {
    const std::string body = EncodeAuthRequest({.password = std::string(password)});
    return routes->Handle(
        {.method = "POST", .target = "/auth", .token = "", .body = body, .caller = caller});
  }
};

TEST(LoginThrottle, LoginRouteRefusesAThrottledCallerWithoutChecking) {
  Rig rig;
  for (int i = 0; i < 5; ++i) {
    RouteReply r = rig.login("S-1-5-21-1", "yanlış");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"error\":\"şifre hatalı\"}\n");
    EXPECT_EQ(r.retryAfter, 0s);
  }
  EXPECT_EQ(rig.checks, 5);
  RouteReply refused = rig.login("S-1-5-21-1", "doğru");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.retryAfter, 1s);
  EXPECT_EQ(refused.contentType, kJSONType);
  EXPECT_EQ(refused.body, "{\"error\":\"çok fazla deneme — 1 saniye sonra yeniden deneyin\"}\n");
  EXPECT_EQ(rig.checks, 5);  // not checked

  // Another user logs in meanwhile; an empty password is answered without the throttle.
  EXPECT_NE(rig.login("S-1-5-21-2", "doğru").body.find("token"), std::string::npos);
  EXPECT_EQ(rig.login("S-1-5-21-1", "").body, "{\"error\":\"şifre gerekli\"}\n");

  // The recovery route shares the caller's throttle and answers in its own shape.
  const std::string body = EncodeRecoveryRequest({.response = "AAAA", .new_password = "yeni"});
  RouteReply recovery = rig.routes->Handle(
      {.method = "POST", .target = "/recovery", .token = "", .body = body, .caller = "S-1-5-21-1"});
  EXPECT_EQ(recovery.status, 429);
  EXPECT_EQ(recovery.body,
            "{\"error\":\"çok fazla deneme — 1 saniye sonra yeniden deneyin\",\"ok\":false}\n");

  rig.clock.now += 1s;
  EXPECT_NE(rig.login("S-1-5-21-1", "doğru").body.find("token"), std::string::npos);
  EXPECT_EQ(rig.login("S-1-5-21-1", "yanlış").status, 200);  // a fresh start
}

}  // namespace
}  // namespace corvane::control

// The block event hub: sequence numbers, the 50-event window, the 2000-event console backlog
// taken in batches of 500, requeueing after a failed delivery, and the records' contents.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capture/domains.h"
#include "engine/event_hub.h"

namespace corvane::engine {
namespace {

using analyzer::AnalysisResult;
using analyzer::Finding;

// The administrator's view: every user's blocks.
const control::EventsViewer kEveryone{.everyone = true, .user = {}};

// A clock that advances one second per reading, from 1000.
eventHub::Clock ticking() {
  auto t = std::make_shared<std::int64_t>(999);
  return [t] { return ++*t; };
}

// "h7" and the like; built by appending, since GCC 12 warns falsely (-Wrestrict) on
// "literal" + std::string once inlined.
std::string numbered(std::string_view prefix, int i) {
  std::string s(prefix);
  s += std::to_string(i);
  return s;
}

AnalysisResult result(double risk = 0.9) {
  AnalysisResult r;
  r.IsBlocked = true;
  r.RiskScore = risk;
  r.Findings = {{"tc_kimlik_no", "TC Kimlik Numarası", "12*******50", 1, "regex"}};
  return r;
}

TEST(EventHub, FirstBlockIsNumberOne) {
  eventHub hub(ticking());
  EXPECT_EQ(hub.since(0, kEveryone).Seq, 0);
  EXPECT_TRUE(hub.since(0, kEveryone).Events.empty());
  hub.add("api.openai.com", result());
  EventsResponse r = hub.since(0, kEveryone);
  EXPECT_EQ(r.Seq, 1);
  ASSERT_EQ(r.Events.size(), 1u);
  EXPECT_EQ(r.Events[0], (BlockEvent{.Seq = 1,
                                     .TS = 1000,
                                     .Host = "api.openai.com",
                                     .Reasons = {"TC Kimlik Numarası"},
                                     .Popup = true}));
  EXPECT_EQ(hub.drain(), (std::vector<Event>{{.TS = 1000,
                                              .Host = "api.openai.com",
                                              .Types = {"tc_kimlik_no"},
                                              .Reasons = {"TC Kimlik Numarası"},
                                              .Risk = 0.9}}));
}

TEST(EventHub, WindowKeepsTheNewestFifty) {
  eventHub hub(ticking());
  for (int i = 0; i < 60; ++i) hub.add(numbered("h", i + 1), result());
  EventsResponse r = hub.since(0, kEveryone);
  EXPECT_EQ(r.Seq, 60);
  ASSERT_EQ(r.Events.size(), 50u);
  EXPECT_EQ(r.Events.front().Seq, 11);
  EXPECT_EQ(r.Events.front().Host, "h11");
  EXPECT_EQ(r.Events.back().Seq, 60);
  for (size_t i = 1; i < r.Events.size(); ++i) {
    EXPECT_EQ(r.Events[i].Seq, r.Events[i - 1].Seq + 1);
  }
  EXPECT_TRUE(hub.since(60, kEveryone).Events.empty());
  EXPECT_EQ(hub.since(60, kEveryone).Seq, 60);
  EXPECT_TRUE(hub.since(100, kEveryone).Events.empty());
  EXPECT_EQ(hub.since(-5, kEveryone).Events.size(), 50u);
  ASSERT_EQ(hub.since(57, kEveryone).Events.size(), 3u);
  EXPECT_EQ(hub.since(57, kEveryone).Events[0].Seq, 58);
}

TEST(EventHub, DistinctReasonsAndTypesInFirstOrder) {
  eventHub hub(ticking());
  AnalysisResult r;
  r.RiskScore = 0.75;
  r.Findings = {
      {"A", "X", "m1", 0.9, "regex"}, {"B", "X", "m2", 0.8, "rules"}, {"A", "Y", "m3", 0.7, "llm"}};
  hub.add("claude.ai", r);
  hub.add("example.org", AnalysisResult{});
  const EventsResponse got = hub.since(0, kEveryone);
  EXPECT_EQ(got.Events[0].Reasons, (std::vector<std::string>{"X", "Y"}));
  EXPECT_TRUE(got.Events[1].Reasons.empty());
  const std::vector<Event> queued = hub.drain();
  EXPECT_EQ(queued[0].Types, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(queued[0].Reasons, (std::vector<std::string>{"X", "Y"}));
  EXPECT_DOUBLE_EQ(queued[0].Risk, 0.75);
  EXPECT_TRUE(queued[1].Types.empty());
}

TEST(EventHub, NoPopupHostStillReportedAndQueued) {
  eventHub hub(ticking());
  const std::string quiet(capture::noPopupDomains[0]);
  hub.add(quiet, result());
  hub.add("api.openai.com", result());
  const EventsResponse got = hub.since(0, kEveryone);
  ASSERT_EQ(got.Events.size(), 2u);
  EXPECT_FALSE(got.Events[0].Popup);
  EXPECT_TRUE(got.Events[1].Popup);
  const std::vector<Event> queued = hub.drain();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].Host, quiet);
}

TEST(EventHub, BacklogOfTwoThousandDrainedInBatchesOfFiveHundred) {
  eventHub hub(ticking());
  for (int i = 1; i <= 2100; ++i) hub.add(numbered("h", i), result());
  std::vector<Event> first = hub.drain();
  ASSERT_EQ(first.size(), 500u);
  EXPECT_EQ(first.front().Host, "h101");
  EXPECT_EQ(first.back().Host, "h600");
  EXPECT_EQ(first.front().TS, 1100);
  for (int n = 0; n < 3; ++n) EXPECT_EQ(hub.drain().size(), 500u);
  EXPECT_EQ(hub.drain().size(), 0u);             // four drains after the first emptied it
  EXPECT_EQ(hub.since(0, kEveryone).Seq, 2100);  // draining leaves the window alone
  EXPECT_EQ(hub.since(0, kEveryone).Events.size(), 50u);
}

TEST(EventHub, RequeuePutsReturnedEventsFirst) {
  eventHub hub(ticking());
  for (int i = 1; i <= 600; ++i) hub.add(numbered("old", i), result());
  std::vector<Event> batch = hub.drain();
  ASSERT_EQ(batch.size(), 500u);
  for (int i = 1; i <= 3; ++i) hub.add(numbered("new", i), result());
  hub.requeue(batch);
  std::vector<Event> again = hub.drain();
  ASSERT_EQ(again.size(), 500u);
  EXPECT_EQ(again, batch);
  std::vector<Event> rest = hub.drain();
  ASSERT_EQ(rest.size(), 103u);
  EXPECT_EQ(rest[0].Host, "old501");
  EXPECT_EQ(rest[100].Host, "new1");
  EXPECT_EQ(rest[102].Host, "new3");

  hub.requeue({});
  EXPECT_TRUE(hub.drain().empty());
}

TEST(EventHub, RequeueBeyondTheBoundDropsTheOldest) {
  eventHub hub(ticking());
  for (int i = 1; i <= 2000; ++i) hub.add(numbered("a", i), result());
  std::vector<Event> batch = hub.drain();  // a1..a500
  for (int i = 1; i <= 500; ++i) hub.add(numbered("b", i), result());
  hub.requeue(batch);  // 500 + 2000 queued: the 500 oldest go
  std::vector<Event> all;
  for (std::vector<Event> d; !(d = hub.drain()).empty();) all.insert(all.end(), d.begin(), d.end());
  ASSERT_EQ(all.size(), 2000u);
  EXPECT_EQ(all.front().Host, "a501");
  EXPECT_EQ(all.back().Host, "b500");
}

TEST(EventHub, ConcurrentAddsGetDistinctIncreasingNumbers) {
  eventHub hub;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) hub.add("api.openai.com:443", result());
    });
  }
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::int64_t last = 0;
    while (!done) {
      for (const BlockEvent& e : hub.since(last, kEveryone).Events) {
        EXPECT_GT(e.Seq, last);
        last = e.Seq;
      }
    }
  });
  for (auto& th : threads) th.join();
  done = true;
  reader.join();
  EXPECT_EQ(hub.since(0, kEveryone).Seq, 1000);
  EXPECT_EQ(hub.drain().size(), 500u);
  EXPECT_EQ(hub.drain().size(), 500u);
}

}  // namespace
}  // namespace corvane::engine

namespace corvane::engine {
namespace {

// Each user sees only the blocks of their own requests, numbered by their own last block; the
// administrator sees all; a caller nobody could name sees nothing, not even the unnamed blocks.
TEST(EventHub, EachUserSeesOnlyTheirOwnBlocks) {
  eventHub hub(ticking());
  const control::EventsViewer alice{.everyone = false, .user = "S-1-5-21-1-1001"};
  const control::EventsViewer bob{.everyone = false, .user = "S-1-5-21-1-1002"};
  const control::EventsViewer unknown{.everyone = false, .user = ""};
  hub.add("chatgpt.com", result(), alice.user);
  hub.add("claude.ai", result(), bob.user);
  hub.add("gemini.google.com", result(), "");
  hub.add("chatgpt.com", result(), alice.user);

  EventsResponse a = hub.since(0, alice);
  EXPECT_EQ(a.Seq, 4);
  ASSERT_EQ(a.Events.size(), 2u);
  EXPECT_EQ(a.Events[0].Seq, 1);
  EXPECT_EQ(a.Events[1].Seq, 4);
  EventsResponse b = hub.since(0, bob);
  EXPECT_EQ(b.Seq, 2);
  ASSERT_EQ(b.Events.size(), 1u);
  EXPECT_EQ(b.Events[0].Host, "claude.ai");
  EXPECT_EQ(hub.since(0, unknown), (EventsResponse{.Seq = 0, .Events = {}}));
  EXPECT_EQ(hub.since(0, kEveryone).Events.size(), 4u);
  EXPECT_EQ(hub.since(0, kEveryone).Seq, 4);

  // Bob's number does not move with Alice's blocks: it tells nothing of anyone else's.
  hub.add("chatgpt.com", result(), alice.user);
  EXPECT_EQ(hub.since(2, bob), (EventsResponse{.Seq = 2, .Events = {}}));
  EXPECT_EQ(hub.since(4, alice).Events.size(), 1u);
  // The console's queue carries every block, without a user.
  EXPECT_EQ(hub.drain().size(), 5u);
}

}  // namespace
}  // namespace corvane::engine

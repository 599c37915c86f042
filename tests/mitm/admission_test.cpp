// The connection caps as a sequence of arrivals, lookups and departures, without sockets: when a
// user is looked up at all, the shared unknown user, the total, the 503 answers' own cap, and the
// moment after a burst when memory is given back.
#include "mitm/admission.h"

#include <gtest/gtest.h>

#include <map>

namespace corvane::mitm {
namespace {

using Verdict = Admission::Verdict;

platform::TcpConnection from(uint16_t port) {
  return platform::TcpConnection{.local = platform::TcpEndpoint::V4({127, 0, 0, 1}, 8877),
                                 .remote = platform::TcpEndpoint::V4({127, 0, 0, 1}, port)};
}

// Names every connection Admission asks about, by the port it came from.
void nameAll(Admission& a, const std::map<uint16_t, std::string>& users) {
  std::vector<std::pair<std::uint64_t, std::string>> named;
  for (const auto& [id, ends] : a.Unnamed()) {
    auto it = users.find(ends.remote.port);
    named.emplace_back(id, it == users.end() ? "" : it->second);
  }
  a.Name(named);
}

TEST(Admission, UsersAreLookedUpOnlyOnceOneOfThemCouldBeAtTheCap) {
  Admission a(ConnectionLimits{.perUser = 2, .total = 10});
  const std::map<uint16_t, std::string> users = {
      {1, "alice"}, {2, "alice"}, {3, "alice"}, {4, "bob"}};
  EXPECT_EQ(a.Arrive(1, from(1)), Verdict::kServe);  // fewer open than one user may hold
  EXPECT_EQ(a.Arrive(2, from(2)), Verdict::kServe);
  EXPECT_EQ(a.Arrive(3, from(3)), Verdict::kAskWhom);
  // One lookup names the asking connection and the two served before anyone asked.
  EXPECT_EQ(a.Unnamed().size(), 3u);
  nameAll(a, users);
  EXPECT_TRUE(a.Unnamed().empty());
  EXPECT_EQ(a.Decide(3), Verdict::kFull);
  EXPECT_EQ(a.ServedFor("alice"), 2u);
  EXPECT_EQ(a.Arrive(4, from(4)), Verdict::kAskWhom);
  nameAll(a, users);
  EXPECT_EQ(a.Decide(4), Verdict::kServe);
  EXPECT_EQ(a.ServedFor("bob"), 1u);
  // Alice's refused one and then one of her served ones leave: her next is served.
  a.Leave(3);
  a.Leave(1);
  EXPECT_EQ(a.ServedFor("alice"), 1u);
  EXPECT_EQ(a.Arrive(5, from(2)), Verdict::kAskWhom);
  nameAll(a, users);
  EXPECT_EQ(a.Decide(5), Verdict::kServe);
  EXPECT_EQ(a.Served(), 3u);
}

TEST(Admission, TheUnknownShareOneUserAndAFailedLookupCountsThere) {
  Admission a(ConnectionLimits{.perUser = 1, .total = 10});
  EXPECT_EQ(a.Arrive(1, from(1)), Verdict::kServe);
  EXPECT_EQ(a.Arrive(2, from(2)), Verdict::kAskWhom);
  nameAll(a, {});  // nobody found
  EXPECT_EQ(a.Decide(2), Verdict::kFull);
  EXPECT_EQ(a.Arrive(3, from(3)), Verdict::kAskWhom);
  a.Name({});  // the lookup itself failed: nothing named
  EXPECT_EQ(a.Decide(3), Verdict::kFull);
  EXPECT_EQ(a.ServedFor(""), 1u);
}

TEST(Admission, TheTotalRefusesWithoutAskingAndThe503sHaveACapOfTheirOwn) {
  Admission a(ConnectionLimits{.perUser = 100, .total = 2});
  EXPECT_EQ(a.Arrive(1, from(1)), Verdict::kServe);
  EXPECT_EQ(a.Arrive(2, from(2)), Verdict::kServe);
  EXPECT_EQ(a.Arrive(3, from(3)), Verdict::kFull);
  EXPECT_EQ(a.Arrive(4, from(4)), Verdict::kFull);
  // As many 503 answers wait as connections may be served; beyond them, closed at once.
  EXPECT_EQ(a.Arrive(5, from(5)), Verdict::kDrop);
  a.Leave(5);  // nothing was counted for it
  a.Leave(3);
  EXPECT_EQ(a.Arrive(6, from(6)), Verdict::kFull);
  a.Leave(1);
  EXPECT_EQ(a.Arrive(7, from(7)), Verdict::kServe);
  EXPECT_EQ(a.Served(), 2u);
}

TEST(Admission, MemoryIsGivenBackOnceWhenABurstEnds) {
  Admission a(ConnectionLimits{.perUser = 10000, .total = 10000});
  for (std::uint64_t id = 1; id <= 600; ++id) ASSERT_EQ(a.Arrive(id, from(1)), Verdict::kServe);
  int returned = 0;
  for (std::uint64_t id = 1; id <= 600; ++id) returned += a.Leave(id) ? 1 : 0;
  EXPECT_EQ(returned, 1);
  // An ordinary day of a few connections never asks for it.
  for (std::uint64_t id = 1000; id < 1100; ++id) {
    a.Arrive(id, from(1));
    EXPECT_FALSE(a.Leave(id));
  }
}

}  // namespace
}  // namespace corvane::mitm

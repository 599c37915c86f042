#include "mitm/admission.h"

#include <algorithm>
#include <chrono>

namespace corvane::mitm {
namespace {

// A burst is over when the proxy, after holding at least kBurst connections, holds kQuiet or
// fewer: the buffers of the many are free then, and worth handing back to the system.
constexpr size_t kBurst = 512;
constexpr size_t kQuiet = 16;
// A full proxy says so in the log at most this often, not once per refused connection.
constexpr auto kReportEvery = std::chrono::seconds(60);

}  // namespace

Admission::Admission(ConnectionLimits limits) : limits_(limits) {}

Admission::Verdict Admission::Arrive(std::uint64_t id, const platform::TcpConnection& ends) {
  MutexLock lock(mu_);
  auto [it, added] =
      conns_.emplace(id, Conn{.ends = ends, .state = State::kWaiting, .named = false, .user = {}});
  if (served_ >= limits_.total) return refuse(it);
  if (served_ < limits_.perUser) {
    // Nobody can be at their cap yet: served without asking whom.
    it->second.state = State::kServed;
    ++served_;
    highWater_ = std::max(highWater_, served_ + answering_);
    return Verdict::kServe;
  }
  return Verdict::kAskWhom;
}

std::vector<std::pair<std::uint64_t, platform::TcpConnection>> Admission::Unnamed() const {
  std::vector<std::pair<std::uint64_t, platform::TcpConnection>> out;
  MutexLock lock(mu_);
  for (const auto& [id, conn] : conns_) {
    if (!conn.named && conn.state != State::kAnswering) out.emplace_back(id, conn.ends);
  }
  return out;
}

void Admission::Name(const std::vector<std::pair<std::uint64_t, std::string>>& users) {
  MutexLock lock(mu_);
  for (const auto& [id, user] : users) {
    auto it = conns_.find(id);
    if (it == conns_.end() || it->second.named) continue;
    it->second.named = true;
    it->second.user = user;
    if (it->second.state == State::kServed) ++perUser_[user];
  }
}

Admission::Verdict Admission::Decide(std::uint64_t id) {
  MutexLock lock(mu_);
  auto it = conns_.find(id);
  if (it == conns_.end()) return Verdict::kDrop;
  Conn& conn = it->second;
  if (conn.state != State::kWaiting) {
    return conn.state == State::kServed ? Verdict::kServe : Verdict::kFull;
  }
  conn.named = true;  // a lookup that found nothing leaves the shared unknown user
  if (served_ >= limits_.total) return refuse(it);
  size_t& mine = perUser_[conn.user];
  if (mine >= limits_.perUser) {
    if (mine == 0) perUser_.erase(conn.user);
    return refuse(it);
  }
  ++mine;
  conn.state = State::kServed;
  ++served_;
  highWater_ = std::max(highWater_, served_ + answering_);
  return Verdict::kServe;
}

Admission::Verdict Admission::refuse(std::unordered_map<std::uint64_t, Conn>::iterator it) {
  // The 503 answers wait for a request head only briefly, but a flood of connections must not
  // hold descriptors without end either: beyond as many as may be served, they are closed.
  if (answering_ >= limits_.total) {
    conns_.erase(it);
    return Verdict::kDrop;
  }
  it->second.state = State::kAnswering;
  ++answering_;
  highWater_ = std::max(highWater_, served_ + answering_);
  return Verdict::kFull;
}

bool Admission::Leave(std::uint64_t id) {
  MutexLock lock(mu_);
  auto it = conns_.find(id);
  if (it == conns_.end()) return false;
  const Conn& conn = it->second;
  if (conn.state == State::kServed) {
    --served_;
    if (conn.named) {
      auto user = perUser_.find(conn.user);
      if (user != perUser_.end() && --user->second == 0) perUser_.erase(user);
    }
  } else if (conn.state == State::kAnswering) {
    --answering_;
  }
  conns_.erase(it);
  if (highWater_ >= kBurst && served_ + answering_ <= kQuiet) {
    highWater_ = served_ + answering_;
    return true;
  }
  return false;
}

bool Admission::TakeReportTurn() {
  const auto now = std::chrono::steady_clock::now();
  MutexLock lock(mu_);
  if (lastReport_ && now - *lastReport_ < kReportEvery) return false;
  lastReport_ = now;
  return true;
}

size_t Admission::Served() const {
  MutexLock lock(mu_);
  return served_;
}

size_t Admission::ServedFor(const std::string& user) const {
  MutexLock lock(mu_);
  auto it = perUser_.find(user);
  return it == perUser_.end() ? 0 : it->second;
}

}  // namespace corvane::mitm

#include "engine/event_hub.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "capture/domains.h"

namespace corvane::engine {

namespace {

void appendOnce(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

template <typename T>
void trimFront(std::deque<T>& list, size_t max) {
  if (list.size() > max) list.erase(list.begin(), list.begin() + (list.size() - max));
}

}  // namespace

std::int64_t eventHub::SystemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

eventHub::eventHub(Clock now) : now_(std::move(now)) {}

void eventHub::add(std::string_view host, const analyzer::AnalysisResult& result,
                   std::string_view user) {
  // Everything but the two appends stays outside the lock.
  std::vector<std::string> reasons, types;
  for (const analyzer::Finding& f : result.Findings) {
    appendOnce(reasons, f.Description);
    appendOnce(types, f.Type);
  }
  const std::int64_t ts = now_();
  Event console{.TS = ts,
                .Host = std::string(host),
                .Types = std::move(types),
                .Reasons = reasons,
                .Risk = result.RiskScore};

  MutexLock lock(mu_);
  ++seq_;
  recent_.push_back(Stored{.event = BlockEvent{.Seq = seq_,
                                               .TS = ts,
                                               .Host = std::string(host),
                                               .Reasons = std::move(reasons),
                                               .Popup = capture::NeedsPopupAlert(host)},
                           .user = std::string(user)});
  lastOf_[std::string(user)] = seq_;
  trimFront(recent_, kRecentMax);
  queue_.push_back(std::move(console));
  trimFront(queue_, kQueueMax);
}

EventsResponse eventHub::since(std::int64_t after, const control::EventsViewer& viewer) const {
  EventsResponse out;
  // An unknown caller is no one's: it sees no block, not even those whose user was unknown too.
  if (!viewer.everyone && viewer.user.empty()) return out;
  MutexLock lock(mu_);
  if (viewer.everyone) {
    out.Seq = seq_;
  } else if (auto it = lastOf_.find(viewer.user); it != lastOf_.end()) {
    out.Seq = it->second;
  }
  for (const Stored& s : recent_) {
    if (s.event.Seq <= after) continue;
    if (viewer.everyone || s.user == viewer.user) out.Events.push_back(s.event);
  }
  return out;
}

std::vector<Event> eventHub::drain() {
  MutexLock lock(mu_);
  const size_t n = std::min(queue_.size(), kDrainBatch);
  std::vector<Event> out(std::make_move_iterator(queue_.begin()),
                         std::make_move_iterator(queue_.begin() + static_cast<std::ptrdiff_t>(n)));
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

void eventHub::requeue(std::vector<Event> events) {
  if (events.empty()) return;
  MutexLock lock(mu_);
  queue_.insert(queue_.begin(), std::make_move_iterator(events.begin()),
                std::make_move_iterator(events.end()));
  trimFront(queue_, kQueueMax);
}

}  // namespace corvane::engine

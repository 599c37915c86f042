// The engine's in-memory record of blocked requests: a window of the newest 50 for the tray's
// popups (read by sequence number through the control API) and a backlog of up to 2000 for the
// management console (taken in batches of 500 before each heartbeat, handed back when one fails).
// Nothing is written to disk; both lists start empty with every service start. Each block keeps
// the user whose program sent the request, and an events query sees only that user's blocks
// (the administrator's session sees all); the console's records carry no user.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analyzer/finding.h"
#include "cloud/event.h"
#include "common/mutex.h"
#include "control/records.h"

namespace corvane::engine {

// A stored block and the reply to an events query, as the control API reports them.
using BlockEvent = control::BlockEvent;
using EventsResponse = control::EventsResponse;

// A block as the management console receives it.
using Event = cloud::Event;

// Thread-safe; its lock is taken alone and calls nothing that takes another lock, so any of the
// engine's locks may be held around a call.
class eventHub {
 public:
  static constexpr size_t kRecentMax = 50;
  static constexpr size_t kQueueMax = 2000;
  static constexpr size_t kDrainBatch = 500;

  // Seconds since 1970-01-01 00:00 UTC; tests pass their own.
  using Clock = std::function<std::int64_t()>;
  static std::int64_t SystemNow();

  explicit eventHub(Clock now = SystemNow);

  // Records one block of `user` ("" when unknown) with the next sequence number.
  void add(std::string_view host, const analyzer::AnalysisResult& result,
           std::string_view user = {});
  // The recent events numbered above `after` that `viewer` may see, oldest first, and the last
  // number handed out to a block it may see (for everyone: the current number). A user's number
  // grows only with that user's blocks, so it tells nothing of anyone else's.
  EventsResponse since(std::int64_t after, const control::EventsViewer& viewer) const;
  // Takes out up to the 500 oldest queued console events.
  std::vector<Event> drain();
  // Puts undelivered events back before the ones queued meanwhile.
  void requeue(std::vector<Event> events);

 private:
  Clock now_;
  mutable Mutex mu_;
  std::int64_t seq_ CORVANE_GUARDED_BY(mu_) = 0;
  struct Stored {
    BlockEvent event;
    std::string user;
  };
  std::deque<Stored> recent_ CORVANE_GUARDED_BY(mu_);
  // The last number handed out to each user's blocks; as many entries as users were blocked.
  std::unordered_map<std::string, std::int64_t> lastOf_ CORVANE_GUARDED_BY(mu_);
  std::deque<Event> queue_ CORVANE_GUARDED_BY(mu_);
};

}  // namespace corvane::engine

// How many client connections the proxy holds, per user of the connecting process and in total,
// and whether one more may be served. A full proxy still answers (503) rather than refusing the
// connection: a refused connection sends the browser to the auto-config file's direct fallback,
// around the guard.
//
// The user of a connection is looked up in the system's connection table (platform/
// caller_identity.h), which costs a read of the whole table. So it is looked up only when it can
// matter: while the proxy holds fewer connections than one user may, nobody can be at their cap,
// and connections are served without asking. Once that many are open, the next arrival asks, and
// one read of the table then names the users of every open connection not named yet. A connection
// whose user cannot be found counts for one shared unknown user.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/mutex.h"
#include "platform/tcp_table.h"

namespace corvane::mitm {

// The proxy's connection limits (Options::connectionLimits).
struct ConnectionLimits {
  // Connections one user may hold at once. Browsers keep at most a few dozen per proxy; a few
  // hundred leaves room for several browsers and programs of the same user.
  size_t perUser = 256;
  // Connections the proxy holds at once, all users together.
  size_t total = 2048;
};

class Admission {
 public:
  explicit Admission(ConnectionLimits limits);

  enum class Verdict {
    kServe,    // served: counted until Leave
    kFull,     // to be answered 503 and closed (the answer's wait is counted until Leave)
    kDrop,     // closed at once: even the 503 answers waiting are at their cap
    kAskWhom,  // the users must be looked up first (Unnamed, Name), then Decide
  };

  // A new connection with its socket's ends.
  Verdict Arrive(std::uint64_t id, const platform::TcpConnection& ends) CORVANE_EXCLUDES(mu_);
  // The connections whose users are not known yet: those waiting for a decision and the open
  // ones served before anyone asked.
  std::vector<std::pair<std::uint64_t, platform::TcpConnection>> Unnamed() const
      CORVANE_EXCLUDES(mu_);
  // Records the users found ("" when unknown) for connections listed by Unnamed; connections
  // that left meanwhile are skipped.
  void Name(const std::vector<std::pair<std::uint64_t, std::string>>& users) CORVANE_EXCLUDES(mu_);
  // The decision for a connection that was told kAskWhom, once Name has run: kServe, kFull or
  // kDrop.
  Verdict Decide(std::uint64_t id) CORVANE_EXCLUDES(mu_);
  // The connection ended (served, answered or dropped). True when a burst has just ended: the
  // proxy held many connections and now holds few, a moment to give freed memory back.
  bool Leave(std::uint64_t id) CORVANE_EXCLUDES(mu_);

  // Whether a refusal is to be logged now: once a minute at most while the proxy stays full.
  bool TakeReportTurn() CORVANE_EXCLUDES(mu_);

  // Served connections now, and of one user ("" the unknown one); for tests and logs.
  size_t Served() const CORVANE_EXCLUDES(mu_);
  size_t ServedFor(const std::string& user) const CORVANE_EXCLUDES(mu_);

 private:
  enum class State { kWaiting, kServed, kAnswering };
  struct Conn {
    platform::TcpConnection ends;
    State state = State::kWaiting;
    bool named = false;
    std::string user;
  };
  Verdict refuse(std::unordered_map<std::uint64_t, Conn>::iterator it) CORVANE_REQUIRES(mu_);

  const ConnectionLimits limits_;
  mutable Mutex mu_;
  std::unordered_map<std::uint64_t, Conn> conns_ CORVANE_GUARDED_BY(mu_);
  std::unordered_map<std::string, size_t> perUser_ CORVANE_GUARDED_BY(mu_);  // named, served
  size_t served_ CORVANE_GUARDED_BY(mu_) = 0;
  size_t answering_ CORVANE_GUARDED_BY(mu_) = 0;
  // Most connections held at once since memory was last given back.
  size_t highWater_ CORVANE_GUARDED_BY(mu_) = 0;
  std::optional<std::chrono::steady_clock::time_point> lastReport_ CORVANE_GUARDED_BY(mu_);
};

}  // namespace corvane::mitm

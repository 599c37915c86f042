// Names the users of the proxy's client connections for Admission, off the network threads and
// with one read of the system's connection table for everyone who asks while a read is under way:
// a flood of connections costs a read per batch, not per connection. Internal to the library.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "common/mutex.h"
#include "mitm/admission.h"
#include "platform/tcp_table.h"

namespace corvane::mitm {

// One user key per connection, in order ("" when unknown). May block; never runs on a network
// thread.
using NameUsersFn =
    std::function<std::vector<std::string>(std::span<const platform::TcpConnection>)>;

// The users from the system's connection table (platform/caller_identity.h): Windows names the
// process and its token the user, Linux the user id.
std::vector<std::string> UsersFromConnectionTable(
    std::span<const platform::TcpConnection> connections);

class CallerLookup {
 public:
  // `thread` runs the lookups (one thread: the batches follow one another).
  CallerLookup(Admission& admission, NameUsersFn nameUsers, boost::asio::thread_pool& thread);

  // Resumes on the caller's executor once the users of every connection Admission.Unnamed lists
  // at the time of the call are recorded.
  boost::asio::awaitable<void> Ask();

 private:
  struct Waiter {
    boost::asio::any_io_executor home;
    boost::asio::any_completion_handler<void()> resume;
  };
  void enqueue(Waiter waiter) CORVANE_EXCLUDES(mu_);
  void runBatches() CORVANE_EXCLUDES(mu_);

  Admission& admission_;
  NameUsersFn nameUsers_;
  boost::asio::thread_pool& thread_;
  Mutex mu_;
  std::vector<Waiter> waiting_ CORVANE_GUARDED_BY(mu_);
  bool running_ CORVANE_GUARDED_BY(mu_) = false;
};

}  // namespace corvane::mitm

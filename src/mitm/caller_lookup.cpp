#include "mitm/caller_lookup.h"

#include <exception>
#include <map>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.h"
#include "platform/caller_identity.h"

namespace corvane::mitm {

namespace asio = boost::asio;

std::vector<std::string> UsersFromConnectionTable(
    std::span<const platform::TcpConnection> connections) {
  std::vector<std::string> users;
  users.reserve(connections.size());
  const Result<std::vector<platform::TcpRow>> table = platform::ReadTcpTable();
  // Many connections of one flood come from one process: its token is opened once.
  std::map<std::uint32_t, Result<platform::ProcessUser>> byProcess;
  const auto userOf = [&byProcess](std::uint32_t pid) -> Result<platform::ProcessUser> {
    auto it = byProcess.find(pid);
    if (it == byProcess.end()) it = byProcess.emplace(pid, platform::UserOfProcess(pid)).first;
    return it->second;
  };
  for (const platform::TcpConnection& ours : connections) {
    Result<platform::TcpRow> row = fail(errText("bağlantı tablosunda satır yok"));
    if (table) {
      if (std::optional<platform::TcpRow> found = platform::FindPeerRow(*table, ours)) row = *found;
    }
    users.push_back(platform::IdentityFromRow(row, userOf).user.key);
  }
  return users;
}

CallerLookup::CallerLookup(Admission& admission, NameUsersFn nameUsers, asio::thread_pool& thread)
    : admission_(admission),
      nameUsers_(nameUsers ? std::move(nameUsers) : NameUsersFn(UsersFromConnectionTable)),
      thread_(thread) {}

asio::awaitable<void> CallerLookup::Ask() {
  auto initiate = [this](auto handler) {
    asio::any_io_executor home = asio::get_associated_executor(handler);
    enqueue(Waiter{.home = std::move(home), .resume = std::move(handler)});
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(initiate,
                                                                       asio::use_awaitable);
}

void CallerLookup::enqueue(Waiter waiter) {
  {
    MutexLock lock(mu_);
    waiting_.push_back(std::move(waiter));
    if (running_) return;  // the batch under way takes it next
    running_ = true;
  }
  asio::post(thread_, [this] { runBatches(); });
}

void CallerLookup::runBatches() {
  for (;;) {
    std::vector<Waiter> batch;
    {
      MutexLock lock(mu_);
      if (waiting_.empty()) {
        running_ = false;
        return;
      }
      batch.swap(waiting_);
    }
    // Listed after the waiters were taken: every waiter's own connection is among them.
    const auto unnamed = admission_.Unnamed();
    std::vector<platform::TcpConnection> ends;
    ends.reserve(unnamed.size());
    for (const auto& [id, conn] : unnamed) ends.push_back(conn);
    std::vector<std::string> users;
    try {
      users = nameUsers_(ends);
    } catch (const std::exception& e) {
      log::Printf("[proxy] UYARI: bağlantının kullanıcısı bulunamadı: {}", e.what());
    }
    users.resize(unnamed.size());  // those not named count for the unknown user
    std::vector<std::pair<std::uint64_t, std::string>> named;
    named.reserve(unnamed.size());
    for (size_t i = 0; i < unnamed.size(); ++i) {
      named.emplace_back(unnamed[i].first, std::move(users[i]));
    }
    admission_.Name(named);
    for (Waiter& w : batch) asio::post(w.home, std::move(w.resume));
  }
}

}  // namespace corvane::mitm

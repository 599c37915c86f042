#include "support/fake_console.h"

#include <boost/json/parse.hpp>

namespace corvane::testsupport {

FakeConsole::FakeConsole(TlsIdentity tls, std::string caPem)
    : caPem_(std::move(caPem)),
      server_([this](const ReceivedRequest& req) { return answer(req); }, std::move(tls)) {}

FakeConsole::~FakeConsole() {
  server_.Stop();  // before the members its thread reads go away
}

std::string FakeConsole::baseURL() const {
  return server_.url() + "/api/v1";
}

void FakeConsole::Script(ConsoleReply reply) {
  std::lock_guard lock(mu_);
  script_.push_back(std::move(reply));
}

void FakeConsole::SetDefault(ConsoleReply reply) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(reply);
}

std::vector<ConsoleCall> FakeConsole::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

bool FakeConsole::WaitForCalls(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= n; });
}

Reply FakeConsole::answer(const ReceivedRequest& req) {
  ConsoleCall call{.method = req.method,
                   .target = req.target,
                   .authorization = req.Header("Authorization"),
                   .contentType = req.Header("Content-Type"),
                   .accept = req.Header("Accept"),
                   .body = req.body};
  boost::system::error_code ec;
  boost::json::value parsed = boost::json::parse(req.body, ec);
  if (!ec) {
    call.validJSON = true;
    call.json = std::move(parsed);
  }
  ConsoleReply reply;
  {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
    if (script_.empty()) {
      reply = fallback_;
    } else {
      reply = std::move(script_.front());
      script_.pop_front();
    }
  }
  changed_.notify_all();
  if (reply.close) return Reply{.delay = reply.delay, .raw = std::string()};
  return Reply{.status = reply.status,
               .headers = {{"Content-Type", "application/json"}},
               .body = std::move(reply.body),
               .delay = reply.delay};
}

}  // namespace corvane::testsupport

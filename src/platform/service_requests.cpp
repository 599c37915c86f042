#include "platform/service_process.h"

namespace corvane::platform {

void ServiceRequests::Push(ServiceRequest request) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    queue_.push_back(request);
  }
  cv_.notify_one();
}

std::optional<ServiceRequest> ServiceRequests::Next() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return closed_ || !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  ServiceRequest r = queue_.front();
  queue_.pop_front();
  return r;
}

void ServiceRequests::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

}  // namespace corvane::platform

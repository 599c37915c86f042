#include "platform/memory_registry.h"

#include <mutex>
#include <shared_mutex>

#include "platform/registry_tree.h"

namespace corvane::platform {

namespace {

class MemoryStore final : public regtree::Store {
 public:
  Error View(const std::function<Error(const regtree::Tree&)>& fn) override {
    std::shared_lock lock(mu_);
    return fn(tree_);
  }

  Error Update(const std::function<Error(regtree::Tree&)>& fn) override {
    std::unique_lock lock(mu_);
    // Work on a copy so that a failed change leaves nothing behind, as the file store does.
    regtree::Tree copy = tree_;
    Error e = fn(copy);
    if (!e) tree_ = std::move(copy);
    return e;
  }

 private:
  std::shared_mutex mu_;
  regtree::Tree tree_;
};

}  // namespace

std::unique_ptr<Registry> NewMemoryRegistry(std::string currentUserSid) {
  return regtree::NewTreeRegistry(std::make_shared<MemoryStore>(), std::move(currentUserSid));
}

}  // namespace corvane::platform

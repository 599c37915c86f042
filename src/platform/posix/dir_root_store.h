// The POSIX stand-in for the machine ROOT store: a directory holding one PEM file per certificate,
// named by its SHA-1 thumbprint. Add re-encodes the file's first certificate (so nothing else the
// file holds, such as a key, enters the store) and replaces it atomically; List prints what
// certutil prints for each certificate that matters here, its hash line included.
#pragma once

#include <filesystem>

#include "platform/root_store.h"

namespace corvane::platform {

struct DirRootStoreOptions {
  std::filesystem::path Dir = "/var/lib/corvane/rootstore";
};

class DirRootStore final : public RootStore {
 public:
  explicit DirRootStore(DirRootStoreOptions options = {});
  Error Add(const std::filesystem::path& certFile) override;
  Result<std::string> List() override;
  Error Remove(std::string_view thumbprint) override;

 private:
  DirRootStoreOptions options_;
};

}  // namespace corvane::platform

// The machine's ROOT certificate store, as far as the system uses it: add a certificate file, list
// the store in certutil's text form (each certificate with a "Cert Hash(sha1): " line), which is
// what the trust check reads, and delete a certificate by its thumbprint (removal). Windows: the
// real store through certutil; POSIX: a directory standing for it, so that the whole trust flow
// runs there too.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/process.h"

namespace corvane::platform {

class RootStore {
 public:
  virtual ~RootStore() = default;
  // Adds (or replaces) the certificate of a PEM or DER file.
  virtual Error Add(const std::filesystem::path& certFile) = 0;
  // The store's listing as text.
  virtual Result<std::string> List() = 0;
  // Deletes the certificate with this SHA-1 thumbprint (hexadecimal, either case); an error when
  // the store has none. Stores that cannot delete say so.
  virtual Error Remove(std::string_view thumbprint);
};

struct CertutilRootStoreOptions {
  // The program run as certutil; tests name a stand-in by its full path.
  std::string certutilPath = "certutil";
};

// "certutil -addstore -f ROOT <file>", "certutil -store ROOT" (output captured) and
// "certutil -delstore ROOT <thumbprint>", hidden window,
// through the given runner; a non-zero exit code is an error. Portable code, the product's store
// on Windows.
class CertutilRootStore final : public RootStore {
 public:
  explicit CertutilRootStore(ProcessRunner& runner, CertutilRootStoreOptions options = {});
  Error Add(const std::filesystem::path& certFile) override;
  Result<std::string> List() override;
  Error Remove(std::string_view thumbprint) override;

 private:
  ProcessRunner& runner_;
  CertutilRootStoreOptions options_;
};

// The machine's store: certutil on Windows, the directory store in its default folder elsewhere.
// Lives for the whole process.
RootStore& SystemRootStore();

}  // namespace corvane::platform

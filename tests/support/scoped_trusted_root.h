// Windows only: makes a test certificate a trusted root of this machine for as long as the object
// lives, so that code using the system's chain engine trusts a test CA (SSL_CERT_FILE works with
// OpenSSL on Linux only). Uses the local machine's ROOT store: unlike the user's, adding to it
// never asks for confirmation in a dialog. Needs rights to that store (any Wine prefix has them).
#pragma once

#ifdef _WIN32

#include <string>

namespace corvane::testsupport {

class ScopedTrustedRoot {
 public:
  explicit ScopedTrustedRoot(const std::string& certPem);
  ~ScopedTrustedRoot();
  ScopedTrustedRoot(const ScopedTrustedRoot&) = delete;
  ScopedTrustedRoot& operator=(const ScopedTrustedRoot&) = delete;

  // Empty when the certificate was added; otherwise what failed.
  const std::string& error() const { return error_; }
  // Whether the system's chain engine now trusts the certificate as a root. Wine 8 answers no:
  // its engine takes its roots from a per-process copy of the host's CA bundle and built-in
  // roots, and never sees what is added to a ROOT store (CurrentUser or LocalMachine), though
  // the addition reports success.
  bool TrustedByChainEngine() const;

 private:
  const void* added_ = nullptr;  // the store's context of the added certificate
  std::string error_;
};

}  // namespace corvane::testsupport

#endif

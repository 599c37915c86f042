// A support key pair for tests of administrator recovery: the public half as the installation
// stores it, and response codes signed with the private half as the support's tool makes them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace corvane::testsupport {

struct RecoveryKey {
  std::shared_ptr<EVP_PKEY> key;
  std::string publicHex;  // 64 hex characters
};

RecoveryKey NewRecoveryKey();

// The base32 Ed25519 signature of exactly these bytes.
std::string SignRecoveryMessage(const RecoveryKey& key, std::string_view message);

}  // namespace corvane::testsupport

// Password verifiers: PBKDF2-HMAC-SHA256 with 200,000 iterations. The administrator's verifier
// lives in the state file (hash and a random 16-byte salt, both hex); the super-user's is an
// installation setting (hash in hex, a 15-character text used directly as the salt).
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/registry.h"
#include "secure/install_settings.h"

namespace corvane::secure {

inline constexpr int kPBKDF2Iterations = 200000;

// keyLen bytes derived from the password's UTF-8 bytes (untrimmed) and the salt bytes.
Result<std::string> DeriveKey(std::string_view password, std::string_view salt, size_t keyLen);

struct PasswordVerifier {
  std::string Hash;  // 64 lowercase hex: the 32-byte key
  std::string Salt;  // 32 lowercase hex: the 16 random salt bytes
};

// Fails only when the random source fails.
Result<PasswordVerifier> HashPassword(std::string_view password);

// True when the password derives the stored hash under the decoded salt. Hex of either case;
// an empty, non-hex or odd-length hash or salt answers false.
bool VerifyPassword(std::string_view password, std::string_view hash, std::string_view salt);

// The same against the installation's super-user verifier, its salt text used as bytes. False for
// every password when no verifier is configured.
bool VerifySuper(const InstallSettings& settings, std::string_view password);
bool VerifySuper(platform::Registry& registry, std::string_view password);

}  // namespace corvane::secure

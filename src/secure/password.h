// Password verifiers: PBKDF2-HMAC-SHA256. The administrator's verifier lives in the state file (a
// hash and a random 16-byte salt in hex); it is written with 600,000 iterations, and its stored
// form says so ("pbkdf2-sha256$600000$<hex>"), so that the plain 64 hex digits earlier versions
// wrote (200,000 iterations) keep verifying. The super-user's is an installation secret in the
// form the provision file gives it (hash in hex, 200,000 iterations, a 15-character text used
// directly as the salt).
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/registry.h"
#include "secure/install_settings.h"

namespace corvane::secure {

inline constexpr int kPBKDF2Iterations = 200000;
inline constexpr int kAdminIterations = 600000;
// The stored form of a verifier written with kAdminIterations; the key's hex follows.
inline constexpr std::string_view kAdminHashPrefix = "pbkdf2-sha256$600000$";

// keyLen bytes derived from the password's UTF-8 bytes (untrimmed) and the salt bytes.
Result<std::string> DeriveKey(std::string_view password, std::string_view salt, size_t keyLen,
                              int iterations = kPBKDF2Iterations);

struct PasswordVerifier {
  std::string Hash;  // kAdminHashPrefix and 64 lowercase hex: the 32-byte key
  std::string Salt;  // 32 lowercase hex: the 16 random salt bytes
};

// Fails only when the random source fails.
Result<PasswordVerifier> HashPassword(std::string_view password);

// True when the password derives the stored hash under the decoded salt, with the iterations its
// form names (plain hex: 200,000). Hex of either case; an empty, non-hex or odd-length hash or
// salt answers false.
bool VerifyPassword(std::string_view password, std::string_view hash, std::string_view salt);

// The same against the installation's super-user verifier, its salt text used as bytes. False for
// every password when no verifier is configured.
bool VerifySuper(const InstallSettings& settings, std::string_view password);
bool VerifySuper(platform::Registry& registry, std::string_view password);

}  // namespace corvane::secure

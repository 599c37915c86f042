// The state file's signature: HMAC-SHA256 under a random 32-byte key kept in the secrets key
// (secure/secrets.h), which only the system account and Administrators can read, so that nobody
// else can forge a state, and a file copied from another machine fails its check. Earlier versions
// derived the key from a built-in prefix and the machine identifier, which every user can read;
// that key is accepted only while no random key exists, once, to carry an installation over.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/registry.h"

namespace corvane::secure {

// HKLM "SOFTWARE\Microsoft\Cryptography" "MachineGuid"; empty when it cannot be read.
std::string MachineGuid(platform::Registry& registry);

// The earlier versions' key: SHA-256(prefix + MachineGuid).
std::string legacySignKey(platform::Registry& registry);

// 64 lowercase hexadecimal characters under the state key (made on first use); an error when the
// key can be neither read nor made.
Result<std::string> Sign(platform::Registry& registry, std::string_view data);

enum class SignCheck {
  Failed,
  Valid,
  // Signed the earlier versions' way, found while no state key existed (this call made it): the
  // caller that may write signs the record again.
  ValidUnderOldKey,
};

// Valid only when `sig` is hexadecimal of either case, decodes to exactly 32 bytes and equals the
// HMAC; the comparison runs over all bytes. A key that cannot be read fails the check.
SignCheck CheckSign(platform::Registry& registry, std::string_view data, std::string_view sig);

// CheckSign's answer as a boolean.
bool VerifySign(platform::Registry& registry, std::string_view data, std::string_view sig);

}  // namespace corvane::secure

// Installation settings: the values an installer writes under HKLM "SOFTWARE\Corvane" (on Windows
// only administrators and the system account can write there; on Linux the stand-in registry
// serves). The system has no configuration file; these are read where they are needed, through
// the registry handed in, so that tests use the in-memory registry.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry.h"

namespace corvane::secure {

// The key, below HKLM.
inline constexpr std::string_view kInstallSettingsKey = "SOFTWARE\\Corvane";
// Its subkey closed to everyone but the system account and Administrators (secure/secrets.h).
inline constexpr std::string_view kInstallSecretsKey = "SOFTWARE\\Corvane\\Secrets";

// Value names.
inline constexpr std::string_view kSuperHashValue = "SuperHash";
inline constexpr std::string_view kSuperSaltValue = "SuperSalt";
inline constexpr std::string_view kRecoveryPublicKeyValue = "RecoveryPublicKey";
inline constexpr std::string_view kSigningPrefixValue = "SigningPrefix";
inline constexpr std::string_view kConsoleURLValue = "ConsoleURL";
inline constexpr std::string_view kDetectionProfileValue = "DetectionProfile";
inline constexpr std::string_view kModelServerUserValue = "ModelServerUser";

// The state file's signing prefix when the installation sets none. Changing it invalidates every
// existing state file, so it stays as it is for good.
inline constexpr std::string_view kDefaultSigningPrefix = "corvane-state-v1:";
static_assert(kDefaultSigningPrefix.size() == 17);

// Every value as a text; a missing key or value, or one of another type, reads as empty.
struct InstallSettings {
  std::string SuperHash;          // hex, PBKDF2-HMAC-SHA256 of the super-user password
  std::string SuperSalt;          // 15 ASCII characters, used as the salt bytes directly
  std::string RecoveryPublicKey;  // 64 hex: the support's Ed25519 public key
  std::string SigningPrefix;      // 17 ASCII bytes overriding kDefaultSigningPrefix
  std::string ConsoleURL;         // the management console's HTTPS base, ending in "/api/v1"
  std::string DetectionProfile;   // "standard" or "enhanced"
  // The account a machine-wide model server runs as, trusted with every user's prompts: its SID
  // ("S-1-5-21-...-1001", as "whoami /user" shows it; "uid:<n>" on POSIX).
  std::string ModelServerUser;
};

InstallSettings ReadInstallSettings(platform::Registry& registry);

// The signing prefix in force: the installation's override when it is exactly 17 printable ASCII
// bytes, else the default (a malformed override must not make the state unverifiable by chance).
std::string SigningPrefix(const InstallSettings& settings);

}  // namespace corvane::secure

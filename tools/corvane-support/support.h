// The support desk's and the installer's side of the credentials: the recovery key pair, response
// codes for recovery challenges, and the super-user verifier. What these make is exactly what
// secure::VerifyRecovery and secure::VerifySuper accept.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvane::support {

struct RecoveryKeyPair {
  std::string PublicHex;   // 64 lowercase hex: the installation's RecoveryPublicKey
  std::string PrivatePEM;  // PKCS#8 PEM; stays with the support desk
};

Result<RecoveryKeyPair> GenerateRecoveryKey();

// Writes the private key readable by its owner only. An existing file is never replaced: losing
// a support key would orphan every installation that trusts it.
Error WritePrivateKey(const std::filesystem::path& path, std::string_view pem);

// The response code for a challenge: Ed25519 over the recovery message, base32 without padding
// (103 characters).
Result<std::string> SignChallenge(std::string_view privatePEM, std::string_view challenge);

struct SuperVerifier {
  std::string Hash;  // SuperHash: 64 lowercase hex
  std::string Salt;  // SuperSalt: 15 random letters and digits
};

Result<SuperVerifier> MakeSuperVerifier(std::string_view password);

}  // namespace corvane::support

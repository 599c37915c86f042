// Support-assisted recovery of a forgotten administrator password: the service shows a random
// challenge, the maker's support signs it with its Ed25519 private key, and the user types the
// signature back as a base32 response code, which is checked against the installation's public
// key. The support's signing tool (tools/corvane-support) builds the same message.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry.h"
#include "secure/install_settings.h"

namespace corvane::secure {

// Put before the normalised challenge in every signed message, so that a signature made by the
// support key for anything else can never pass as a response code.
inline constexpr std::string_view kRecoveryMessagePrefix = "corvane-recover:";
static_assert(kRecoveryMessagePrefix.size() == 16);

// Full Unicode upper-casing, then only A-Z and 0-9 kept, in order: "ab-12 cd" -> "AB12CD".
std::string normalize(std::string_view text);

// The signed bytes: kRecoveryMessagePrefix + normalize(challenge).
std::string RecoveryMessage(std::string_view challenge);

// True when the response code (any case, any spaces, dashes or padding signs) decodes from base32
// to 64 bytes that are a valid Ed25519 signature of RecoveryMessage(challenge) under the
// installation's RecoveryPublicKey. False when no valid public key is configured.
bool VerifyRecovery(const InstallSettings& settings, std::string_view challenge,
                    std::string_view response);
bool VerifyRecovery(platform::Registry& registry, std::string_view challenge,
                    std::string_view response);

}  // namespace corvane::secure

// The state file's signature: HMAC-SHA256 under a key bound to this machine, so that an edited
// file, or one copied from another machine, fails its check. The key is SHA-256 over the signing
// prefix (an installation setting with a built-in default) and the machine's MachineGuid; it is
// derived anew for every signature and check and never stored.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry.h"

namespace corvane::secure {

// HKLM "SOFTWARE\Microsoft\Cryptography" "MachineGuid"; empty when it cannot be read.
std::string MachineGuid(platform::Registry& registry);

// The 32-byte key: SHA-256(prefix + MachineGuid).
std::string signKey(platform::Registry& registry);

// 64 lowercase hexadecimal characters.
std::string Sign(platform::Registry& registry, std::string_view data);

// True only when `sig` is hexadecimal of either case, decodes to exactly 32 bytes and equals the
// HMAC; the comparison runs over all bytes.
bool VerifySign(platform::Registry& registry, std::string_view data, std::string_view sig);

}  // namespace corvane::secure

// Server certificate checks by the Windows chain engine: the chain is built from the peer's leaf
// and intermediates with the machine's roots (fetched on demand, as browsers get them) and judged
// by the system's SSL policy. Windows only.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <openssl/ssl.h>

#include "common/error.h"

namespace corvane::net::win32 {

// host: a validated DNS name, or an IP literal already checked against the leaf by the caller
// (`nameChecked`), in which case the policy's own name check is skipped.
Error VerifyWithChainEngine(SSL* ssl, std::string_view host, bool nameChecked,
                            const std::optional<std::array<unsigned char, 32>>& excludedRoot);

}  // namespace corvane::net::win32

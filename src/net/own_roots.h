// Which certificates are roots this product made: every generation of the proxy's root carries the
// same self-issued name. No server we talk to may chain to one, whichever generation the machine
// still trusts (a predecessor left behind, one restored from a backup), since each of them was
// made to be trusted for browsers only.
#pragma once

#include <string_view>

#include <openssl/x509.h>

namespace corvane::net {

inline constexpr std::string_view kOwnRootCommonName = "Corvane Root CA";
inline constexpr std::string_view kOwnRootOrganization = "Corvane";

// Subject equal to issuer, with our organisation and common name.
bool IsOwnRoot(X509* cert);

// The same for a certificate in DER form; false when it does not parse.
bool IsOwnRootDer(const unsigned char* der, long length);

}  // namespace corvane::net

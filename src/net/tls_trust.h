// Which certificate authorities our TLS clients (the HTTP client, the proxy's upstream
// connections) trust for their peers. By default the machine's own roots: OpenSSL's default
// locations on Linux, the system's chain engine on Windows (see PeerVerifier). Tests and special
// clients may trust given certificates instead.
#pragma once

#include <string>

namespace corvane::net {

struct TlsTrust {
  // PEM text of the certificates to trust. When set (or when caFile is set), only these are
  // trusted and the system roots are not used.
  std::string caPem{};
  // A PEM file of certificates to trust.
  std::string caFile{};

  bool usesSystemRoots() const { return caPem.empty() && caFile.empty(); }
};

}  // namespace corvane::net

// Which certificate authorities the HTTP client trusts for https:// peers. By default the
// machine's own roots: OpenSSL's default locations on Linux, the ROOT certificate store on
// Windows (imported into OpenSSL's store, since OpenSSL has no loader for it). Tests and special
// clients may trust given certificates instead.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>

#include "common/error.h"

namespace corvane::net {

struct TlsTrust {
  // PEM text of the certificates to trust. When set (or when caFile is set), only these are
  // trusted and the system roots are not loaded.
  std::string caPem{};
  // A PEM file of certificates to trust.
  std::string caFile{};

  bool usesSystemRoots() const { return caPem.empty() && caFile.empty(); }
};

// A client context that verifies the peer against `trust`. Host name checks are set per
// connection by the client.
Result<std::unique_ptr<boost::asio::ssl::context>> MakeClientTlsContext(const TlsTrust& trust);

// Adds the machine's trusted roots to the context's store.
Error LoadSystemRoots(boost::asio::ssl::context& ctx);

}  // namespace corvane::net

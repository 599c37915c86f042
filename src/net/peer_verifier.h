// How a TLS client of ours checks the server it talks to (the proxy's upstream connections and the
// HTTP client): SNI and host-name checks always, the chain against the trusted roots, and never a
// chain anchored at the proxy's own root, which the machine trusts for browsers only. With the
// machine's roots on Windows the chain is built by the system's chain engine after the handshake,
// since it fetches missing roots on demand and a copy of the ROOT store would miss them.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include <openssl/ssl.h>

#include "common/error.h"
#include "net/tls_trust.h"

namespace corvane::net {

struct PeerVerifierOptions {
  TlsTrust trust{};  // the machine's roots by default
  // The proxy's own root (SHA-256 of its DER): a chain through it is refused even when the
  // machine trusts it.
  std::optional<std::array<unsigned char, 32>> excludedRootSha256{};
};

// Copies share one verdict cache. Thread-safe.
class PeerVerifier {
 public:
  explicit PeerVerifier(PeerVerifierOptions options);

  // Client context set-up: the trusted roots and the verification mode. Call once per context;
  // the context keeps what it needs, so it may outlive the verifier.
  Error PrepareContext(SSL_CTX* ctx) const;
  // Before the handshake: SNI and the name the certificate must carry. IP literals (IPv6 with or
  // without brackets) are checked against the certificate's addresses and get no SNI.
  Error PrepareConnection(SSL* ssl, std::string_view host) const;
  // True when the handshake alone proves nothing and VerifyAfterHandshake must run (Windows with
  // the machine's roots).
  bool NeedsPostHandshakeCheck() const;
  // After the handshake, before any request byte is sent. May block (the Windows chain engine may
  // fetch roots over the network): run it off network threads. Verdicts are cached per host and
  // leaf SHA-256. Where the handshake verified the chain it only confirms that result.
  Error VerifyAfterHandshake(SSL* ssl, std::string_view host) const;
  // Why a failed handshake failed when the certificate was refused (the error a caller should
  // report instead of the TLS alert), or no error when it failed for another reason.
  Error HandshakeFailure(SSL* ssl) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace corvane::net

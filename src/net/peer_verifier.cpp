#include "net/peer_verifier.h"

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

#include "net/cert_errors.h"
#include "net/own_roots.h"

#ifdef _WIN32
#include "net/windows_chain.h"
#endif

namespace corvane::net {
namespace {

using Sha256 = std::array<unsigned char, 32>;
using Clock = std::chrono::steady_clock;

#ifdef _WIN32
// A good verdict of the chain engine holds until the chain could have changed meaningfully (a
// root removed, a certificate revoked); a bad one briefly, so a failing upstream does not rebuild
// its chain on every connection, yet a fixed one recovers soon.
constexpr auto kGoodVerdictLife = std::chrono::hours(1);
constexpr auto kBadVerdictLife = std::chrono::minutes(1);
constexpr size_t kMaxVerdicts = 4096;
#endif

Sha256 sha256(X509* cert) {
  Sha256 md{};
  unsigned int len = 0;
  X509_digest(cert, EVP_sha256(), md.data(), &len);
  return md;
}

// The host as the checks take it: no brackets around IPv6, no trailing dot.
std::string_view bareHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

bool isIpLiteral(std::string_view host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(host), ec);
  return !ec;
}

// Where OpenSSL found the fault, in our wording.
Error openSslRefusal(long code) {
  switch (code) {
    case X509_V_ERR_APPLICATION_VERIFICATION:
      return certerr::Refused(certerr::kOwnRoot);
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return certerr::Refused(certerr::kUntrusted);
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return certerr::Refused(certerr::kNameMismatch);
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return certerr::Refused(certerr::kExpired);
    case X509_V_ERR_INVALID_PURPOSE:
      return certerr::Refused(certerr::kWrongUsage);
    case X509_V_ERR_CERT_REVOKED:
      return certerr::Refused(certerr::kRevoked);
    default:
      return certerr::Refused(X509_verify_cert_error_string(code));
  }
}

// The excluded root's digest lives in the context itself, so the context may outlive the
// verifier that prepared it.
void freeExcluded(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<Sha256*>(ptr);
}

int excludedIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeExcluded);
  return index;
}

// OpenSSL's whole-chain check, then: no certificate of the verified chain may be our own root,
// the current one (by digest) or any generation of it (by name).
int verifyExcludingOwnRoot(X509_STORE_CTX* store, void* arg) {
  const int ok = X509_verify_cert(store);
  if (ok <= 0) return ok;
  const auto* excluded = static_cast<const Sha256*>(arg);
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store);
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    X509* cert = sk_X509_value(chain, i);
    if ((excluded != nullptr && sha256(cert) == *excluded) || IsOwnRoot(cert)) {
      X509_STORE_CTX_set_error_depth(store, i);
      X509_STORE_CTX_set_current_cert(store, cert);
      X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
      return 0;
    }
  }
  return 1;
}

Error addPemCertificates(SSL_CTX* ctx, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return errText("güvenilen sertifikalar okunamadı: bellek yetersiz");
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();  // the read past the last certificate leaves "no start line"
  if (added == 0) return errText("güvenilen sertifikalar okunamadı: sertifika bulunamadı");
  return {};
}

}  // namespace

struct PeerVerifier::State {
  PeerVerifierOptions options;
  bool chainEngine = false;

  struct Verdict {
    Error error;
    Clock::time_point until;
  };
  std::mutex mu;
  std::unordered_map<std::string, Verdict> verdicts;
};

PeerVerifier::PeerVerifier(PeerVerifierOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
#ifdef _WIN32
  state_->chainEngine = state_->options.trust.usesSystemRoots();
#endif
}

bool PeerVerifier::NeedsPostHandshakeCheck() const {
  return state_->chainEngine;
}

Error PeerVerifier::PrepareContext(SSL_CTX* ctx) const {
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (state_->chainEngine) {
    // The chain engine judges after the handshake. OpenSSL's own check, against an empty store,
    // still records a failure, so a caller that skips the engine cannot mistake it for success.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    return {};
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  const TlsTrust& trust = state_->options.trust;
  if (trust.usesSystemRoots()) {
    // Honours SSL_CERT_FILE and SSL_CERT_DIR, which is how tests trust a test root.
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
      ERR_clear_error();
      return errText("sistem kök sertifikaları yüklenemedi");
    }
  }
  if (!trust.caPem.empty()) {
    if (Error e = addPemCertificates(ctx, trust.caPem)) return e;
  }
  if (!trust.caFile.empty() &&
      SSL_CTX_load_verify_locations(ctx, trust.caFile.c_str(), nullptr) != 1) {
    ERR_clear_error();
    return errText("güvenilen sertifika dosyası okunamadı: " + trust.caFile);
  }
  Sha256* copy = nullptr;
  if (const auto& excluded = state_->options.excludedRootSha256) copy = new Sha256(*excluded);
  delete static_cast<Sha256*>(SSL_CTX_get_ex_data(ctx, excludedIndex()));
  SSL_CTX_set_ex_data(ctx, excludedIndex(), copy);
  SSL_CTX_set_cert_verify_callback(ctx, verifyExcludingOwnRoot, copy);
  return {};
}

Error PeerVerifier::PrepareConnection(SSL* ssl, std::string_view hostText) const {
  const std::string host(bareHost(hostText));
  if (host.empty()) return errText("sunucu adı boş");
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (isIpLiteral(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
      ERR_clear_error();
      return errText("geçersiz ip adresi: " + host);
    }
    return {};
  }
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // Both refuse embedded NULs and other names no certificate could carry.
  if (X509_VERIFY_PARAM_set1_host(param, host.data(), host.size()) != 1 ||
      SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
    ERR_clear_error();
    return errText("geçersiz sunucu adı");
  }
  return {};
}

Error PeerVerifier::HandshakeFailure(SSL* ssl) const {
  if (state_->chainEngine) return {};
  const long code = SSL_get_verify_result(ssl);
  if (code == X509_V_OK) return {};
  return openSslRefusal(code);
}

Error PeerVerifier::VerifyAfterHandshake(SSL* ssl, std::string_view hostText) const {
  X509* leaf = SSL_get0_peer_certificate(ssl);
  if (!leaf) return certerr::Refused(certerr::kNoCertificate);
  if (!state_->chainEngine) {
    const long code = SSL_get_verify_result(ssl);
    return code == X509_V_OK ? Error{} : openSslRefusal(code);
  }
#ifdef _WIN32
  const std::string host(bareHost(hostText));
  const Sha256 digest = sha256(leaf);
  std::string key = host;
  key.push_back('\0');
  key.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  const auto now = Clock::now();
  {
    std::lock_guard lock(state_->mu);
    if (auto it = state_->verdicts.find(key); it != state_->verdicts.end()) {
      if (now < it->second.until) return it->second.error;
      state_->verdicts.erase(it);
    }
  }
  // An address is matched against the leaf's IP SANs here, byte for byte; the SSL policy's name
  // check is for DNS names.
  const bool ip = !host.empty() && isIpLiteral(host);
  Error verdict;
  if (host.empty()) {
    verdict = errText("sunucu adı boş");
  } else if (ip && X509_check_ip_asc(leaf, host.c_str(), 0) != 1) {
    verdict = certerr::Refused(certerr::kNameMismatch);
  } else {
    verdict = win32::VerifyWithChainEngine(ssl, host, ip, state_->options.excludedRootSha256);
  }
  std::lock_guard lock(state_->mu);
  if (state_->verdicts.size() >= kMaxVerdicts) state_->verdicts.clear();
  state_->verdicts[key] = {verdict, now + (verdict ? kBadVerdictLife : kGoodVerdictLife)};
  return verdict;
#else
  (void)hostText;
  return errText("zincir motoru yalnızca windows'ta var");
#endif
}

}  // namespace corvane::net

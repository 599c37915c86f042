#include "net/windows_chain.h"

#include <windows.h>
// wincrypt.h comes after windows.h.
#include <wincrypt.h>

#include <memory>
#include <string>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "net/cert_errors.h"
#include "net/own_roots.h"

namespace corvane::net::win32 {
namespace {

// winhttp.h's name for "skip the policy's name check"; its header is not otherwise needed.
constexpr DWORD kIgnoreCommonName = 0x00001000;

struct StoreCloser {
  void operator()(HCERTSTORE s) const { ::CertCloseStore(s, 0); }
};
struct CertFreer {
  void operator()(PCCERT_CONTEXT c) const { ::CertFreeCertificateContext(c); }
};
struct ChainFreer {
  void operator()(PCCERT_CHAIN_CONTEXT c) const { ::CertFreeCertificateChain(c); }
};

bool addDer(HCERTSTORE store, X509* cert, PCCERT_CONTEXT* added) {
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert, &der);
  if (len <= 0) return false;
  const BOOL ok =
      ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der,
                                         static_cast<DWORD>(len), CERT_STORE_ADD_ALWAYS, added);
  OPENSSL_free(der);
  return ok != FALSE;
}

std::array<unsigned char, 32> sha256(const BYTE* der, DWORD len) {
  std::array<unsigned char, 32> md{};
  unsigned int mdLen = 0;
  EVP_Digest(der, len, md.data(), &mdLen, EVP_sha256(), nullptr);
  return md;
}

// The chain's own verdict, read before the policy's: Wine's SSL policy passes a partial chain
// (no root found at all), and nothing is lost by refusing what Windows' policy refuses anyway.
// Revocation is not asked for, and time nesting is a check Windows' SSL policy leaves out.
Error chainRefusal(DWORD status) {
  status &=
      ~static_cast<DWORD>(CERT_TRUST_IS_NOT_TIME_NESTED | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                          CERT_TRUST_IS_OFFLINE_REVOCATION);
  if (status == 0) return {};
  if (status & CERT_TRUST_IS_REVOKED) return certerr::Refused(certerr::kRevoked);
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) return certerr::Refused(certerr::kExpired);
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return certerr::Refused(certerr::kWrongUsage);
  if (status & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT |
                CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_CYCLIC)) {
    return certerr::Refused(certerr::kUntrusted);
  }
  return certerr::Refused(fmt::format("windows zincir durumu 0x{:08x}", status));
}

Error policyRefusal(DWORD code) {
  switch (code) {
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):
    case static_cast<DWORD>(CERT_E_UNTRUSTEDTESTROOT):
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
      return certerr::Refused(certerr::kUntrusted);
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return certerr::Refused(certerr::kNameMismatch);
    case static_cast<DWORD>(CERT_E_EXPIRED):
    case static_cast<DWORD>(CERT_E_VALIDITYPERIODNESTING):
      return certerr::Refused(certerr::kExpired);
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
    case static_cast<DWORD>(CERT_E_PURPOSE):
      return certerr::Refused(certerr::kWrongUsage);
    case static_cast<DWORD>(CRYPT_E_REVOKED):
      return certerr::Refused(certerr::kRevoked);
    default:
      return certerr::Refused(fmt::format("windows zincir denetimi hatası 0x{:08x}", code));
  }
}

}  // namespace

Error VerifyWithChainEngine(SSL* ssl, std::string_view host, bool nameChecked,
                            const std::optional<std::array<unsigned char, 32>>& excludedRoot) {
  X509* leaf = SSL_get0_peer_certificate(ssl);
  if (!leaf) return certerr::Refused(certerr::kNoCertificate);
  // The peer's intermediates go into a store of their own, beside (not into) the machine's.
  std::unique_ptr<void, StoreCloser> extra(
      ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!extra) return certerr::Refused("sertifika deposu açılamadı");
  PCCERT_CONTEXT rawLeaf = nullptr;
  if (!addDer(extra.get(), leaf, &rawLeaf)) return certerr::Refused("sertifika okunamadı");
  std::unique_ptr<const CERT_CONTEXT, CertFreer> leafCtx(rawLeaf);
  if (STACK_OF(X509)* sent = SSL_get_peer_cert_chain(ssl)) {
    for (int i = 0; i < sk_X509_num(sent); ++i) {
      X509* cert = sk_X509_value(sent, i);
      if (X509_cmp(cert, leaf) != 0) addDer(extra.get(), cert, nullptr);
    }
  }

  LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
  PCCERT_CHAIN_CONTEXT rawChain = nullptr;
  if (!::CertGetCertificateChain(HCCE_CURRENT_USER, leafCtx.get(), nullptr, extra.get(), &para, 0,
                                 nullptr, &rawChain)) {
    return certerr::Refused(fmt::format("zincir kurulamadı (hata {})", ::GetLastError()));
  }
  std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer> chain(rawChain);

  if (chain->cChain > 0) {
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    for (DWORD i = 0; i < simple->cElement; ++i) {
      const CERT_CONTEXT* cert = simple->rgpElement[i]->pCertContext;
      if ((excludedRoot && sha256(cert->pbCertEncoded, cert->cbCertEncoded) == *excludedRoot) ||
          IsOwnRootDer(cert->pbCertEncoded, static_cast<long>(cert->cbCertEncoded))) {
        return certerr::Refused(certerr::kOwnRoot);
      }
    }
  }

  if (Error e = chainRefusal(chain->TrustStatus.dwErrorStatus)) return e;

  std::wstring serverName(host.begin(), host.end());  // checked ASCII: a plain widening
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl_para{};
  ssl_para.cbSize = sizeof ssl_para;
  ssl_para.dwAuthType = AUTHTYPE_SERVER;
  ssl_para.fdwChecks = nameChecked ? kIgnoreCommonName : 0;
  ssl_para.pwszServerName = serverName.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl_para;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
    return certerr::Refused(fmt::format("zincir denetlenemedi (hata {})", ::GetLastError()));
  }
  if (status.dwError != 0) return policyRefusal(status.dwError);
  return {};
}

}  // namespace corvane::net::win32

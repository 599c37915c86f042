#ifdef _WIN32

#include "support/scoped_trusted_root.h"

#include <windows.h>
// wincrypt.h comes after windows.h.
#include <wincrypt.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

namespace corvane::testsupport {
namespace {

HCERTSTORE openMachineRoot() {
  return ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                         CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_OPEN_EXISTING_FLAG, L"ROOT");
}

}  // namespace

ScopedTrustedRoot::ScopedTrustedRoot(const std::string& certPem) {
  BIO* bio = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  unsigned char* der = nullptr;
  const int len = cert ? i2d_X509(cert, &der) : 0;
  X509_free(cert);
  if (len <= 0) {
    error_ = "not a PEM certificate";
    return;
  }
  HCERTSTORE store = openMachineRoot();
  if (!store) {
    error_ = "cannot open the machine ROOT store: " + std::to_string(::GetLastError());
    OPENSSL_free(der);
    return;
  }
  PCCERT_CONTEXT added = nullptr;
  if (!::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, static_cast<DWORD>(len),
                                          CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
    error_ = "cannot add to the machine ROOT store: " + std::to_string(::GetLastError());
  }
  added_ = added;
  OPENSSL_free(der);
  ::CertCloseStore(store, 0);
}

bool ScopedTrustedRoot::TrustedByChainEngine() const {
  if (!added_) return false;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  if (!::CertGetCertificateChain(nullptr, static_cast<PCCERT_CONTEXT>(added_), nullptr, nullptr,
                                 &para, 0, nullptr, &chain)) {
    return false;
  }
  const DWORD status = chain->TrustStatus.dwErrorStatus;
  ::CertFreeCertificateChain(chain);
  return (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) == 0;
}

ScopedTrustedRoot::~ScopedTrustedRoot() {
  if (!added_) return;
  // Deleting frees the context it is given.
  ::CertDeleteCertificateFromStore(static_cast<PCCERT_CONTEXT>(added_));
}

}  // namespace corvane::testsupport

#endif

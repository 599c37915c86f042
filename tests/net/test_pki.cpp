#include "test_pki.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace corvane::nettest {
namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test pki: ") + what);
}

Owned<EVP_PKEY> newKey() {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  return key;
}

void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}

Owned<X509> newCert(const std::string& cn, EVP_PKEY* key, long serial) {
  Owned<X509> cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_pubkey(cert.get(), key);
  return cert;
}

std::string pem(X509* cert) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "write cert");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string pem(EVP_PKEY* key) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "write key");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

TestPki MakeTestPki(const std::vector<std::string>& subjectAltNames) {
  Owned<EVP_PKEY> rootKey = newKey();
  Owned<X509> root = newCert("Test Root", rootKey.get(), 1);
  X509_set_issuer_name(root.get(), X509_get_subject_name(root.get()));
  addExt(root.get(), root.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExt(root.get(), root.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExt(root.get(), root.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(root.get(), rootKey.get(), EVP_sha256()) > 0, "sign root");

  Owned<EVP_PKEY> leafKey = newKey();
  Owned<X509> leaf = newCert("Test Server", leafKey.get(), 2);
  X509_set_issuer_name(leaf.get(), X509_get_subject_name(root.get()));
  std::string sans;
  for (const auto& san : subjectAltNames) sans += (sans.empty() ? "" : ",") + san;
  addExt(leaf.get(), root.get(), NID_subject_alt_name, sans);
  addExt(leaf.get(), root.get(), NID_ext_key_usage, "serverAuth");
  addExt(leaf.get(), root.get(), NID_authority_key_identifier, "keyid");
  check(X509_sign(leaf.get(), rootKey.get(), EVP_sha256()) > 0, "sign leaf");

  return {pem(root.get()), pem(leaf.get()), pem(leafKey.get())};
}

std::array<unsigned char, 32> CertSha256(const std::string& certPem) {
  Owned<BIO> bio(BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())));
  Owned<X509> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "read cert");
  std::array<unsigned char, 32> md{};
  unsigned int len = 0;
  check(X509_digest(cert.get(), EVP_sha256(), md.data(), &len) == 1, "digest");
  return md;
}

}  // namespace corvane::nettest

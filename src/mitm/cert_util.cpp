#include "mitm/cert_util.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "mitm/ossl.h"

namespace corvane::mitm::certs {
namespace {

Error failure(const char* what) {
  return errText(std::string(what) + ": " + LastError("openssl hatası"));
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

std::string LastError(const char* fallback) {
  const unsigned long code = ERR_peek_last_error();
  std::string text = fallback;
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text = buf;
  }
  ERR_clear_error();
  return text;
}

Result<EVP_PKEY*> NewP256Key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) return fail(failure("anahtar üretilemedi"));
  return key;
}

Error SetRandomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return failure("seri numarası üretilemedi");
  bytes[0] &= 0x7f;  // positive in DER without a leading zero byte
  bytes[0] |= 0x40;  // never zero, and always 16 bytes long
  ossl::Owned<BIGNUM> bn(BN_bin2bn(bytes, sizeof bytes, nullptr));
  if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert))) {
    return failure("seri numarası yazılamadı");
  }
  return {};
}

Error SetValidity(X509* cert, TimePoint notBefore, TimePoint notAfter) {
  // ASN1_TIME_set picks UTCTime up to 2049 and GeneralizedTime after, as certificates require.
  if (!ASN1_TIME_set(X509_getm_notBefore(cert), std::chrono::system_clock::to_time_t(notBefore)) ||
      !ASN1_TIME_set(X509_getm_notAfter(cert), std::chrono::system_clock::to_time_t(notAfter))) {
    return failure("geçerlilik süresi yazılamadı");
  }
  return {};
}

Error AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ossl::Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) return failure("uzantı eklenemedi");
  return {};
}

Error AddExtension(X509* cert, int nid, bool critical, void* value) {
  if (X509_add1_ext_i2d(cert, nid, value, critical ? 1 : 0, X509V3_ADD_DEFAULT) != 1) {
    return failure("uzantı eklenemedi");
  }
  return {};
}

Result<std::string> CertToPem(X509* cert) {
  ossl::Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
    return fail(failure("sertifika yazılamadı"));
  }
  return bioText(bio.get());
}

Result<std::string> KeyToPem(EVP_PKEY* key) {
  ossl::Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return fail(failure("anahtar yazılamadı"));
  }
  return bioText(bio.get());
}

std::array<unsigned char, 32> Sha256(X509* cert) {
  std::array<unsigned char, 32> md{};
  unsigned int len = 0;
  X509_digest(cert, EVP_sha256(), md.data(), &len);
  return md;
}

TimePoint ToTimePoint(const ASN1_TIME* t) {
  int days = 0;
  int seconds = 0;
  ossl::Owned<ASN1_TIME> epoch(ASN1_TIME_set(nullptr, 0));
  if (!epoch || !ASN1_TIME_diff(&days, &seconds, epoch.get(), t)) return TimePoint{};
  return TimePoint{} + std::chrono::days(days) + std::chrono::seconds(seconds);
}

}  // namespace corvane::mitm::certs

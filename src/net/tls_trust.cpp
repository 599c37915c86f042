#include "net/tls_trust.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#ifdef _WIN32
#include <windows.h>
// wincrypt.h comes after windows.h.
#include <wincrypt.h>
#endif

namespace corvane::net {
namespace ssl = boost::asio::ssl;

#ifdef _WIN32
Error LoadSystemRoots(ssl::context& ctx) {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return errText("sistem kök sertifika deposu açılamadı");
  X509_STORE* target = SSL_CTX_get_cert_store(ctx.native_handle());
  int added = 0;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (!x) continue;  // a certificate OpenSSL cannot read is no reason to trust nothing
    if (X509_STORE_add_cert(target, x) == 1) ++added;
    X509_free(x);
  }
  CertCloseStore(store, 0);
  ERR_clear_error();  // duplicates leave "already in hash table" on the error queue
  if (added == 0) return errText("sistem kök sertifika deposu boş");
  return {};
}
#else
Error LoadSystemRoots(ssl::context& ctx) {
  boost::system::error_code ec;
  ctx.set_default_verify_paths(ec);
  if (ec) return errText("sistem kök sertifikaları yüklenemedi: " + ec.message());
  return {};
}
#endif

Result<std::unique_ptr<ssl::context>> MakeClientTlsContext(const TlsTrust& trust) {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  ctx->set_verify_mode(ssl::verify_peer);
  boost::system::error_code ec;
  if (trust.usesSystemRoots()) {
    if (Error err = LoadSystemRoots(*ctx)) return fail(err);
    return ctx;
  }
  if (!trust.caPem.empty()) {
    ctx->add_certificate_authority(boost::asio::buffer(trust.caPem), ec);
    if (ec) return fail(errText("güvenilen sertifikalar okunamadı: " + ec.message()));
  }
  if (!trust.caFile.empty()) {
    ctx->load_verify_file(trust.caFile, ec);
    if (ec) {
      return fail(
          errText("güvenilen sertifika dosyası okunamadı: " + trust.caFile + ": " + ec.message()));
    }
  }
  return ctx;
}

}  // namespace corvane::net

#include "mitm/root_ca.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "mitm/cert_util.h"
#include "mitm/ossl.h"
#include "mitm/root_files.h"
#include "net/own_roots.h"

namespace corvane::mitm {
namespace fs = std::filesystem;
using platform::FileRights;
using std::chrono::system_clock;

namespace {

// An encrypted key would make OpenSSL's default callback ask on the terminal and block the
// service; there is no passphrase, so refuse.
int noPassphrase(char*, int, int, void*) {
  return -1;
}

struct Loaded {
  ossl::Owned<X509> cert;
  ossl::Owned<EVP_PKEY> key;
};

Result<Loaded> parseRoot(const std::string& text, const fs::path& file) {
  auto damaged = [&](const char* why) {
    return fail(errText(fmt::format("kök sertifika dosyası bozuk: {}: {}", file.string(), why)));
  };
  ossl::Owned<BIO> keyBio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  ossl::Owned<BIO> certBio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!keyBio || !certBio) return damaged("bellek yetersiz");
  // Each reader skips the PEM blocks of the other type.
  Loaded root{
      ossl::Owned<X509>(PEM_read_bio_X509(certBio.get(), nullptr, noPassphrase, nullptr)),
      ossl::Owned<EVP_PKEY>(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, noPassphrase, nullptr))};
  ERR_clear_error();
  if (!root.key) return damaged("özel anahtar okunamadı");
  if (!root.cert) return damaged("sertifika okunamadı");
  if (X509_check_private_key(root.cert.get(), root.key.get()) != 1) {
    ERR_clear_error();
    return damaged("anahtar sertifikaya ait değil");
  }
  if (X509_check_ca(root.cert.get()) != 1 ||
      (X509_get_key_usage(root.cert.get()) & KU_KEY_CERT_SIGN) == 0) {
    return damaged("sertifika bir kök sertifika değil");
  }
  return root;
}

Result<Loaded> createRoot(system_clock::time_point now) {
  auto key = certs::NewP256Key();
  if (!key) return fail(key.error());
  Loaded root{ossl::Owned<X509>(X509_new()), ossl::Owned<EVP_PKEY>(*key)};
  X509* cert = root.cert.get();
  if (!cert) return fail(errText("kök sertifika oluşturulamadı: bellek yetersiz"));
  X509_set_version(cert, X509_VERSION_3);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(
      name, "O", MBSTRING_ASC,
      reinterpret_cast<const unsigned char*>(net::kOwnRootOrganization.data()), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(net::kOwnRootCommonName.data()),
                             -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, root.key.get());
  // Backdated a day so that a machine whose clock runs a little behind accepts it at once.
  Error e = certs::SetRandomSerial(cert);
  if (!e) e = certs::SetValidity(cert, now - std::chrono::days(1), now + kRootLifetime);
  if (!e) e = certs::AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  if (!e) e = certs::AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  if (!e) e = certs::AddExtension(cert, cert, NID_subject_key_identifier, "hash");
  if (!e && X509_sign(cert, root.key.get(), EVP_sha256()) <= 0) {
    e = errText("imzalanamadı: " + certs::LastError("openssl hatası"));
  }
  if (e) return fail(wrapErr("kök sertifika oluşturulamadı", e));
  return root;
}

#ifndef _WIN32
// A key file copied in by hand (or left by an old version) with looser rights is narrowed, since
// whoever reads the key can intercept this machine's traffic.
void narrowKeyFileMode(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(file.c_str(), 0600);
}
#endif

}  // namespace

fs::path RootCertPath(const fs::path& dir) {
  return dir / kRootCertFile;
}

RootCA::RootCA(X509* cert, EVP_PKEY* key, std::string certPem, bool renewed)
    : cert_(cert),
      key_(key),
      certPem_(std::move(certPem)),
      sha256_(certs::Sha256(cert)),
      notAfter_(certs::ToTimePoint(X509_get0_notAfter(cert))),
      renewed_(renewed) {
  // Fills OpenSSL's cached extension data now, while no other thread can see the certificate.
  X509_check_ca(cert_);
}

RootCA::~RootCA() {
  X509_free(cert_);
  EVP_PKEY_free(key_);
}

Result<std::shared_ptr<const RootCA>> RootCA::LoadOrCreate(const fs::path& dir,
                                                           system_clock::time_point now,
                                                           platform::FileSteps& steps) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    return fail(errText(
        fmt::format("kök sertifika dizini oluşturulamadı: {}: {}", dir.string(), ec.message())));
  }
  const fs::path keyFile = dir / kRootKeyAndCertFile;
  for (std::string_view name : {kRootKeyAndCertFile, kRootCertFile, kRootCerFile}) {
    platform::RemoveStaleTemporaries(dir / name);
  }
  Loaded root;
  bool renewed = false;
  // A second pass only when another process (the service and the self-test command) created the
  // root between our look and our write: then its root is the one on disk, and ours is dropped.
  for (int pass = 0; pass < 2 && !root.cert; ++pass) {
    auto text = files::ReadIfExists(keyFile);
    if (!text) return fail(text.error());
    if (*text) {
      auto parsed = parseRoot(**text, keyFile);
      if (!parsed) return fail(parsed.error());
      root = std::move(*parsed);
#ifndef _WIN32
      narrowKeyFileMode(keyFile);
#endif
      if (certs::ToTimePoint(X509_get0_notAfter(root.cert.get())) - now >= kRootRenewBefore) {
        break;
      }
    }
    auto created = createRoot(now);
    if (!created) return fail(created.error());
    auto keyPem = certs::KeyToPem(created->key.get());
    auto certPem = certs::CertToPem(created->cert.get());
    if (!keyPem) return fail(keyPem.error());
    if (!certPem) return fail(certPem.error());
    // The key file comes first: it is the root, and the certificate files are repaired from it
    // on the next load when a crash cuts in between.
    const std::string bytes = *keyPem + *certPem;
    Error e = *text ? platform::ReplaceFile(keyFile, bytes, FileRights::kOwnerOnly, steps)
                    : platform::CreateNewFile(keyFile, bytes, FileRights::kOwnerOnly, steps);
    if (e.Is(platform::ErrFileExists())) {
      root = {};
      continue;
    }
    if (e) return fail(e);
    root = std::move(*created);
    renewed = true;
  }
  if (!root.cert) return fail(errText("kök sertifika oluşturulamadı: " + keyFile.string()));

  auto pem = certs::CertToPem(root.cert.get());
  if (!pem) return fail(pem.error());
  std::shared_ptr<const RootCA> ca(
      new RootCA(root.cert.release(), root.key.release(), std::move(*pem), renewed));
  for (std::string_view name : {kRootCertFile, kRootCerFile}) {
    const fs::path file = dir / name;
    auto current = files::ReadIfExists(file);
    if (current && *current && **current == ca->certPem_) continue;
    if (Error e = platform::ReplaceFile(file, ca->certPem_, FileRights::kReadable, steps)) {
      return fail(e);
    }
  }
  return ca;
}

Error LoadOrCreateRoot(const fs::path& dir) {
  auto root = RootCA::LoadOrCreate(dir);
  if (!root) return root.error();
  return {};
}

}  // namespace corvane::mitm

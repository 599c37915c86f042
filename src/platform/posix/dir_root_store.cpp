// The directory standing for the machine ROOT store on POSIX systems.
#include "platform/posix/dir_root_store.h"

#include "platform/atomic_file.h"
#include "platform/posix/stand_in_dir.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace corvane::platform {
namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

Result<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(errText(fmt::format("dosya açılamadı: {}", path.string())));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(errText(fmt::format("dosya okunamadı: {}", path.string())));
  return data;
}

// The first certificate of PEM text (other blocks skipped), or of DER bytes.
X509Ptr parseCertificate(const std::string& data) {
  BioPtr bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  if (!bio) return nullptr;
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (cert) return cert;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  cert.reset(d2i_X509(nullptr, &p, static_cast<long>(data.size())));
  return cert;
}

std::string sha1Hex(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (X509_digest(cert, EVP_sha1(), md, &len) != 1) return {};
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

std::string nameText(const X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253);
  return bioText(bio.get());
}

std::string timeText(const ASN1_TIME* t) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  ASN1_TIME_print(bio.get(), t);
  return bioText(bio.get());
}

std::string serialText(X509* cert) {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
  std::string hex;
  for (int i = 0; i < serial->length; ++i) hex += fmt::format("{:02x}", serial->data[i]);
  return hex;
}

std::string pemText(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  return bioText(bio.get());
}

}  // namespace

DirRootStore::DirRootStore(DirRootStoreOptions options) : options_(std::move(options)) {}

Error DirRootStore::Add(const std::filesystem::path& certFile) {
  auto data = readFile(certFile);
  if (!data) return data.error();
  X509Ptr cert = parseCertificate(*data);
  if (!cert) return errText(fmt::format("sertifika çözümlenemedi: {}", certFile.string()));
  const std::string thumb = sha1Hex(cert.get());
  const std::string pem = pemText(cert.get());
  if (thumb.empty() || pem.empty()) return errText("sertifika kodlanamadı");

  std::error_code ec;
  std::filesystem::create_directories(options_.Dir, ec);
  if (ec) return errText(fmt::format("sertifika deposu oluşturulamadı: {}", ec.message()));
  // Crash-safe like every file of ours: a listing never sees half a certificate.
  if (Error e = ReplaceFile(options_.Dir / (thumb + ".pem"), pem, FileRights::kReadable)) {
    return wrapErr("sertifika depoya eklenemedi", e);
  }
  return {};
}

Result<std::string> DirRootStore::List() {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  if (std::filesystem::exists(options_.Dir, ec)) {
    for (const auto& entry : std::filesystem::directory_iterator(options_.Dir, ec)) {
      if (entry.path().extension() == ".pem" &&
          !entry.path().filename().string().starts_with(".")) {
        files.push_back(entry.path());
      }
    }
    if (ec) return fail(errText(fmt::format("sertifika deposu okunamadı: {}", ec.message())));
    std::sort(files.begin(), files.end());
  }
  std::string out = "ROOT \"Trusted Root Certification Authorities\"\n";
  int index = 0;
  for (const auto& file : files) {
    auto data = readFile(file);
    if (!data) continue;
    X509Ptr cert = parseCertificate(*data);
    if (!cert) continue;
    out += fmt::format("================ Certificate {} ================\n", index++);
    out += fmt::format("Serial Number: {}\n", serialText(cert.get()));
    out += fmt::format("Issuer: {}\n", nameText(X509_get_issuer_name(cert.get())));
    out += fmt::format(" NotBefore: {}\n", timeText(X509_get0_notBefore(cert.get())));
    out += fmt::format(" NotAfter: {}\n", timeText(X509_get0_notAfter(cert.get())));
    out += fmt::format("Subject: {}\n", nameText(X509_get_subject_name(cert.get())));
    out += fmt::format("Cert Hash(sha1): {}\n\n", sha1Hex(cert.get()));
  }
  out += "CertUtil: -store command completed successfully.\n";
  return out;
}

Error DirRootStore::Remove(std::string_view thumbprint) {
  // Files are named by the lower-case thumbprint; anything but hexadecimal digits would name
  // some other file.
  std::string name;
  for (char c : thumbprint) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return errText(fmt::format("geçersiz parmak izi: {}", thumbprint));
    }
    name += c;
  }
  if (name.size() != 40) return errText(fmt::format("geçersiz parmak izi: {}", thumbprint));
  std::error_code ec;
  if (!std::filesystem::remove(options_.Dir / (name + ".pem"), ec)) {
    if (ec) return errText(fmt::format("sertifika depodan silinemedi: {}", ec.message()));
    return errText(fmt::format("sertifika depoda yok: {}", thumbprint));
  }
  return {};
}

RootStore& SystemRootStore() {
  static DirRootStore store({.Dir = StandInDir() / "rootstore"});
  return store;
}

}  // namespace corvane::platform

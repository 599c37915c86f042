#include "support.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it builds on.
#include <sddl.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "common/codec.h"
#include "secure/password.h"
#include "secure/random.h"
#include "secure/recovery.h"

namespace corvane::support {

namespace {

struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PKeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MDCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BIOFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;

std::string u8(const std::filesystem::path& p) {
  auto s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

Result<RecoveryKeyPair> GenerateRecoveryKey() {
  std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    return fail(errText("anahtar üretilemedi"));
  }
  PKey key(raw);
  unsigned char pub[32];
  size_t pubLen = sizeof pub;
  if (EVP_PKEY_get_raw_public_key(key.get(), pub, &pubLen) != 1 || pubLen != 32) {
    return fail(errText("açık anahtar okunamadı"));
  }
  std::unique_ptr<BIO, BIOFree> bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return fail(errText("özel anahtar yazılamadı"));
  }
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return RecoveryKeyPair{
      codec::HexEncode(std::string_view(reinterpret_cast<const char*>(pub), pubLen)),
      std::string(data, static_cast<size_t>(len))};
}

Error WritePrivateKey(const std::filesystem::path& path, std::string_view pem) {
#ifdef _WIN32
  // Protected DACL with full access for the file's owner only.
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1,
                                                              &sd, nullptr)) {
    return errText("güvenlik tanımı oluşturulamadı");
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  const DWORD openErr = ::GetLastError();
  ::LocalFree(sd);
  if (h == INVALID_HANDLE_VALUE) {
    return errText(fmt::format("{} yazılamadı: {}", u8(path),
                               std::system_category().message(static_cast<int>(openErr))));
  }
  DWORD written = 0;
  const BOOL ok = ::WriteFile(h, pem.data(), static_cast<DWORD>(pem.size()), &written, nullptr);
  const DWORD writeErr = ::GetLastError();
  ::CloseHandle(h);
  if (!ok || written != pem.size()) {
    return errText(fmt::format("{} yazılamadı: {}", u8(path),
                               std::system_category().message(static_cast<int>(writeErr))));
  }
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return errText(
        fmt::format("{} yazılamadı: {}", u8(path), std::generic_category().message(errno)));
  }
  while (!pem.empty()) {
    const ssize_t n = ::write(fd, pem.data(), pem.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return errText(
          fmt::format("{} yazılamadı: {}", u8(path), std::generic_category().message(err)));
    }
    pem.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) {
    return errText(
        fmt::format("{} yazılamadı: {}", u8(path), std::generic_category().message(errno)));
  }
#endif
  return {};
}

Result<std::string> SignChallenge(std::string_view privatePEM, std::string_view challenge) {
  if (secure::normalize(challenge).empty()) return fail(errText("kod boş"));
  std::unique_ptr<BIO, BIOFree> bio(
      BIO_new_mem_buf(privatePEM.data(), static_cast<int>(privatePEM.size())));
  PKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    return fail(errText("özel anahtar bir Ed25519 PEM anahtarı değil"));
  }
  std::unique_ptr<EVP_MD_CTX, MDCtxFree> ctx(EVP_MD_CTX_new());
  const std::string message = secure::RecoveryMessage(challenge);
  unsigned char sig[64];
  size_t len = sizeof sig;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    return fail(errText("imzalanamadı"));
  }
  return codec::Base32Encode(std::string_view(reinterpret_cast<const char*>(sig), len));
}

Result<SuperVerifier> MakeSuperVerifier(std::string_view password) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string salt;
  while (salt.size() < 15) {
    auto bytes = secure::RandomBytes(32);
    if (!bytes) return fail(bytes.error());
    for (unsigned char b : *bytes) {
      // Rejection keeps every letter equally likely (248 = 4 * 62).
      if (b < 248 && salt.size() < 15) salt.push_back(kAlphabet[b % kAlphabet.size()]);
    }
  }
  auto key = secure::DeriveKey(password, salt, 32);
  if (!key) return fail(key.error());
  return SuperVerifier{codec::HexEncode(*key), salt};
}

}  // namespace corvane::support

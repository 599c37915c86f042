#include "secure/password.h"

#include <openssl/evp.h>

#include "common/codec.h"
#include "secure/random.h"

namespace corvane::secure {

namespace {

// Compares the derivation with the expected key over its whole length.
bool keyMatches(std::string_view password, std::string_view saltBytes, std::string_view want,
                int iterations = kPBKDF2Iterations) {
  if (want.empty()) return false;
  auto got = DeriveKey(password, saltBytes, want.size(), iterations);
  return got && ConstantTimeEqual(*got, want);
}

}  // namespace

Result<std::string> DeriveKey(std::string_view password, std::string_view salt, size_t keyLen,
                              int iterations) {
  std::string key(keyLen, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(keyLen),
                        reinterpret_cast<unsigned char*>(key.data())) != 1) {
    return fail(errText("anahtar türetilemedi"));
  }
  return key;
}

Result<PasswordVerifier> HashPassword(std::string_view password) {
  auto salt = RandomBytes(16);
  if (!salt) return fail(salt.error());
  auto key = DeriveKey(password, *salt, 32, kAdminIterations);
  if (!key) return fail(key.error());
  return PasswordVerifier{std::string(kAdminHashPrefix) + codec::HexEncode(*key),
                          codec::HexEncode(*salt)};
}

bool VerifyPassword(std::string_view password, std::string_view hash, std::string_view salt) {
  int iterations = kPBKDF2Iterations;
  if (hash.starts_with(kAdminHashPrefix)) {
    hash.remove_prefix(kAdminHashPrefix.size());
    iterations = kAdminIterations;
  }
  auto saltBytes = codec::HexDecode(salt);
  auto want = codec::HexDecode(hash);
  if (!saltBytes || !want) return false;
  return keyMatches(password, *saltBytes, *want, iterations);
}

bool VerifySuper(const InstallSettings& settings, std::string_view password) {
  if (settings.SuperHash.empty()) return false;
  auto want = codec::HexDecode(settings.SuperHash);
  if (!want) return false;
  return keyMatches(password, settings.SuperSalt, *want);
}

bool VerifySuper(platform::Registry& registry, std::string_view password) {
  return VerifySuper(ReadInstallSettings(registry), password);
}

}  // namespace corvane::secure

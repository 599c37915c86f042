#include "secure/signing.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "common/codec.h"
#include "secure/install_settings.h"
#include "secure/random.h"
#include "secure/secrets.h"

namespace corvane::secure {

namespace {

std::string hmacSHA256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace

std::string MachineGuid(platform::Registry& registry) {
  auto key = registry.OpenKey(platform::RegRoot::HKLM, "SOFTWARE\\Microsoft\\Cryptography",
                              platform::RegAccess::Read);
  if (!key) return {};
  auto guid = (*key)->GetString("MachineGuid");
  return guid ? *guid : std::string();
}

std::string legacySignKey(platform::Registry& registry) {
  const std::string material = SigningPrefix(ReadInstallSettings(registry)) + MachineGuid(registry);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(material.data()), material.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

Result<std::string> Sign(platform::Registry& registry, std::string_view data) {
  auto key = LoadOrCreateStateKey(registry);
  if (!key) return fail(wrapErr("durum anahtarı okunamadı", key.error()));
  return codec::HexEncode(hmacSHA256(key->bytes, data));
}

SignCheck CheckSign(platform::Registry& registry, std::string_view data, std::string_view sig) {
  auto given = codec::HexDecode(sig);
  if (!given || given->size() != SHA256_DIGEST_LENGTH) return SignCheck::Failed;
  auto key = LoadOrCreateStateKey(registry);
  if (!key) return SignCheck::Failed;
  if (ConstantTimeEqual(*given, hmacSHA256(key->bytes, data))) return SignCheck::Valid;
  if (key->madeNow && ConstantTimeEqual(*given, hmacSHA256(legacySignKey(registry), data))) {
    return SignCheck::ValidUnderOldKey;
  }
  return SignCheck::Failed;
}

bool VerifySign(platform::Registry& registry, std::string_view data, std::string_view sig) {
  return CheckSign(registry, data, sig) != SignCheck::Failed;
}

}  // namespace corvane::secure

#include "secure/signing.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "common/codec.h"
#include "secure/install_settings.h"
#include "secure/random.h"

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

std::string signKey(platform::Registry& registry) {
  const std::string material = SigningPrefix(ReadInstallSettings(registry)) + MachineGuid(registry);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(material.data()), material.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string Sign(platform::Registry& registry, std::string_view data) {
  return codec::HexEncode(hmacSHA256(signKey(registry), data));
}

bool VerifySign(platform::Registry& registry, std::string_view data, std::string_view sig) {
  auto given = codec::HexDecode(sig);
  if (!given || given->size() != SHA256_DIGEST_LENGTH) return false;
  return ConstantTimeEqual(*given, hmacSHA256(signKey(registry), data));
}

}  // namespace corvane::secure

#include "support/recovery_key.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "common/codec.h"

namespace corvane::testsupport {

RecoveryKey NewRecoveryKey() {
  EVP_PKEY* raw = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
  EXPECT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_keygen(ctx.get(), &raw), 1);
  unsigned char pub[32];
  size_t len = sizeof pub;
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(raw, pub, &len), 1);
  return {std::shared_ptr<EVP_PKEY>(raw, EVP_PKEY_free),
          codec::HexEncode(std::string_view(reinterpret_cast<char*>(pub), len))};
}

std::string SignRecoveryMessage(const RecoveryKey& k, std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k.key.get()), 1);
  unsigned char sig[64];
  size_t len = sizeof sig;
  EXPECT_EQ(EVP_DigestSign(ctx.get(), sig, &len,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()),
            1);
  return codec::Base32Encode(std::string_view(reinterpret_cast<char*>(sig), len));
}

}  // namespace corvane::testsupport

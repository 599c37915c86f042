// Password verifiers: the salt enters as decoded bytes, hex of either case verifies, malformed or
// empty stored values refuse every password, and the super-user salt is used as text bytes.
#include <gtest/gtest.h>

#include <cctype>

#include "common/codec.h"
#include "platform/memory_registry.h"
#include "secure/password.h"

namespace corvane::secure {
namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(HashPassword, FreshSaltEachTimeAndEachVerifies) {
  auto a = HashPassword("Gizli Şifre 1");
  auto b = HashPassword("Gizli Şifre 1");
  ASSERT_TRUE(a && b);
  // The stored form names its iterations; the key follows in lower-case hex.
  ASSERT_TRUE(a->Hash.starts_with(kAdminHashPrefix));
  const std::string key = a->Hash.substr(kAdminHashPrefix.size());
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(a->Salt.size(), 32u);
  EXPECT_EQ(key, codec::HexEncode(*DeriveKey("Gizli Şifre 1", *codec::HexDecode(a->Salt), 32,
                                             kAdminIterations)));
  EXPECT_NE(a->Salt, b->Salt);
  EXPECT_NE(a->Hash, b->Hash);
  EXPECT_TRUE(VerifyPassword("Gizli Şifre 1", a->Hash, a->Salt));
  EXPECT_TRUE(VerifyPassword("Gizli Şifre 1", b->Hash, b->Salt));
  EXPECT_FALSE(VerifyPassword("Gizli Şifre 1", a->Hash, b->Salt));
  // Untrimmed, unnormalised.
  EXPECT_FALSE(VerifyPassword("Gizli Şifre 1 ", a->Hash, a->Salt));
  EXPECT_FALSE(VerifyPassword("gizli şifre 1", a->Hash, a->Salt));
  // Stored in upper case still verifies.
  EXPECT_TRUE(
      VerifyPassword("Gizli Şifre 1", std::string(kAdminHashPrefix) + upper(key), upper(a->Salt)));
}

// Verifiers that earlier versions wrote (plain hex, 200,000 iterations) keep opening the door;
// the new form's key under the old count does not, nor the old key under the new form.
TEST(VerifyPassword, EarlierVerifiersKeepVerifying) {
  const std::string salt = "00112233445566778899aabbccddeeff";
  const std::string saltBytes = *codec::HexDecode(salt);
  const std::string old = codec::HexEncode(*DeriveKey("eski parola", saltBytes, 32));
  const std::string now =
      codec::HexEncode(*DeriveKey("eski parola", saltBytes, 32, kAdminIterations));
  EXPECT_TRUE(VerifyPassword("eski parola", old, salt));
  EXPECT_FALSE(VerifyPassword("yeni parola", old, salt));
  EXPECT_TRUE(VerifyPassword("eski parola", std::string(kAdminHashPrefix) + now, salt));
  EXPECT_FALSE(VerifyPassword("eski parola", now, salt));
  EXPECT_FALSE(VerifyPassword("eski parola", std::string(kAdminHashPrefix) + old, salt));
  EXPECT_FALSE(VerifyPassword("eski parola", std::string(kAdminHashPrefix), salt));
}

TEST(VerifyPassword, SaltIsTheDecodedBytesNotTheText) {
  const std::string saltHex = "00112233445566778899aabbccddeeff";
  const std::string overText = codec::HexEncode(*DeriveKey("pw", saltHex, 32));
  const std::string overBytes = codec::HexEncode(*DeriveKey("pw", *codec::HexDecode(saltHex), 32));
  EXPECT_FALSE(VerifyPassword("pw", overText, saltHex));
  EXPECT_TRUE(VerifyPassword("pw", overBytes, saltHex));
}

TEST(VerifyPassword, MalformedStoredValuesRefuseEverything) {
  auto v = HashPassword("");
  ASSERT_TRUE(v);
  EXPECT_TRUE(VerifyPassword("", v->Hash, v->Salt));
  struct Case {
    std::string password, hash, salt;
  } cases[] = {
      {"", "", v->Salt},                        // empty hash, empty password
      {"x", "", v->Salt},                       // empty hash
      {"", v->Hash + "0", v->Salt},             // odd length
      {"", "zz" + v->Hash.substr(2), v->Salt},  // not hex
      {"", v->Hash, v->Salt + "g"},             // salt not hex
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(VerifyPassword(c.password, c.hash, c.salt)) << c.hash << " " << c.salt;
  }
}

TEST(VerifySuper, SaltTextUsedDirectly) {
  const std::string salt = "K7#pQ2!vX9@mL4$";
  ASSERT_EQ(salt.size(), 15u);
  InstallSettings s;
  s.SuperSalt = salt;
  s.SuperHash = codec::HexEncode(*DeriveKey("süper parola", salt, 32));
  EXPECT_TRUE(VerifySuper(s, "süper parola"));
  EXPECT_FALSE(VerifySuper(s, "süper parola2"));
  s.SuperHash = upper(s.SuperHash);
  EXPECT_TRUE(VerifySuper(s, "süper parola"));

  // Through the installation settings in the registry.
  auto reg = platform::NewMemoryRegistry();
  EXPECT_FALSE(VerifySuper(*reg, "süper parola"));  // nothing configured
  EXPECT_FALSE(VerifySuper(*reg, ""));
  auto key =
      reg->CreateKey(platform::RegRoot::HKLM, kInstallSettingsKey, platform::RegAccess::ReadWrite);
  ASSERT_FALSE((*key)->SetString(kSuperSaltValue, salt));
  ASSERT_FALSE((*key)->SetString(kSuperHashValue, "not hex at all"));
  EXPECT_FALSE(VerifySuper(*reg, "süper parola"));
  ASSERT_FALSE((*key)->SetString(kSuperHashValue, s.SuperHash));
  EXPECT_TRUE(VerifySuper(*reg, "süper parola"));
}

}  // namespace
}  // namespace corvane::secure

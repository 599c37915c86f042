// Recovery codes: an Ed25519 signature of the prefix and the normalised challenge, typed back as
// base32 in any case and with any separators; a code for another challenge or key is refused.
#include <gtest/gtest.h>

#include "common/codec.h"
#include "platform/memory_registry.h"
#include "secure/recovery.h"
#include "support/recovery_key.h"

namespace corvane::secure {
namespace {

using KeyPair = testsupport::RecoveryKey;

KeyPair newKey() {
  return testsupport::NewRecoveryKey();
}

std::string signCode(const KeyPair& k, std::string_view message) {
  return testsupport::SignRecoveryMessage(k, message);
}

TEST(Normalize, UpperCasesAndKeepsOnlyLettersAndDigits) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ab-12 cd", "AB12CD"},   {"a1b2c3d4e5f60718", "A1B2C3D4E5F60718"},
      {"MF==\r\n", "MF"},       {"çğış", "I"},  // ı upper-cases to I; Ç, Ğ, Ş are not A-Z
      {"straße", "STRASSE"},                    // full upper-casing
      {"\xEF\xAC\x81x", "FIX"},                 // the fi ligature
      {"\xff\xfe", ""},         {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize(c.in), c.out) << c.in;
}

TEST(VerifyRecovery, CodeForTheChallengeInAnyForm) {
  const KeyPair k = newKey();
  InstallSettings s;
  s.RecoveryPublicKey = k.publicHex;
  const std::string challenge = "0f1e2d3c4b5a6978";
  const std::string code = signCode(k, std::string(kRecoveryMessagePrefix) + "0F1E2D3C4B5A6978");
  ASSERT_EQ(code.size(), 103u);

  std::string lower, dashed, spaced;
  for (size_t i = 0; i < code.size(); ++i) {
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(code[i]))));
    if (i > 0 && i % 5 == 0) {
      dashed.push_back('-');
      spaced += " \n";
    }
    dashed.push_back(code[i]);
    spaced.push_back(code[i]);
  }
  for (const std::string& typed :
       {code, lower, dashed, spaced, code + "=====", " " + lower + " "}) {
    EXPECT_TRUE(VerifyRecovery(s, challenge, typed)) << typed;
  }
  EXPECT_TRUE(VerifyRecovery(s, "0F1E2D3C4B5A6978", code));
}

TEST(VerifyRecovery, RefusesOtherChallengeKeyOrMalformedCodes) {
  const KeyPair k = newKey(), other = newKey();
  InstallSettings s;
  s.RecoveryPublicKey = k.publicHex;
  const std::string challenge = "0011223344556677";
  const std::string code = signCode(k, RecoveryMessage(challenge));
  ASSERT_TRUE(VerifyRecovery(s, challenge, code));

  EXPECT_FALSE(VerifyRecovery(s, "0011223344556678", code));  // the next challenge
  EXPECT_FALSE(VerifyRecovery(s, challenge, signCode(other, RecoveryMessage(challenge))));
  EXPECT_FALSE(VerifyRecovery(s, challenge, signCode(k, "0011223344556677")));  // no prefix
  EXPECT_FALSE(VerifyRecovery(s, challenge, code.substr(0, 102)));
  EXPECT_FALSE(VerifyRecovery(s, challenge, code + "A"));
  EXPECT_FALSE(VerifyRecovery(s, challenge, code.substr(0, 100) + "189"));  // not base32
  EXPECT_FALSE(VerifyRecovery(s, challenge, ""));

  InstallSettings none;
  EXPECT_FALSE(VerifyRecovery(none, challenge, code));
  InstallSettings shortKey;
  shortKey.RecoveryPublicKey = k.publicHex.substr(0, 62);
  EXPECT_FALSE(VerifyRecovery(shortKey, challenge, code));

  auto reg = platform::NewMemoryRegistry();
  EXPECT_FALSE(VerifyRecovery(*reg, challenge, code));
  auto key =
      reg->CreateKey(platform::RegRoot::HKLM, kInstallSettingsKey, platform::RegAccess::ReadWrite);
  ASSERT_FALSE((*key)->SetString(kRecoveryPublicKeyValue, k.publicHex));
  EXPECT_TRUE(VerifyRecovery(*reg, challenge, code));
}

}  // namespace
}  // namespace corvane::secure

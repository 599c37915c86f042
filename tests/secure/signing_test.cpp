// The state signature: a random key in the secrets key, the old derivation accepted once for an
// upgrade, hex of either case accepted, any other length refused.
#include <gtest/gtest.h>

#include <cctype>

#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "common/codec.h"
#include "platform/memory_registry.h"
#include "secure/install_settings.h"
#include "secure/random.h"
#include "secure/secrets.h"
#include "secure/signing.h"

namespace corvane::secure {
namespace {

constexpr std::string_view kGuid = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

std::unique_ptr<platform::Registry> machine(std::string_view guid) {
  auto reg = platform::NewMemoryRegistry();
  if (!guid.empty()) {
    auto key = reg->CreateKey(platform::RegRoot::HKLM, "SOFTWARE\\Microsoft\\Cryptography",
                              platform::RegAccess::ReadWrite);
    EXPECT_FALSE((*key)->SetString("MachineGuid", guid));
  }
  return reg;
}

void setInstall(platform::Registry& reg, std::string_view name, std::string_view value) {
  auto key =
      reg.CreateKey(platform::RegRoot::HKLM, kInstallSettingsKey, platform::RegAccess::ReadWrite);
  ASSERT_TRUE(key);
  ASSERT_FALSE((*key)->SetString(name, value));
}

std::string expectedSig(std::string_view prefix, std::string_view guid, std::string_view data) {
  const std::string material = std::string(prefix) + std::string(guid);
  unsigned char key[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(material.data()), material.size(), key);
  unsigned char mac[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key, sizeof key, reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), mac, &len);
  return codec::HexEncode(std::string_view(reinterpret_cast<const char*>(mac), len));
}

std::string hmacHex(std::string_view key, std::string_view data) {
  unsigned char mac[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
  return codec::HexEncode(std::string_view(reinterpret_cast<const char*>(mac), len));
}

std::string storedStateKey(platform::Registry& reg) {
  auto key = reg.OpenKey(platform::RegRoot::HKLM, kStateKeyKey, platform::RegAccess::Read);
  if (!key) return {};
  auto hex = (*key)->GetString(kStateKeyValue);
  if (!hex) return {};
  auto bytes = codec::HexDecode(*hex);
  return bytes ? std::string(*bytes) : std::string();
}

TEST(Sign, IsHMACUnderTheRandomKeyMadeOnFirstUse) {
  auto reg = machine(kGuid);
  auto sig = Sign(*reg, "{\"a\":1}");
  ASSERT_TRUE(sig) << sig.error().message();
  const std::string key = storedStateKey(*reg);
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(*sig, hmacHex(key, "{\"a\":1}"));
  // Neither derivable from what every user can read nor the same on two machines.
  EXPECT_NE(*sig, expectedSig(kDefaultSigningPrefix, kGuid, "{\"a\":1}"));
  EXPECT_EQ(CheckSign(*reg, "{\"a\":1}", *sig), SignCheck::Valid);
  EXPECT_FALSE(VerifySign(*reg, "{\"a\":2}", *sig));
  auto again = reg->KeySecurity(platform::RegRoot::HKLM, kStateKeyKey);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, kSecretsSddl);
}

TEST(Sign, AnotherMachineWithTheSameIdentifierDoesNotVerify) {
  auto here = machine(kGuid);
  auto there = machine(kGuid);
  auto sig = Sign(*here, "data");
  ASSERT_TRUE(sig);
  EXPECT_FALSE(VerifySign(*there, "data", *sig));
}

// An installation signed the old way carries over once: while no key exists the old signature
// passes (and says so, for the caller to sign again); once a key exists it never passes again,
// so a state forged from the readable identifier is refused.
TEST(CheckSign, OldDerivationOnlyWhileNoKeyExists) {
  auto reg = machine(kGuid);
  const std::string old = expectedSig(kDefaultSigningPrefix, kGuid, "state");
  EXPECT_EQ(CheckSign(*reg, "state", old), SignCheck::ValidUnderOldKey);
  EXPECT_EQ(CheckSign(*reg, "state", old), SignCheck::Failed);

  auto upgraded = machine(kGuid);
  setInstall(*upgraded, kSigningPrefixValue, "other-prefix-0017");
  EXPECT_EQ(CheckSign(*upgraded, "state", old), SignCheck::Failed);

  auto keyed = machine(kGuid);
  ASSERT_TRUE(Sign(*keyed, "anything"));
  EXPECT_EQ(CheckSign(*keyed, "state", old), SignCheck::Failed);
}

TEST(SigningPrefix, OverrideOnlyWhenSeventeenPrintableBytes) {
  struct Case {
    std::string value;
    std::string want;
  } cases[] = {
      {"", std::string(kDefaultSigningPrefix)},
      {"0123456789abcdef!", "0123456789abcdef!"},
      {"0123456789abcdef", std::string(kDefaultSigningPrefix)},
      {"0123456789abcdef!!", std::string(kDefaultSigningPrefix)},
      {"0123456789abcde\xC3\xBC", std::string(kDefaultSigningPrefix)},
  };
  for (const Case& c : cases) {
    InstallSettings s;
    s.SigningPrefix = c.value;
    EXPECT_EQ(SigningPrefix(s), c.want) << c.value;
  }
}

TEST(VerifySign, HexCaseAndLength) {
  auto reg = machine(kGuid);
  auto signed_ = Sign(*reg, "payload");
  ASSERT_TRUE(signed_);
  const std::string sig = *signed_;
  std::string upper = sig;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(VerifySign(*reg, "payload", upper));
  EXPECT_FALSE(VerifySign(*reg, "payload", sig.substr(0, 62)));
  EXPECT_FALSE(VerifySign(*reg, "payload", sig + "00"));
  EXPECT_FALSE(VerifySign(*reg, "payload", sig.substr(0, 63)));
  EXPECT_FALSE(VerifySign(*reg, "payload", ""));
  EXPECT_FALSE(VerifySign(*reg, "payload", sig.substr(0, 63) + "g"));
  std::string flipped = sig;
  flipped[63] = flipped[63] == '0' ? '1' : '0';
  EXPECT_FALSE(VerifySign(*reg, "payload", flipped));
}

TEST(RandomHex, LowercaseHexOfTwiceTheLength) {
  const std::string a = RandomHex(8), b = RandomHex(8);
  EXPECT_EQ(a.size(), 16u);
  EXPECT_NE(a, b);
  for (char c : a + RandomHex(24)) EXPECT_TRUE(std::isdigit(c) || (c >= 'a' && c <= 'f')) << c;
  EXPECT_EQ(RandomHex(0), "");
}

TEST(ReadInstallSettings, MissingKeyOrWrongTypeReadsEmpty) {
  auto reg = platform::NewMemoryRegistry();
  EXPECT_EQ(ReadInstallSettings(*reg).ConsoleURL, "");
  setInstall(*reg, kConsoleURLValue, "https://console.example/api/v1");
  setInstall(*reg, kDetectionProfileValue, "enhanced");
  auto key =
      reg->CreateKey(platform::RegRoot::HKLM, kInstallSettingsKey, platform::RegAccess::ReadWrite);
  ASSERT_FALSE((*key)->SetDWord(kSuperHashValue, 5));
  const InstallSettings s = ReadInstallSettings(*reg);
  EXPECT_EQ(s.ConsoleURL, "https://console.example/api/v1");
  EXPECT_EQ(s.DetectionProfile, "enhanced");
  EXPECT_EQ(s.SuperHash, "");
}

}  // namespace
}  // namespace corvane::secure

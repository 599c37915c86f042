// The state signature: bound to the machine identifier and the installation's prefix, hex of
// either case accepted, any other length refused.
#include <gtest/gtest.h>

#include <cctype>

#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "common/codec.h"
#include "platform/memory_registry.h"
#include "secure/install_settings.h"
#include "secure/random.h"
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

TEST(Sign, IsHMACUnderPrefixAndMachineGuid) {
  auto reg = machine(kGuid);
  EXPECT_EQ(MachineGuid(*reg), kGuid);
  const std::string sig = Sign(*reg, "{\"a\":1}");
  EXPECT_EQ(sig, expectedSig(kDefaultSigningPrefix, kGuid, "{\"a\":1}"));
  EXPECT_EQ(sig.size(), 64u);
  EXPECT_TRUE(VerifySign(*reg, "{\"a\":1}", sig));
  EXPECT_FALSE(VerifySign(*reg, "{\"a\":2}", sig));
}

TEST(Sign, UnreadableMachineGuidLeavesThePrefixAlone) {
  auto reg = machine("");
  EXPECT_EQ(Sign(*reg, "x"), expectedSig(kDefaultSigningPrefix, "", "x"));
}

TEST(Sign, AnotherMachineOrPrefixDoesNotVerify) {
  auto here = machine(kGuid);
  auto there = machine("11111111-2222-3333-4444-555555555555");
  const std::string sig = Sign(*here, "data");
  EXPECT_FALSE(VerifySign(*there, "data", sig));

  setInstall(*here, kSigningPrefixValue, "other-prefix-0017");
  EXPECT_EQ(Sign(*here, "data"), expectedSig("other-prefix-0017", kGuid, "data"));
  EXPECT_FALSE(VerifySign(*here, "data", sig));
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
  const std::string sig = Sign(*reg, "payload");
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

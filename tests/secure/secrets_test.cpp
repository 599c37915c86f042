// The secrets key: the super-user verifier moved out of the readable installation key, the state
// key made exactly once however many processes start together, and the key's rights as the real
// registry keeps them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/memory_registry.h"
#include "secure/folder_trust.h"
#include "secure/install_settings.h"
#include "secure/password.h"
#include "secure/random.h"
#include "secure/secrets.h"

namespace corvane::secure {
namespace {

using platform::RegAccess;
using platform::RegRoot;

std::optional<std::string> valueAt(platform::Registry& reg, std::string_view key,
                                   std::string_view name) {
  auto k = reg.OpenKey(RegRoot::HKLM, key, RegAccess::Read);
  if (!k) return std::nullopt;
  auto v = (*k)->GetString(name);
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

void setValue(platform::Registry& reg, std::string_view key, std::string_view name,
              std::string_view value) {
  auto k = reg.CreateKey(RegRoot::HKLM, key, RegAccess::ReadWrite);
  ASSERT_TRUE(k);
  ASSERT_FALSE((*k)->SetString(name, value));
}

// An installation made by an earlier version: the verifier in the key every user can read.
TEST(MoveSecrets, SuperUserVerifierLeavesTheReadableKey) {
  auto reg = platform::NewMemoryRegistry();
  auto salt = std::string("corvane-salt-15");
  auto key = DeriveKey("süper-parola", salt, 32);
  ASSERT_TRUE(key);
  const std::string hash = [&] {
    std::string hex;
    for (unsigned char c : *key) hex += fmt::format("{:02x}", c);
    return hex;
  }();
  setValue(*reg, kInstallSettingsKey, kSuperHashValue, hash);
  setValue(*reg, kInstallSettingsKey, kSuperSaltValue, salt);
  setValue(*reg, kInstallSettingsKey, kConsoleURLValue, "https://panel.example/api/v1");
  EXPECT_TRUE(VerifySuper(*reg, "süper-parola"));  // read from the old place until moved

  ASSERT_FALSE(MoveSecrets(*reg));
  EXPECT_EQ(valueAt(*reg, kInstallSettingsKey, kSuperHashValue), std::nullopt);
  EXPECT_EQ(valueAt(*reg, kInstallSettingsKey, kSuperSaltValue), std::nullopt);
  EXPECT_EQ(valueAt(*reg, kInstallSettingsKey, kConsoleURLValue), "https://panel.example/api/v1");
  EXPECT_EQ(valueAt(*reg, kSecretsKey, kSuperHashValue), hash);
  EXPECT_EQ(valueAt(*reg, kSecretsKey, kSuperSaltValue), salt);
  EXPECT_TRUE(VerifySuper(*reg, "süper-parola"));
  EXPECT_FALSE(VerifySuper(*reg, "yanlış"));
  auto rights = reg->KeySecurity(RegRoot::HKLM, kSecretsKey);
  ASSERT_TRUE(rights);
  EXPECT_EQ(*rights, kSecretsSddl);

  // Moving again changes nothing; a newer value already in the secrets key wins over a stale
  // readable copy, which goes.
  ASSERT_FALSE(MoveSecrets(*reg));
  setValue(*reg, kInstallSettingsKey, kSuperHashValue, "eski");
  ASSERT_FALSE(MoveSecrets(*reg));
  EXPECT_EQ(valueAt(*reg, kSecretsKey, kSuperHashValue), hash);
  EXPECT_EQ(valueAt(*reg, kInstallSettingsKey, kSuperHashValue), std::nullopt);
}

TEST(MoveSecrets, NothingToMoveOnAFreshMachine) {
  auto reg = platform::NewMemoryRegistry();
  ASSERT_FALSE(MoveSecrets(*reg));
  EXPECT_FALSE(VerifySuper(*reg, ""));
  EXPECT_TRUE(reg->OpenKey(RegRoot::HKLM, kSecretsKey, RegAccess::Read));
}

// The service and a setup command may both need the key at once: one makes it, the other uses
// that one, or states signed by one would fail in the other.
TEST(StateKey, MadeExactlyOnceUnderARace) {
  auto reg = platform::NewMemoryRegistry();
  constexpr int kThreads = 8;
  std::vector<StateKey> keys(kThreads);
  std::atomic<bool> go{false};
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        auto key = LoadOrCreateStateKey(*reg);
        ASSERT_TRUE(key) << key.error().message();
        keys[static_cast<size_t>(i)] = *key;
      });
    }
    go = true;
  }
  int made = 0;
  for (const StateKey& k : keys) {
    EXPECT_EQ(k.bytes.size(), 32u);
    EXPECT_EQ(k.bytes, keys[0].bytes);
    made += k.madeNow ? 1 : 0;
  }
  EXPECT_EQ(made, 1);
}

#ifdef _WIN32
// What the real registry keeps of the rights we set (the emulator round-trips them exactly): only
// the system account and Administrators, owned by Administrators, nothing inherited.
TEST(SecretsKeyRights, ReadBackAdmitsOnlySystemAndAdministrators) {
  platform::Registry& reg = platform::SystemRegistry();
  const std::string scratch = "SOFTWARE\\CorvaneTest-" + RandomHex(6);
  ASSERT_TRUE(reg.CreateKey(RegRoot::HKLM, scratch, RegAccess::ReadWrite));
  ASSERT_FALSE(reg.SetKeySecurity(RegRoot::HKLM, scratch, kSecretsSddl));
  auto sddl = reg.KeySecurity(RegRoot::HKLM, scratch);
  (void)reg.DeleteKey(RegRoot::HKLM, scratch);
  ASSERT_TRUE(sddl) << sddl.error().message();
  auto d = ParseSddl(*sddl);
  ASSERT_TRUE(d) << *sddl;
  EXPECT_EQ(d->owner, kAdministratorsSid) << *sddl;
  ASSERT_TRUE(d->dacl) << *sddl;
  ASSERT_FALSE(d->dacl->empty()) << *sddl;
  for (const AccessEntry& e : *d->dacl) {
    EXPECT_TRUE(e.sid == kSystemSid || e.sid == kAdministratorsSid) << *sddl;
  }
  EXPECT_NE(sddl->find("D:P"), std::string::npos) << *sddl;
}
#endif

}  // namespace
}  // namespace corvane::secure

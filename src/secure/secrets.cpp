#include "secure/secrets.h"

#include <chrono>
#include <thread>

#include "common/codec.h"
#include "secure/install_settings.h"
#include "secure/random.h"

namespace corvane::secure {
namespace {

using platform::RegAccess;
using platform::RegRoot;

constexpr size_t kStateKeySize = 32;

Error makeSecretsKey(platform::Registry& registry) {
  auto key = registry.CreateKey(RegRoot::HKLM, kSecretsKey, RegAccess::ReadWrite);
  if (!key) return key.error();
  return registry.SetKeySecurity(RegRoot::HKLM, kSecretsKey, kSecretsSddl);
}

// The key's bytes when its value holds exactly 32 bytes in hexadecimal.
Result<std::string> readStateKey(platform::Registry& registry) {
  auto key = registry.OpenKey(RegRoot::HKLM, kStateKeyKey, RegAccess::Read);
  if (!key) return fail(key.error());
  auto hex = (*key)->GetString(kStateKeyValue);
  if (!hex) return fail(hex.error());
  auto bytes = codec::HexDecode(*hex);
  if (!bytes || bytes->size() != kStateKeySize) return fail(platform::ErrNotExist());
  return *bytes;
}

Result<std::string> writeNewStateKey(platform::RegistryKey& key) {
  auto bytes = RandomBytes(kStateKeySize);
  if (!bytes) return fail(bytes.error());
  if (Error e = key.SetString(kStateKeyValue, codec::HexEncode(*bytes))) return fail(e);
  return *bytes;
}

}  // namespace

Error MoveSecrets(platform::Registry& registry) {
  if (Error e = makeSecretsKey(registry)) return e;
  auto old = registry.OpenKey(RegRoot::HKLM, kInstallSettingsKey, RegAccess::ReadWrite);
  if (!old) return old.error().Is(platform::ErrNotExist()) ? Error() : old.error();
  auto secrets = registry.OpenKey(RegRoot::HKLM, kSecretsKey, RegAccess::ReadWrite);
  if (!secrets) return secrets.error();
  for (std::string_view name : {kSuperHashValue, kSuperSaltValue}) {
    auto value = (*old)->GetString(name);
    if (!value) continue;
    // A value already in the secrets key was put there later (setup with a provision file): it
    // wins, and the stale readable copy only goes away.
    if (!(*secrets)->GetString(name)) {
      if (Error e = (*secrets)->SetString(name, *value)) return e;
    }
    if (Error e = (*old)->DeleteValue(name)) return e;
  }
  return {};
}

Result<StateKey> LoadOrCreateStateKey(platform::Registry& registry) {
  if (auto existing = readStateKey(registry)) return StateKey{.bytes = *existing, .madeNow = false};
  if (Error e = makeSecretsKey(registry)) return fail(e);
  auto created = registry.CreateNewKey(RegRoot::HKLM, kStateKeyKey, RegAccess::ReadWrite);
  if (created) {
    if (Error e = registry.SetKeySecurity(RegRoot::HKLM, kStateKeyKey, kSecretsSddl))
      return fail(e);
    auto bytes = writeNewStateKey(**created);
    if (!bytes) return fail(bytes.error());
    return StateKey{.bytes = *bytes, .madeNow = true};
  }
  if (!created.error().Is(platform::ErrKeyExists())) return fail(created.error());
  // Another process made the key a moment ago and writes its value now.
  for (int attempt = 0; attempt < 40; ++attempt) {
    auto bytes = readStateKey(registry);
    if (bytes) return StateKey{.bytes = *bytes, .madeNow = false};
    if (!bytes.error().Is(platform::ErrNotExist())) return fail(bytes.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Its maker died between making the key and writing it: finish the job.
  auto key = registry.OpenKey(RegRoot::HKLM, kStateKeyKey, RegAccess::ReadWrite);
  if (!key) return fail(key.error());
  auto bytes = writeNewStateKey(**key);
  if (!bytes) return fail(bytes.error());
  return StateKey{.bytes = *bytes, .madeNow = false};
}

}  // namespace corvane::secure

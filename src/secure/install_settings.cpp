#include "secure/install_settings.h"

namespace corvane::secure {

InstallSettings ReadInstallSettings(platform::Registry& registry) {
  InstallSettings s;
  auto key =
      registry.OpenKey(platform::RegRoot::HKLM, kInstallSettingsKey, platform::RegAccess::Read);
  auto read = [&](std::string_view name, std::string& into) {
    if (!key) return;
    if (auto v = (*key)->GetString(name)) into = std::move(*v);
  };
  read(kSuperHashValue, s.SuperHash);
  read(kSuperSaltValue, s.SuperSalt);
  // The secrets key holds the super-user verifier from now on; the readable key above is only
  // where earlier installations left it until the next start moves it.
  if (auto secrets = registry.OpenKey(platform::RegRoot::HKLM, kInstallSecretsKey,
                                      platform::RegAccess::Read)) {
    if (auto hash = (*secrets)->GetString(kSuperHashValue)) {
      s.SuperHash = std::move(*hash);
      auto salt = (*secrets)->GetString(kSuperSaltValue);
      s.SuperSalt = salt ? std::move(*salt) : std::string();
    }
  }
  read(kRecoveryPublicKeyValue, s.RecoveryPublicKey);
  read(kSigningPrefixValue, s.SigningPrefix);
  read(kConsoleURLValue, s.ConsoleURL);
  read(kDetectionProfileValue, s.DetectionProfile);
  read(kModelServerUserValue, s.ModelServerUser);
  return s;
}

std::string SigningPrefix(const InstallSettings& settings) {
  const std::string& p = settings.SigningPrefix;
  if (p.size() != kDefaultSigningPrefix.size()) return std::string(kDefaultSigningPrefix);
  for (unsigned char c : p) {
    if (c < 0x20 || c > 0x7e) return std::string(kDefaultSigningPrefix);
  }
  return p;
}

}  // namespace corvane::secure

#include "secure/install_settings.h"

namespace corvane::secure {

InstallSettings ReadInstallSettings(platform::Registry& registry) {
  InstallSettings s;
  auto key =
      registry.OpenKey(platform::RegRoot::HKLM, kInstallSettingsKey, platform::RegAccess::Read);
  if (!key) return s;
  auto read = [&](std::string_view name, std::string& into) {
    if (auto v = (*key)->GetString(name)) into = std::move(*v);
  };
  read(kSuperHashValue, s.SuperHash);
  read(kSuperSaltValue, s.SuperSalt);
  read(kRecoveryPublicKeyValue, s.RecoveryPublicKey);
  read(kSigningPrefixValue, s.SigningPrefix);
  read(kConsoleURLValue, s.ConsoleURL);
  read(kDetectionProfileValue, s.DetectionProfile);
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

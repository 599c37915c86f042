// The real Windows registry through the Win32 API, always in the 64-bit view (KEY_WOW64_64KEY).
#pragma once

#include "platform/registry.h"

namespace corvane::platform {

class Win32Registry final : public Registry {
 public:
  Result<RegistryKeyPtr> OpenKey(RegRoot root, std::string_view path, RegAccess access) override;
  Result<RegistryKeyPtr> CreateKey(RegRoot root, std::string_view path, RegAccess access) override;
  Error DeleteKey(RegRoot root, std::string_view path) override;
  Result<RegistryKeyPtr> CreateNewKey(RegRoot root, std::string_view path,
                                      RegAccess access) override;
  Error SetKeySecurity(RegRoot root, std::string_view path, std::string_view sddl) override;
  Result<std::string> KeySecurity(RegRoot root, std::string_view path) override;
};

}  // namespace corvane::platform

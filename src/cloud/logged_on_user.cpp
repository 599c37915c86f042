#include "cloud/logged_on_user.h"

namespace corvane::cloud {

std::string loggedOnUser(platform::Registry& registry) {
  auto key = registry.OpenKey(platform::RegRoot::HKLM,
                              R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Authentication\LogonUI)",
                              platform::RegAccess::Read);
  if (!key) return {};
  auto value = (*key)->GetString("LastLoggedOnUser");
  if (!value) return {};
  std::string_view user = *value;
  // The sign-in screen writes local accounts as ".\name".
  if (user.size() >= 2 && user.starts_with(".\\")) user.remove_prefix(2);
  return std::string(user);
}

}  // namespace corvane::cloud

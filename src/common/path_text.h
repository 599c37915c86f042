// Paths as UTF-8 text and back. The product's texts, settings and logs are UTF-8 on every
// platform, while a Windows path is UTF-16 natively; these two conversions are the only crossing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane {

inline std::string PathText(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

inline std::filesystem::path PathFromText(std::string_view s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

}  // namespace corvane

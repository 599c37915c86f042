// Paths the platform tests need: the helper program beside the test executable, and fresh
// temporary directories that remove themselves.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace corvane::platform::testing {

// A path as our UTF-8 API takes it, whatever the platform's native form.
inline std::string U8(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

inline std::filesystem::path SelfDir() {
#ifdef _WIN32
  wchar_t buf[32768];
  DWORD n = ::GetModuleFileNameW(nullptr, buf, 32768);
  return std::filesystem::path(std::wstring(buf, n)).parent_path();
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

// The helper as a path in our UTF-8 API form.
inline std::string ChildPath() {
#ifdef _WIN32
  auto p = SelfDir() / "platform_child.exe";
#else
  auto p = SelfDir() / "platform_child";
#endif
  return U8(p);
}

inline std::string RandomTag() {
  std::random_device rd;
  return std::to_string(rd()) + std::to_string(rd());
}

class TempDir {
 public:
  TempDir()
      : path_(std::filesystem::temp_directory_path() /
              (std::string("corvane-platform-") + RandomTag())) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return U8(path_); }

 private:
  std::filesystem::path path_;
};

}  // namespace corvane::platform::testing

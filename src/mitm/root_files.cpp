#include "mitm/root_files.h"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"
#endif

namespace corvane::mitm::files {
namespace fs = std::filesystem;

#ifdef _WIN32
using platform::win32::SystemError;
using platform::win32::UniqueHandle;
#endif

#ifdef _WIN32
// Opened with FILE_SHARE_DELETE, so that a writer may rename a new version over the file while it
// is being read.
Result<std::optional<std::string>> ReadIfExists(const fs::path& file) {
  HANDLE raw = ::CreateFileW(file.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return std::optional<std::string>{};
    }
    return fail(wrapErr(fmt::format("{} okunamadı", file.string()), SystemError(code)));
  }
  UniqueHandle handle(raw);
  std::string bytes;
  char buf[16384];
  while (true) {
    DWORD got = 0;
    if (!::ReadFile(handle.get(), buf, sizeof buf, &got, nullptr)) {
      return fail(
          wrapErr(fmt::format("{} okunamadı", file.string()), SystemError(::GetLastError())));
    }
    if (got == 0) break;
    bytes.append(buf, got);
  }
  return std::optional<std::string>(std::move(bytes));
}
#else
Result<std::optional<std::string>> ReadIfExists(const fs::path& file) {
  std::error_code ec;
  const bool exists = fs::exists(file, ec);
  if (ec) return fail(errText(fmt::format("{} okunamadı: {}", file.string(), ec.message())));
  if (!exists) return std::optional<std::string>{};
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(errText(fmt::format("{} okunamadı", file.string())));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(errText(fmt::format("{} okunamadı", file.string())));
  return std::optional<std::string>(std::move(bytes));
}
#endif

}  // namespace corvane::mitm::files

#include "platform/executable.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <string>

#include "platform/win32/wide.h"
#endif

namespace corvane::platform {

Result<std::filesystem::path> ExecutablePath() {
#ifdef _WIN32
  // Paths may be longer than MAX_PATH; grow until the whole name fits.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail(win32::SystemError(::GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    if (buf.size() >= 32768) return fail(win32::SystemError(ERROR_INSUFFICIENT_BUFFER));
    buf.resize(buf.size() * 2);
  }
#else
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(errText("çalışan programın yolu okunamadı: " + ec.message()));
  return p;
#endif
}

}  // namespace corvane::platform

#include "mitm/root_files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include <fmt/format.h>

#ifdef _WIN32
#include <windows.h>
// sddl.h needs windows.h first.
#include <sddl.h>

#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/unique_fd.h"
#endif

namespace corvane::mitm::files {
namespace fs = std::filesystem;
namespace {

std::string randomSuffix() {
  std::random_device rd;
  return fmt::format("{:08x}{:08x}", rd(), rd());
}

Error writeFailed(const fs::path& file, Error cause) {
  return wrapErr(fmt::format("{} yazılamadı", file.string()), std::move(cause));
}

#ifdef _WIN32
using platform::win32::SystemError;
using platform::win32::UniqueHandle;

struct LocalFreeFn {
  void operator()(void* p) const { ::LocalFree(p); }
};

// "D:P" protects the list from the folder's inherited entries; the creating user keeps access so
// that a console run (not the service) can read its own root back.
Result<std::wstring> ownerOnlySddl() {
  HANDLE rawToken = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &rawToken)) {
    return fail(SystemError(::GetLastError()));
  }
  UniqueHandle token(rawToken);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return fail(SystemError(::GetLastError()));
  }
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  wchar_t* sid = nullptr;
  if (!::ConvertSidToStringSidW(user->User.Sid, &sid)) return fail(SystemError(::GetLastError()));
  std::unique_ptr<void, LocalFreeFn> sidOwner(sid);
  return std::wstring(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;") + sid + L")";
}
#endif

}  // namespace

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

#ifdef _WIN32
Error Replace(const fs::path& file, std::string_view bytes, Access access) {
  const fs::path temp = file.parent_path() /
                        (file.filename().wstring() + L".tmp-" + fs::path(randomSuffix()).wstring());
  SECURITY_ATTRIBUTES sa{.nLength = sizeof(SECURITY_ATTRIBUTES),
                         .lpSecurityDescriptor = nullptr,
                         .bInheritHandle = FALSE};
  std::unique_ptr<void, LocalFreeFn> descriptor;
  if (access == Access::OwnerOnly) {
    auto sddl = ownerOnlySddl();
    if (!sddl) return writeFailed(file, sddl.error());
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &sd,
                                                                nullptr)) {
      return writeFailed(file, SystemError(::GetLastError()));
    }
    descriptor.reset(sd);
    sa.lpSecurityDescriptor = sd;
  }
  HANDLE raw = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
  if (raw == INVALID_HANDLE_VALUE) return writeFailed(file, SystemError(::GetLastError()));
  UniqueHandle handle(raw);
  Error e;
  while (!e && !bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 20));
    if (!::WriteFile(handle.get(), bytes.data(), chunk, &written, nullptr)) {
      e = SystemError(::GetLastError());
    }
    bytes.remove_prefix(written);
  }
  if (!e && !::FlushFileBuffers(handle.get())) e = SystemError(::GetLastError());
  handle.reset();
  // A move within one folder keeps the temporary file's security descriptor.
  if (!e && !::MoveFileExW(temp.c_str(), file.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    e = SystemError(::GetLastError());
  }
  if (e) {
    ::DeleteFileW(temp.c_str());
    return writeFailed(file, e);
  }
  return {};
}
#else
Error Replace(const fs::path& file, std::string_view bytes, Access access) {
  using platform::posix::UniqueFd;
  const fs::path temp = file.parent_path() / fmt::format("{}.tmp-{}-{}", file.filename().string(),
                                                         ::getpid(), randomSuffix());
  const mode_t mode = access == Access::OwnerOnly ? 0600 : 0644;
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd) return writeFailed(file, errText(std::strerror(errno)));
  Error e;
  // The mode given to open() is narrowed by the umask; a key file must be 0600 whatever the
  // umask, and a certificate file readable whatever it is.
  if (::fchmod(fd.get(), mode) != 0) e = errText(std::strerror(errno));
  while (!e && !bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      e = errText(std::strerror(errno));
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (!e && ::fsync(fd.get()) != 0) e = errText(std::strerror(errno));
  if (!e && ::close(fd.release()) != 0) e = errText(std::strerror(errno));
  if (!e && ::rename(temp.c_str(), file.c_str()) != 0) e = errText(std::strerror(errno));
  if (e) {
    ::unlink(temp.c_str());
    return writeFailed(file, e);
  }
  // Make the rename itself durable.
  UniqueFd dirFd(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd) ::fsync(dirFd.get());
  return {};
}
#endif

}  // namespace corvane::mitm::files

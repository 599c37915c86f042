// The crash-safe write's steps on Windows: CreateFileW(CREATE_NEW) with the access list the rights
// ask for, FlushFileBuffers, and MoveFileExW with write-through, which makes the rename durable
// itself (the folder needs no flush of its own).
#include <windows.h>
// sddl.h needs windows.h first.
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/atomic_file.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace corvane::platform {
namespace fs = std::filesystem;
namespace {

using win32::SystemError;
using win32::UniqueHandle;

struct LocalFreeFn {
  void operator()(void* p) const { ::LocalFree(p); }
};

// "D:P" protects the list from the folder's inherited entries; the creating user keeps access so
// that a console run (not the service) can read its own files back.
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

class Win32File final : public WritableFile {
 public:
  explicit Win32File(UniqueHandle handle) : handle_(std::move(handle)) {}

  Error Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 20));
      if (!::WriteFile(handle_.get(), bytes.data(), chunk, &written, nullptr)) {
        return SystemError(::GetLastError());
      }
      bytes.remove_prefix(written);
    }
    return {};
  }
  Error Flush() override {
    return ::FlushFileBuffers(handle_.get()) ? Error() : SystemError(::GetLastError());
  }
  Error Close() override {
    return ::CloseHandle(handle_.release()) ? Error() : SystemError(::GetLastError());
  }

 private:
  UniqueHandle handle_;
};

class Win32Steps final : public FileSteps {
 public:
  Result<std::unique_ptr<WritableFile>> CreateNew(const fs::path& file,
                                                  FileRights rights) override {
    SECURITY_ATTRIBUTES sa{.nLength = sizeof(SECURITY_ATTRIBUTES),
                           .lpSecurityDescriptor = nullptr,
                           .bInheritHandle = FALSE};
    std::unique_ptr<void, LocalFreeFn> descriptor;
    if (rights == FileRights::kOwnerOnly) {
      auto sddl = ownerOnlySddl();
      if (!sddl) return fail(sddl.error());
      PSECURITY_DESCRIPTOR sd = nullptr;
      if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1,
                                                                  &sd, nullptr)) {
        return fail(SystemError(::GetLastError()));
      }
      descriptor.reset(sd);
      sa.lpSecurityDescriptor = sd;
    }
    HANDLE raw = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return fail(SystemError(::GetLastError()));
    return std::unique_ptr<WritableFile>(new Win32File(UniqueHandle(raw)));
  }

  Error Rename(const fs::path& from, const fs::path& to, bool replace) override {
    // A move within one folder keeps the temporary file's security descriptor.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    // A reader that did not allow deletion (another program, a virus scanner) blocks the
    // replacement for as long as it holds the file: wait for it a little.
    for (int attempt = 0;; ++attempt) {
      if (::MoveFileExW(from.c_str(), to.c_str(), flags)) return {};
      const DWORD code = ::GetLastError();
      if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return ErrFileExists();
      const bool busy = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
                        code == ERROR_LOCK_VIOLATION;
      if (!busy || attempt >= 40) return SystemError(code);
      ::Sleep(25);
    }
  }

  // MOVEFILE_WRITE_THROUGH returns once the rename is on the disk.
  Error FlushFolder(const fs::path&) override { return {}; }

  void Remove(const fs::path& file) override { ::DeleteFileW(file.c_str()); }
};

}  // namespace

FileSteps& SystemFileSteps() {
  static Win32Steps steps;
  return steps;
}

}  // namespace corvane::platform

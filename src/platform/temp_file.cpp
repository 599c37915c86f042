#include "platform/temp_file.h"

#include <algorithm>
#include <random>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/gofmt.h"
#include "common/path_text.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/wide.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace corvane::platform {
namespace {

std::string randomPart() {
  std::random_device rd;
  std::uniform_int_distribution<unsigned long long> dist;
  return fmt::format("{:016x}", dist(rd));
}

#ifdef _WIN32
constexpr std::intptr_t kClosed = -1;

// CREATE_NEW fails on any existing name, a link included.
Result<std::intptr_t> createNew(const std::filesystem::path& path, bool& exists) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    return fail(win32::SystemError(code));
  }
  return reinterpret_cast<std::intptr_t>(h);
}

void closeHandle(std::intptr_t h) {
  ::CloseHandle(reinterpret_cast<HANDLE>(h));
}

Error writeAll(std::intptr_t h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 20));
    DWORD done = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(h), bytes.data(), chunk, &done, nullptr)) {
      return win32::SystemError(::GetLastError());
    }
    bytes.remove_prefix(done);
  }
  return {};
}
#else
constexpr std::intptr_t kClosed = -1;

Error errnoError(int code) {
  return errText(std::strerror(code));
}

// O_EXCL with O_CREAT fails on any existing name and never follows a symbolic link.
Result<std::intptr_t> createNew(const std::filesystem::path& path, bool& exists) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    int code = errno;
    exists = code == EEXIST;
    return fail(errnoError(code));
  }
  return fd;
}

void closeHandle(std::intptr_t fd) {
  ::close(static_cast<int>(fd));
}

Error writeAll(std::intptr_t fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(static_cast<int>(fd), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoError(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}
#endif

}  // namespace

Result<TempFile> TempFile::Create(const std::filesystem::path& dir, std::string_view prefix,
                                  std::string_view suffix) {
  if (dir.empty()) return fail(errText("geçici klasör yok"));
  // A clash with another file of ours is all but impossible; a few tries cover it anyway.
  Error last;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::filesystem::path path = dir / fmt::format("{}{}{}", prefix, randomPart(), suffix);
    bool exists = false;
    auto h = createNew(path, exists);
    if (h) {
      TempFile f;
      f.path_ = std::move(path);
      f.handle_ = *h;
      return f;
    }
    last = wrapErr(fmt::format("geçici dosya oluşturulamadı {}", gofmt::Quote(PathText(path))),
                   h.error());
    if (!exists) break;
  }
  return fail(last);
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, kClosed)) {
  other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    reset();
    path_ = std::move(other.path_);
    other.path_.clear();
    handle_ = std::exchange(other.handle_, kClosed);
  }
  return *this;
}

TempFile::~TempFile() {
  reset();
}

void TempFile::close() {
  if (handle_ != kClosed) closeHandle(std::exchange(handle_, kClosed));
}

void TempFile::reset() {
  close();
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    path_.clear();
  }
}

Error TempFile::WriteAndClose(std::string_view bytes) {
  if (handle_ == kClosed) return errText("geçici dosya kapalı");
  Error err = writeAll(handle_, bytes);
  close();
  if (err) {
    return wrapErr(fmt::format("geçici dosyaya yazılamadı {}", gofmt::Quote(PathText(path_))), err);
  }
  return {};
}

std::filesystem::path UserTempDir() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  return dir;
}

}  // namespace corvane::platform

#include "store/store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/path_text.h"
#include "secure/paths.h"
#include "secure/signing.h"
#include "store/envelope.h"

namespace corvane::store {

namespace {

std::mutex& storeLock() {
  static std::mutex mu;
  return mu;
}

Error fileErr(const std::filesystem::path& path, std::string_view what, int err) {
  return errText(
      fmt::format("{} {}: {}", PathText(path), what, std::generic_category().message(err)));
}

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

Result<std::string> readFile(const std::filesystem::path& path) {
#ifdef _WIN32
  std::unique_ptr<std::FILE, FileClose> f(::_wfopen(path.c_str(), L"rb"));
#else
  std::unique_ptr<std::FILE, FileClose> f(std::fopen(path.c_str(), "rbe"));
#endif
  if (!f) return fail(fileErr(path, "okunamadı", errno));
  std::string out;
  char buf[16384];
  while (size_t n = std::fread(buf, 1, sizeof buf, f.get())) out.append(buf, n);
  if (std::ferror(f.get())) return fail(fileErr(path, "okunamadı", errno != 0 ? errno : EIO));
  return out;
}

// The folder and any missing parent; the ones made here are owner-only on POSIX.
Error makeDataDir(const std::filesystem::path& dir) {
  std::error_code ec;
#ifdef _WIN32
  std::filesystem::create_directories(dir, ec);
  if (ec) return errText(fmt::format("{} oluşturulamadı: {}", PathText(dir), ec.message()));
#else
  std::vector<std::filesystem::path> missing;
  for (auto p = dir; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return fileErr(*it, "oluşturulamadı", errno);
    }
  }
#endif
  return {};
}

Error writeFile(const std::filesystem::path& path, std::string_view data) {
#ifdef _WIN32
  std::unique_ptr<std::FILE, FileClose> f(::_wfopen(path.c_str(), L"wb"));
  if (!f) return fileErr(path, "yazılamadı", errno);
  if (std::fwrite(data.data(), 1, data.size(), f.get()) != data.size()) {
    return fileErr(path, "yazılamadı", errno);
  }
  std::FILE* raw = f.release();
  if (std::fclose(raw) != 0) return fileErr(path, "yazılamadı", errno);
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fileErr(path, "yazılamadı", errno);
  // A temporary file left by an older save keeps its mode through O_TRUNC.
  if (::fchmod(fd, 0600) != 0) {
    const int err = errno;
    ::close(fd);
    return fileErr(path, "yazılamadı", err);
  }
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fileErr(path, "yazılamadı", err);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return fileErr(path, "yazılamadı", errno);
#endif
  return {};
}

Error replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return errText(fmt::format("{} değiştirilemedi: {}", PathText(to),
                               std::system_category().message(static_cast<int>(::GetLastError()))));
  }
#else
  if (std::rename(from.c_str(), to.c_str()) != 0) return fileErr(to, "değiştirilemedi", errno);
#endif
  return {};
}

}  // namespace

const Error& ErrIntegrity() {
  static const Error e = errText("durum dosyası bütünlük kontrolünden geçemedi");
  return e;
}

Store::Store(std::filesystem::path dataDir, platform::Registry& registry)
    : dir_(std::move(dataDir)), registry_(&registry) {}

Store Store::Default() {
  return Store(secure::DataDir(), platform::SystemRegistry());
}

LoadResult Store::Load() const {
  std::lock_guard lock(storeLock());
  auto content = readFile(FilePath());
  if (!content) return {std::nullopt, content.error()};
  auto env = ParseEnvelope(*content);
  if (!env || !env->State) return {std::nullopt, ErrIntegrity()};
  auto state = ParseState(*env->State);
  if (!state) return {std::nullopt, ErrIntegrity()};
  if (!secure::VerifySign(*registry_, *env->State, env->Sig))
    return {std::move(state), ErrIntegrity()};
  return {std::move(state), Error()};
}

Error Store::Save(const State& state) const {
  std::lock_guard lock(storeLock());
  const std::string body = MarshalState(state);
  const std::string content = MarshalEnvelope(body, secure::Sign(*registry_, body));
  if (Error e = makeDataDir(dir_)) return e;
  std::filesystem::path tmp = FilePath();
  tmp += ".tmp";
  if (Error e = writeFile(tmp, content)) return e;
  if (Error e = replaceFile(tmp, FilePath())) {
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    return e;
  }
  return {};
}

}  // namespace corvane::store

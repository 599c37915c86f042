#include "store/store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/mutex.h"
#include "common/path_text.h"
#include "platform/atomic_file.h"
#include "secure/paths.h"
#include "secure/signing.h"
#include "store/envelope.h"

namespace corvane::store {

namespace {

// One for the process: two Store objects for the same folder must not interleave either.
Mutex& storeLock() {
  static Mutex mu;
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

}  // namespace

State KeptOfUncheckedRecord(const State& record) {
  State kept;
  kept.InstallID = record.InstallID;
  kept.InstalledAt = record.InstalledAt;
  kept.ProtectionEnabled = true;
  kept.Settings = DefaultSettings();
  return kept;
}

const Error& ErrIntegrity() {
  static const Error e = errText("durum dosyası bütünlük kontrolünden geçemedi");
  return e;
}

Store::Store(std::filesystem::path dataDir, platform::Registry& registry,
             platform::FileSteps& steps)
    : dir_(std::move(dataDir)), registry_(&registry), steps_(&steps) {}

Store Store::Default() {
  return Store(secure::DataDir(), platform::SystemRegistry());
}

LoadResult Store::Load() const {
  MutexLock lock(storeLock());
  auto content = readFile(FilePath());
  if (!content) return {std::nullopt, content.error()};
  auto env = ParseEnvelope(*content);
  if (!env || !env->State) return {std::nullopt, ErrIntegrity()};
  auto state = ParseState(*env->State);
  if (!state) return {std::nullopt, ErrIntegrity()};
  switch (secure::CheckSign(*registry_, *env->State, env->Sig)) {
    case secure::SignCheck::Valid:
      return {std::move(state), Error()};
    case secure::SignCheck::ValidUnderOldKey:
      return {std::move(state), Error(), true};
    case secure::SignCheck::Failed:
      break;
  }
  return {KeptOfUncheckedRecord(*state), ErrIntegrity()};
}

Error Store::Save(const State& state) const {
  MutexLock lock(storeLock());
  const std::string body = MarshalState(state);
  auto sig = secure::Sign(*registry_, body);
  if (!sig) return sig.error();
  const std::string content = MarshalEnvelope(body, *sig);
  if (Error e = makeDataDir(dir_)) return e;
  return platform::ReplaceFile(FilePath(), content, platform::FileRights::kAsFolder, *steps_);
}

void Store::RemoveStaleTemporaries() const {
  platform::RemoveStaleTemporaries(FilePath());
}

}  // namespace corvane::store

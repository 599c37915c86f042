#include "platform/atomic_file.h"

#include <random>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "common/path_text.h"

namespace corvane::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTempMark = ".tmp";

// Fresh for every write, so that two writers (two processes, or a writer and a crashed one's
// leftover) never share a temporary file.
fs::path temporaryFor(const fs::path& file) {
  std::random_device rd;
  const std::string suffix = fmt::format("{}-{:08x}{:08x}", kTempMark, rd(), rd());
  return file.parent_path() / (file.filename().native() + PathFromText(suffix).native());
}

Error writeAtomically(const fs::path& file, std::string_view bytes, FileRights rights, bool replace,
                      FileSteps& steps) {
  const fs::path temp = temporaryFor(file);
  auto created = steps.CreateNew(temp, rights);
  if (!created) return wrapErr(fmt::format("{} yazılamadı", PathText(file)), created.error());
  WritableFile& out = **created;
  Error e = out.Write(bytes);
  if (!e) e = out.Flush();
  if (Error closed = out.Close(); !e) e = closed;
  if (!e) e = steps.Rename(temp, file, replace);
  if (e) {
    steps.Remove(temp);
    if (e.Is(ErrFileExists())) return e;
    return wrapErr(fmt::format("{} yazılamadı", PathText(file)), e);
  }
  // The new file is in place; a folder that cannot be flushed only leaves the rename's durability
  // to the system, as any program's write.
  (void)steps.FlushFolder(file.parent_path());
  return {};
}

// "<name>.tmp" (the fixed name of older versions) or "<name>.tmp-…".
bool isTemporaryOf(const fs::path& candidate, const fs::path& file) {
  const std::string name = PathText(candidate.filename());
  const std::string stem = PathText(file.filename()) + std::string(kTempMark);
  if (!name.starts_with(stem)) return false;
  return name.size() == stem.size() || name[stem.size()] == '-';
}

}  // namespace

const Error& ErrFileExists() {
  static const Error e = errText("dosya zaten var");
  return e;
}

Error ReplaceFile(const fs::path& file, std::string_view bytes, FileRights rights,
                  FileSteps& steps) {
  return writeAtomically(file, bytes, rights, true, steps);
}

Error CreateNewFile(const fs::path& file, std::string_view bytes, FileRights rights,
                    FileSteps& steps) {
  return writeAtomically(file, bytes, rights, false, steps);
}

void RemoveStaleTemporaries(const fs::path& file, std::chrono::seconds olderThan) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& candidate = it->path();
    if (!isTemporaryOf(candidate, file)) continue;
    std::error_code statEc;
    // Only plain files: a link or a folder of that name is none of ours to follow or empty.
    if (!fs::is_regular_file(fs::symlink_status(candidate, statEc)) || statEc) continue;
    const auto written = fs::last_write_time(candidate, statEc);
    if (statEc || now - written < olderThan) continue;
    fs::remove(candidate, statEc);
  }
}

}  // namespace corvane::platform

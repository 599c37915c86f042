// Short-lived script files for child programs (the desktop's dialog and alert scripts): a new file
// with a random name in a given folder, made exclusively so that nothing already there is reused or
// followed, and removed when its owner goes away, whatever happened in between.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/error.h"

namespace corvane::platform {

class TempFile {
 public:
  // A new, empty file named prefix + random part + suffix in `dir`, open for writing.
  static Result<TempFile> Create(const std::filesystem::path& dir, std::string_view prefix,
                                 std::string_view suffix);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // Closes and deletes the file.
  ~TempFile();

  // Writes all of `bytes` and closes the file, so that another program may read it. The file stays
  // (it is still deleted at the end) when the write fails.
  Error WriteAndClose(std::string_view bytes);
  const std::filesystem::path& Path() const { return path_; }

 private:
  TempFile() = default;
  void close();
  void reset();

  std::filesystem::path path_;
  // A file descriptor or a HANDLE, as the platform has it; -1 when closed.
  std::intptr_t handle_ = -1;
};

// The user's temporary folder (TEMP/TMP on Windows, TMPDIR or /tmp elsewhere); empty when the
// system names none.
std::filesystem::path UserTempDir();

}  // namespace corvane::platform

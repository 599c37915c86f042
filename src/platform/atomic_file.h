// Crash-safe whole-file writes, the one way our files are saved (the state file, the root's key and
// certificates). A new version goes to a temporary file with a fresh random name beside the target,
// is written and flushed to the disk, then renamed over the old file (on Windows with
// write-through, tried again for a while when a reader holds the file without allowing that), and
// the folder is flushed so that the rename itself survives a power cut. A crash at any moment
// leaves the old version or the new one, never half of either.
//
//   if (Error e = platform::ReplaceFile(dir / "state.json", bytes, FileRights::kAsFolder)) ...
//   platform::RemoveStaleTemporaries(dir / "state.json");  // at start: what a crash left behind
//
// The steps go through FileSteps, so that tests can watch their order.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/error.h"

namespace corvane::platform {

// Who may read and write a new file.
enum class FileRights {
  // Mode 0600 on POSIX; on Windows a protected access list granting SYSTEM, Administrators and
  // the creating user only, whatever the folder lets others do.
  kOwnerOnly,
  // The folder decides: on Windows its inherited entries; on POSIX mode 0600, as our data folder
  // is owner-only.
  kAsFolder,
  // Mode 0644 on POSIX; on Windows the folder's inherited entries.
  kReadable,
};

// An open new file; closed by its destructor when Close was not called.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual Error Write(std::string_view bytes) = 0;
  // Until the bytes are on the disk (fsync, FlushFileBuffers).
  virtual Error Flush() = 0;
  virtual Error Close() = 0;
};

// The file-system steps of a crash-safe write.
class FileSteps {
 public:
  virtual ~FileSteps() = default;
  // A new file, made exclusively: never one that exists, nor through a link.
  virtual Result<std::unique_ptr<WritableFile>> CreateNew(const std::filesystem::path& file,
                                                          FileRights rights) = 0;
  // Renames `from` to `to` in the same folder. An existing `to` is replaced when `replace`;
  // otherwise the call fails with ErrFileExists() and `to` stays as it is.
  virtual Error Rename(const std::filesystem::path& from, const std::filesystem::path& to,
                       bool replace) = 0;
  // Makes the folder's entries (a rename into it) durable.
  virtual Error FlushFolder(const std::filesystem::path& dir) = 0;
  // Best effort: a file that cannot be removed stays.
  virtual void Remove(const std::filesystem::path& file) = 0;
};

// The system's steps; lives for the whole process.
FileSteps& SystemFileSteps();

// What CreateNewFile reports when another writer was first.
const Error& ErrFileExists();

// Replaces `file` (or creates it) with `bytes`. Errors read "<file> yazılamadı: <cause>"; on any
// failure the old file is untouched and the temporary file is gone.
Error ReplaceFile(const std::filesystem::path& file, std::string_view bytes, FileRights rights,
                  FileSteps& steps = SystemFileSteps());
// Like ReplaceFile, but only where no file is: ErrFileExists() when another writer was first,
// whose file then stays as it is.
Error CreateNewFile(const std::filesystem::path& file, std::string_view bytes, FileRights rights,
                    FileSteps& steps = SystemFileSteps());

// Temporary files of `file` (its name followed by ".tmp" or ".tmp-…") are kept by nothing once
// their writer ended: a crash between creating one and its rename leaves it behind. Removes those
// last written longer than `olderThan` ago; a younger one may belong to a save in progress in
// another process.
inline constexpr std::chrono::seconds kStaleAfter{60};
void RemoveStaleTemporaries(const std::filesystem::path& file,
                            std::chrono::seconds olderThan = kStaleAfter);

}  // namespace corvane::platform

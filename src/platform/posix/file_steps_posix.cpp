// The crash-safe write's steps on POSIX: open(O_EXCL|O_NOFOLLOW) with the mode forced past the
// umask, fsync, rename (or link for a first writer only), and fsync of the folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/posix/unique_fd.h"

namespace corvane::platform {
namespace fs = std::filesystem;
namespace {

using posix::UniqueFd;

Error lastError() {
  return errText(std::strerror(errno));
}

mode_t modeFor(FileRights rights) {
  return rights == FileRights::kReadable ? 0644 : 0600;
}

class PosixFile final : public WritableFile {
 public:
  explicit PosixFile(UniqueFd fd) : fd_(std::move(fd)) {}

  Error Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return lastError();
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  Error Flush() override { return ::fsync(fd_.get()) == 0 ? Error() : lastError(); }
  Error Close() override { return ::close(fd_.release()) == 0 ? Error() : lastError(); }

 private:
  UniqueFd fd_;
};

class PosixSteps final : public FileSteps {
 public:
  Result<std::unique_ptr<WritableFile>> CreateNew(const fs::path& file,
                                                  FileRights rights) override {
    const mode_t mode = modeFor(rights);
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return fail(lastError());
    // The mode given to open() is narrowed by the umask; a key file must be 0600 whatever the
    // umask, and a certificate readable whatever it is.
    if (::fchmod(fd.get(), mode) != 0) {
      const Error e = lastError();
      ::unlink(file.c_str());
      return fail(e);
    }
    return std::unique_ptr<WritableFile>(new PosixFile(std::move(fd)));
  }

  Error Rename(const fs::path& from, const fs::path& to, bool replace) override {
    if (replace) return ::rename(from.c_str(), to.c_str()) == 0 ? Error() : lastError();
    // link() puts the complete file in place only where no file is: a second writer loses
    // cleanly.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return {};
    }
    if (errno == EEXIST) return ErrFileExists();
    if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP) {
      // A file system without hard links: a plain rename, without the first-writer guarantee.
      return ::rename(from.c_str(), to.c_str()) == 0 ? Error() : lastError();
    }
    return lastError();
  }

  Error FlushFolder(const fs::path& dir) override {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return lastError();
    return ::fsync(fd.get()) == 0 ? Error() : lastError();
  }

  void Remove(const fs::path& file) override { ::unlink(file.c_str()); }
};

}  // namespace

FileSteps& SystemFileSteps() {
  static PosixSteps steps;
  return steps;
}

}  // namespace corvane::platform

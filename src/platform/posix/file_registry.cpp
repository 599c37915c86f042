#include "platform/posix/file_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "common/utf8.h"
#include "platform/posix/registry_json.h"
#include "platform/posix/unique_fd.h"
#include "platform/registry_tree.h"

namespace corvane::platform {

namespace {

using posix::UniqueFd;

constexpr const char* kDataFile = "registry.json";
constexpr const char* kLockFile = "registry.lock";

Error sysErr(std::string_view what, const std::filesystem::path& path, int err) {
  return errText(fmt::format("{} {}: {}", path.string(), what, std::strerror(err)));
}

// The whole content of a file; a missing file is reported with found = false.
struct FileText {
  bool found = false;
  std::string text;
};

Result<FileText> readAll(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return FileText{};
    return fail(sysErr("açılamadı", path, errno));
  }
  FileText out{true, {}};
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysErr("okunamadı", path, errno));
    }
    if (n == 0) break;
    out.text.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Error writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errText(std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string randomSuffix() {
  std::random_device rd;
  return fmt::format("{:08x}{:08x}", rd(), rd());
}

class FileStore final : public regtree::Store {
 public:
  FileStore(std::filesystem::path dir, std::filesystem::path machineIdFile)
      : dir_(std::move(dir)), machineIdFile_(std::move(machineIdFile)) {}

  Error View(const std::function<Error(const regtree::Tree&)>& fn) override {
    // Writers replace the file whole by rename, so a reader always sees one complete version.
    auto tree = load();
    if (!tree) return tree.error();
    return fn(*tree);
  }

  Error Update(const std::function<Error(regtree::Tree&)>& fn) override {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec) return errText(fmt::format("{} oluşturulamadı: {}", dir_.string(), ec.message()));
    auto lock = lockExclusive();
    if (!lock) return lock.error();
    auto tree = load();
    if (!tree) return tree.error();
    if (Error e = fn(*tree)) return e;
    return save(*tree);
  }

 private:
  Result<UniqueFd> lockExclusive() {
    auto path = dir_ / kLockFile;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) return fail(sysErr("açılamadı", path, errno));
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return fail(sysErr("kilitlenemedi", path, errno));
    }
    return fd;  // closing the descriptor releases the lock
  }

  Result<regtree::Tree> load() {
    auto file = readAll(dir_ / kDataFile);
    if (!file) return fail(file.error());
    regtree::Tree tree;
    if (file->found) {
      auto decoded = regtree::DecodeTree(file->text);
      if (!decoded) return fail(wrapErr((dir_ / kDataFile).string(), decoded.error()));
      tree = std::move(*decoded);
    }
    overlayMachineGuid(tree);
    return tree;
  }

  // The machine identifier is the machine's, not the store's: it is put in place on every load,
  // so it follows /etc/machine-id and a write to it does not last.
  void overlayMachineGuid(regtree::Tree& tree) {
    auto file = readAll(machineIdFile_);
    if (!file || !file->found) return;
    std::string guid = FormatMachineGuid(file->text);
    if (guid.empty() || !utf8::Valid(guid) || guid.find('\0') != std::string::npos) return;
    regtree::Node* n = &tree.Machine;
    for (std::string_view part : {"SOFTWARE", "Microsoft", "Cryptography"}) {
      regtree::Node* next = nullptr;
      for (auto& k : n->Keys) {
        if (regtree::SameName(k.Name, part)) next = &k;
      }
      if (!next) {
        std::string folded = regtree::FoldName(part);
        auto pos = std::find_if(n->Keys.begin(), n->Keys.end(), [&](const regtree::Node& k) {
          return regtree::FoldName(k.Name) > folded;
        });
        next = &*n->Keys.insert(pos, regtree::Node{tree.NextId++, std::string(part), {}, {}});
      }
      n = next;
    }
    for (auto& v : n->Values) {
      if (regtree::SameName(v.Name, "MachineGuid")) {
        v = regtree::Value{v.Name, regtree::ValueType::String, guid, 0};
        return;
      }
    }
    n->Values.push_back(regtree::Value{"MachineGuid", regtree::ValueType::String, guid, 0});
  }

  Error save(const regtree::Tree& tree) {
    auto target = dir_ / kDataFile;
    auto temp = dir_ / fmt::format("{}.tmp-{}-{}", kDataFile, ::getpid(), randomSuffix());
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) return sysErr("oluşturulamadı", temp, errno);
    Error e = writeAll(fd.get(), regtree::EncodeTree(tree));
    if (!e && ::fsync(fd.get()) != 0) e = errText(std::strerror(errno));
    if (!e && ::close(fd.release()) != 0) e = errText(std::strerror(errno));
    if (!e && ::rename(temp.c_str(), target.c_str()) != 0) e = errText(std::strerror(errno));
    if (e) {
      ::unlink(temp.c_str());
      return wrapErr(fmt::format("{} yazılamadı", target.string()), e);
    }
    // Make the rename itself durable.
    UniqueFd dirFd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd) ::fsync(dirFd.get());
    return {};
  }

  std::filesystem::path dir_;
  std::filesystem::path machineIdFile_;
};

bool isHex(std::string_view s) {
  return s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

}  // namespace

std::string PosixUserSid(uid_t uid) {
  if (uid == 0) return "S-1-5-18";
  return fmt::format("S-1-5-21-0-0-0-{}", uid);
}

std::string FormatMachineGuid(std::string_view id) {
  constexpr std::string_view kSpace = " \t\r\n";
  size_t b = id.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  id = id.substr(b, id.find_last_not_of(kSpace) - b + 1);
  if (id.size() != 32 || !isHex(id)) return std::string(id);
  std::string out;
  for (size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    char c = id[i];
    out += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

FileRegistry::FileRegistry(FileRegistryOptions options) {
  std::string sid =
      options.CurrentUserSid.empty() ? PosixUserSid(::geteuid()) : options.CurrentUserSid;
  inner_ = regtree::NewTreeRegistry(
      std::make_shared<FileStore>(std::move(options.Dir), std::move(options.MachineIdFile)),
      std::move(sid));
}

FileRegistry::~FileRegistry() = default;

Result<RegistryKeyPtr> FileRegistry::OpenKey(RegRoot root, std::string_view path,
                                             RegAccess access) {
  return inner_->OpenKey(root, path, access);
}

Result<RegistryKeyPtr> FileRegistry::CreateKey(RegRoot root, std::string_view path,
                                               RegAccess access) {
  return inner_->CreateKey(root, path, access);
}

Error FileRegistry::DeleteKey(RegRoot root, std::string_view path) {
  return inner_->DeleteKey(root, path);
}

}  // namespace corvane::platform

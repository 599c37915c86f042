#include "platform/posix/file_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "common/gofmt.h"
#include "common/utf8.h"
#include "platform/atomic_file.h"
#include "platform/posix/registry_json.h"
#include "platform/posix/unique_fd.h"
#include "platform/registry_tree.h"

namespace corvane::platform {

namespace {

using posix::UniqueFd;

constexpr const char* kLockFile = "registry.lock";
constexpr const char* kMachineFile = "HKLM.json";
constexpr std::string_view kUserPrefix = "HKU-";
constexpr std::string_view kSuffix = ".json";

Error sysErr(std::string_view what, const std::filesystem::path& path, int err) {
  return errText(fmt::format("{} {}: {}", path.string(), what, std::strerror(err)));
}

// The whole content of a file; a missing file is reported with found = false.
struct FileText {
  bool found = false;
  std::string text;
};

Result<FileText> readAll(const std::filesystem::path& path, bool noFollow) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0)));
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

// The file of a user's hive: "HKU-<name>.json", the name as the registry compares it. Only names
// made of ASCII letters, digits, '-', '_' and '.' are taken (every SID, ".DEFAULT" and the
// "_Classes" hives), so that a name is always a plain file name below its prefix.
std::optional<std::string> userFileName(std::string_view hive) {
  if (hive.empty()) return std::nullopt;
  for (char c : hive) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    if (!ok) return std::nullopt;
  }
  return fmt::format("{}{}{}", kUserPrefix, regtree::FoldName(hive), kSuffix);
}

class FileStore final : public regtree::Store {
 public:
  FileStore(std::filesystem::path dir, std::filesystem::path machineIdFile)
      : dir_(std::move(dir)), machineIdFile_(std::move(machineIdFile)) {}

  Error View(const std::function<Error(const regtree::Tree&)>& fn) override {
    // Writers replace a file whole by rename, so a reader always sees one complete version of each
    // hive.
    auto loaded = load();
    if (!loaded) return loaded.error();
    return fn(loaded->tree);
  }

  Error Update(const std::function<Error(regtree::Tree&)>& fn) override {
    if (Error e = makeDir()) return e;
    auto lock = lockExclusive();
    if (!lock) return lock.error();
    auto loaded = load();
    if (!loaded) return loaded.error();
    if (Error e = fn(loaded->tree)) return e;
    return save(*loaded);
  }

 private:
  // One entry per hive file: what it held when loaded (encoded without its counter), so that
  // only the hives a change touched are written.
  struct Loaded {
    regtree::Tree tree;
    std::map<std::string, std::string> before;  // file name -> encoded hive
  };

  Error makeDir() {
    std::error_code ec;
    if (std::filesystem::is_directory(dir_, ec)) return {};
    if (dir_.has_parent_path()) std::filesystem::create_directories(dir_.parent_path(), ec);
    if (ec || (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST)) {
      int err = ec ? ec.value() : errno;
      return sysErr("oluşturulamadı", dir_, err);
    }
    return {};
  }

  Result<UniqueFd> lockExclusive() {
    auto path = dir_ / kLockFile;
    // Not through a symbolic link: whoever planted it would have us create or lock their file.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return fail(sysErr("açılamadı", path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return fail(errText(fmt::format("{} sıradan bir dosya değil", path.string())));
    }
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return fail(sysErr("kilitlenemedi", path, errno));
    }
    return fd;  // closing the descriptor releases the lock
  }

  // Reads one hive file into `into`; a missing file leaves it as it is.
  Error loadHive(const std::string& name, regtree::Node& into, bool& present,
                 std::uint64_t& nextId) {
    auto path = dir_ / name;
    auto file = readAll(path, true);
    if (!file) return file.error();
    if (!file->found) return {};
    auto decoded = regtree::DecodeHive(file->text);
    if (!decoded) return wrapErr(path.string(), decoded.error());
    nextId = std::max(nextId, decoded->NextId);
    present = decoded->Hive.has_value();
    if (present) into = std::move(*decoded->Hive);
    return {};
  }

  Result<Loaded> load() {
    Loaded out;
    std::uint64_t nextId = out.tree.NextId;
    bool present = false;
    if (Error e = loadHive(kMachineFile, out.tree.Machine, present, nextId)) return fail(e);
    std::error_code ec;
    std::vector<std::string> userFiles;
    for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name.starts_with(kUserPrefix) && name.ends_with(kSuffix)) userFiles.push_back(name);
    }
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return fail(sysErr("okunamadı", dir_, ec.value()));
    }
    for (const auto& name : userFiles) {
      regtree::Node hive;
      present = false;
      if (Error e = loadHive(name, hive, present, nextId)) return fail(e);
      if (!present) continue;
      if (userFileName(hive.Name) != name) {
        return fail(wrapErr((dir_ / name).string(), errText("kayıt defteri dosyası bozuk")));
      }
      out.tree.Users.Keys.push_back(std::move(hive));
    }
    std::sort(out.tree.Users.Keys.begin(), out.tree.Users.Keys.end(),
              [](const regtree::Node& a, const regtree::Node& b) {
                return regtree::FoldName(a.Name) < regtree::FoldName(b.Name);
              });
    out.tree.NextId = nextId;
    // Identities are unique over the whole tree, whatever the files say.
    out.tree.NextId = std::max(out.tree.NextId, maxId(out.tree.Machine) + 1);
    out.tree.NextId = std::max(out.tree.NextId, maxId(out.tree.Users) + 1);
    overlayMachineGuid(out.tree);
    out.before = encodeAll(out.tree);
    return out;
  }

  static std::uint64_t maxId(const regtree::Node& n) {
    std::uint64_t m = n.Id;
    for (const auto& k : n.Keys) m = std::max(m, maxId(k));
    return m;
  }

  // Every hive of the tree, encoded without its counter, by file name.
  static std::map<std::string, std::string> encodeAll(const regtree::Tree& tree) {
    std::map<std::string, std::string> out;
    auto put = [&](const std::string& name, const regtree::Node& hive) {
      auto text = regtree::EncodeHive({hive, 0});
      out[name] = text ? *text : std::string();
    };
    put(kMachineFile, tree.Machine);
    for (const auto& user : tree.Users.Keys) {
      if (auto name = userFileName(user.Name)) put(*name, user);
    }
    return out;
  }

  // Writes the hives that changed, each alone; a hive that went away keeps its file, empty, so
  // that its counter is never taken back.
  Error save(const Loaded& loaded) {
    const regtree::Tree& tree = loaded.tree;
    // The HKU root only holds the users' hives; it has no file for values of its own.
    if (!tree.Users.Values.empty()) return ErrAccessDenied();
    for (const auto& user : tree.Users.Keys) {
      if (!userFileName(user.Name)) {
        return errText(fmt::format("geçersiz kullanıcı kovanı adı {}", gofmt::Quote(user.Name)));
      }
    }
    auto after = encodeAll(tree);
    for (const auto& [name, text] : after) {
      auto old = loaded.before.find(name);
      if (old != loaded.before.end() && old->second == text) continue;
      const regtree::Node* hive = &tree.Machine;
      if (name != kMachineFile) {
        for (const auto& user : tree.Users.Keys) {
          if (userFileName(user.Name) == name) hive = &user;
        }
      }
      if (Error e = writeHive(name, {*hive, tree.NextId})) return e;
    }
    for (const auto& [name, text] : loaded.before) {
      if (!after.contains(name)) {
        if (Error e = writeHive(name, {std::nullopt, tree.NextId})) return e;
      }
    }
    return {};
  }

  Error writeHive(const std::string& name, const regtree::HiveFile& file) {
    auto target = dir_ / name;
    auto encoded = regtree::EncodeHive(file);
    if (!encoded) return wrapErr(fmt::format("{} yazılamadı", target.string()), encoded.error());
    return ReplaceFile(target, *encoded, FileRights::kAsFolder);
  }

  // The machine identifier is the machine's, not the store's: it is put in place on every load,
  // so it follows /etc/machine-id and a write to it does not last.
  void overlayMachineGuid(regtree::Tree& tree) {
    auto file = readAll(machineIdFile_, false);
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
        next = &*n->Keys.insert(pos, regtree::Node{tree.NextId++, std::string(part), {}, {}, {}});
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

Result<RegistryKeyPtr> FileRegistry::CreateNewKey(RegRoot root, std::string_view path,
                                                  RegAccess access) {
  return inner_->CreateNewKey(root, path, access);
}

Error FileRegistry::SetKeySecurity(RegRoot root, std::string_view path, std::string_view sddl) {
  return inner_->SetKeySecurity(root, path, sddl);
}

Result<std::string> FileRegistry::KeySecurity(RegRoot root, std::string_view path) {
  return inner_->KeySecurity(root, path);
}

}  // namespace corvane::platform

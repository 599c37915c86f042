// What the POSIX file store adds to the registry contract: several processes on one store,
// persistence, the machine identifier, damaged files and the current user's hive.
#include "platform/posix/file_registry.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/registry_tree.h"
#include "test_paths.h"

namespace corvane::platform {
namespace {

using testing::TempDir;

FileRegistry storeAt(const std::filesystem::path& dir, std::string sid = {},
                     std::filesystem::path machineId = "/nonexistent/machine-id") {
  return FileRegistry(
      {.Dir = dir, .MachineIdFile = std::move(machineId), .CurrentUserSid = std::move(sid)});
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(FileRegistry, SeparateProcessesWritingAtOnceLoseNothing) {
  TempDir dir;
  constexpr int kPerWriter = 60;
  std::vector<std::thread> children;
  std::vector<int> codes(2, -1);
  for (int i = 0; i < 2; ++i) {
    children.emplace_back([&, i] {
      Command c;
      c.Program = testing::ChildPath();
      c.Args = {"reg-writer", dir.str(), fmt::format("child{}-", i), std::to_string(kPerWriter)};
      auto r = RunProcess(c);
      codes[static_cast<size_t>(i)] = r ? r->ExitCode : -2;
    });
  }
  auto reg = storeAt(dir.path());
  for (int i = 0; i < kPerWriter; ++i) {
    auto k = reg.CreateKey(RegRoot::HKLM, "SOFTWARE\\Shared", RegAccess::Write);
    ASSERT_TRUE(k.has_value()) << k.error().message();
    ASSERT_FALSE((*k)->SetDWord(fmt::format("parent-{}", i), static_cast<std::uint32_t>(i)));
  }
  for (auto& t : children) t.join();
  EXPECT_EQ(codes, (std::vector<int>{0, 0}));

  auto k = reg.OpenKey(RegRoot::HKLM, "software\\shared", RegAccess::Read);
  ASSERT_TRUE(k.has_value()) << k.error().message();
  for (const char* prefix : {"parent-", "child0-", "child1-"}) {
    for (int i = 0; i < kPerWriter; ++i) {
      auto v = (*k)->GetDWord(prefix + std::to_string(i));
      EXPECT_EQ(v.value_or(9999), static_cast<std::uint32_t>(i)) << prefix << i;
    }
  }
  // Every temporary file was renamed into place.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"HKLM.json", "registry.lock"}));
}

TEST(FileRegistry, AnotherInstanceSeesWhatWasWritten) {
  TempDir dir;
  {
    auto reg = storeAt(dir.path());
    auto k = reg.CreateKey(RegRoot::HKLM, "SOFTWARE\\Policies\\Test", RegAccess::Write);
    ASSERT_TRUE(k.has_value());
    ASSERT_FALSE((*k)->SetString("ProxyPacUrl", "http://127.0.0.1:8878/proxy.pac"));
    ASSERT_FALSE((*k)->SetDWord("Locked", 1));
  }
  auto reg = storeAt(dir.path());
  auto k = reg.OpenKey(RegRoot::HKLM, "SOFTWARE\\Policies\\Test", RegAccess::Read);
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ((*k)->GetString("ProxyPacUrl").value_or(""), "http://127.0.0.1:8878/proxy.pac");
  EXPECT_EQ((*k)->GetDWord("Locked").value_or(0), 1u);
}

TEST(FileRegistry, ReadsTheMachineGuidFromTheMachineId) {
  TempDir dir;
  auto machineId = dir.path() / "machine-id";
  std::ofstream(machineId) << "0123456789abcdef0123456789ABCDEF\n";
  auto reg = storeAt(dir.path() / "store", {}, machineId);
  auto k = reg.OpenKey(RegRoot::HKLM, "SOFTWARE\\Microsoft\\Cryptography", RegAccess::ReadWrite);
  ASSERT_TRUE(k.has_value()) << k.error().message();
  EXPECT_EQ((*k)->GetString("MachineGuid").value_or(""), "01234567-89ab-cdef-0123-456789abcdef");
  // Reading created nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "store"));
  // The value is the machine's: a write does not replace it.
  EXPECT_FALSE((*k)->SetString("MachineGuid", "other"));
  EXPECT_EQ((*k)->GetString("MachineGuid").value_or(""), "01234567-89ab-cdef-0123-456789abcdef");

  auto without = storeAt(dir.path() / "store");
  auto k2 = without.OpenKey(RegRoot::HKLM, "SOFTWARE\\Microsoft\\Cryptography", RegAccess::Read);
  ASSERT_TRUE(k2.has_value());
  EXPECT_EQ((*k2)->GetString("MachineGuid").value_or("other"), "other");
}

TEST(FileRegistry, FormatsMachineIdsLikeWindowsGuids) {
  EXPECT_EQ(FormatMachineGuid("0123456789ABCDEF0123456789abcdef"),
            "01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_EQ(FormatMachineGuid("  not-a-plain-id \n"), "not-a-plain-id");
  EXPECT_EQ(FormatMachineGuid("0123456789abcdef0123456789abcdeX"),
            "0123456789abcdef0123456789abcdeX");
  EXPECT_EQ(FormatMachineGuid("\n"), "");
}

TEST(FileRegistry, DamagedFileIsReportedAndNotOverwritten) {
  TempDir dir;
  const std::string garbage = "{\"format\":1,\"HKLM\":";
  std::ofstream(dir.path() / "HKLM.json") << garbage;
  auto reg = storeAt(dir.path());
  auto open = reg.OpenKey(RegRoot::HKLM, "SOFTWARE", RegAccess::Read);
  ASSERT_FALSE(open.has_value());
  EXPECT_FALSE(open.error().Is(ErrNotExist()));
  EXPECT_NE(open.error().message().find("bozuk"), std::string::npos) << open.error().message();
  EXPECT_FALSE(reg.CreateKey(RegRoot::HKLM, "SOFTWARE\\X", RegAccess::Write).has_value());
  EXPECT_EQ(readFile(dir.path() / "HKLM.json"), garbage);
}

TEST(FileRegistry, CurrentUserIsTheHiveOfItsSid) {
  TempDir dir;
  auto alice = storeAt(dir.path(), "S-1-5-21-1-2-3-1001");
  auto k = alice.CreateKey(RegRoot::HKCU,
                           "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                           RegAccess::Write);
  ASSERT_TRUE(k.has_value());
  ASSERT_FALSE((*k)->SetString("AutoConfigURL", "http://127.0.0.1:8878/proxy.pac"));

  auto service = storeAt(dir.path(), "S-1-5-18");
  auto users = service.OpenKey(RegRoot::HKU, "", RegAccess::Read);
  ASSERT_TRUE(users.has_value());
  EXPECT_EQ((*users)->SubKeyNames().value_or(std::vector<std::string>{}),
            std::vector<std::string>{"S-1-5-21-1-2-3-1001"});
  auto u = service.OpenKey(
      RegRoot::HKU,
      "S-1-5-21-1-2-3-1001\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
      RegAccess::Read);
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ((*u)->GetString("AutoConfigURL").value_or(""), "http://127.0.0.1:8878/proxy.pac");
  // The service's own HKCU is another hive.
  EXPECT_TRUE(
      service.OpenKey(RegRoot::HKCU, "Software", RegAccess::Read).error().Is(ErrNotExist()));

  EXPECT_EQ(PosixUserSid(0), "S-1-5-18");
  EXPECT_EQ(PosixUserSid(1000), "S-1-5-21-0-0-0-1000");
}

std::string keyPath(size_t depth) {
  std::string path = "SOFTWARE";
  for (size_t i = 1; i < depth; ++i) path += "\\k";
  return path;
}

// A key deeper than the limit is refused before anything is saved, and one right at the limit is
// saved and read back, so no saved file is ever unreadable.
TEST(FileRegistry, DeepKeysAreRefusedAndTheFileStaysReadable) {
  TempDir dir;
  {
    auto reg = storeAt(dir.path());
    auto deepest = reg.CreateKey(RegRoot::HKLM, keyPath(regtree::kMaxKeyDepth), RegAccess::Write);
    ASSERT_TRUE(deepest.has_value()) << deepest.error().message();
    ASSERT_FALSE((*deepest)->SetDWord("Depth", regtree::kMaxKeyDepth));
    auto tooDeep =
        reg.CreateKey(RegRoot::HKLM, keyPath(regtree::kMaxKeyDepth + 1), RegAccess::Write);
    ASSERT_FALSE(tooDeep.has_value());
    EXPECT_NE(tooDeep.error().message().find("çok derin"), std::string::npos)
        << tooDeep.error().message();
    // HKCU counts the user's hive as a level of its own.
    EXPECT_FALSE(
        reg.CreateKey(RegRoot::HKCU, keyPath(regtree::kMaxKeyDepth), RegAccess::Write).has_value());
  }
  auto again = storeAt(dir.path());
  auto k = again.OpenKey(RegRoot::HKLM, keyPath(regtree::kMaxKeyDepth), RegAccess::Read);
  ASSERT_TRUE(k.has_value()) << k.error().message();
  EXPECT_EQ((*k)->GetDWord("Depth").value_or(0), regtree::kMaxKeyDepth);
}

TEST(FileRegistry, FilesAreTheOwnersAlone) {
  TempDir dir;
  auto store = dir.path() / "store";
  auto reg = storeAt(store, "S-1-5-21-1-2-3-1001");
  ASSERT_FALSE((*reg.CreateKey(RegRoot::HKLM, "SOFTWARE\\X", RegAccess::Write))->SetDWord("a", 1));
  ASSERT_FALSE((*reg.CreateKey(RegRoot::HKCU, "Software\\X", RegAccess::Write))->SetDWord("a", 1));
  auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(store), 0700u);
  for (const char* f : {"registry.lock", "HKLM.json", "HKU-S-1-5-21-1-2-3-1001.json"}) {
    EXPECT_EQ(mode(store / f), 0600u) << f;
  }
}

// A symbolic link planted where the store keeps its files is refused, never followed.
TEST(FileRegistry, SymbolicLinksInTheStoreAreRefused) {
  TempDir dir;
  auto store = dir.path() / "store";
  std::filesystem::create_directory(store);
  auto target = dir.path() / "elsewhere";
  std::filesystem::create_symlink(target, store / "registry.lock");
  auto reg = storeAt(store);
  EXPECT_FALSE(reg.CreateKey(RegRoot::HKLM, "SOFTWARE\\X", RegAccess::Write).has_value());
  EXPECT_FALSE(std::filesystem::exists(target));

  // A data file that is a link is not read either.
  std::filesystem::remove(store / "registry.lock");
  {
    auto other = storeAt(dir.path() / "other");
    ASSERT_FALSE(
        (*other.CreateKey(RegRoot::HKLM, "SOFTWARE\\X", RegAccess::Write))->SetDWord("a", 1));
  }
  std::filesystem::create_symlink(dir.path() / "other" / "HKLM.json", store / "HKLM.json");
  auto open = reg.OpenKey(RegRoot::HKLM, "SOFTWARE\\X", RegAccess::Read);
  ASSERT_FALSE(open.has_value());
  EXPECT_FALSE(open.error().Is(ErrNotExist())) << open.error().message();
}

// Each hive is a file of its own, written only when that hive changes: a user's writes never
// rewrite HKLM's file, so its rights can differ from the user's.
TEST(FileRegistry, EachHiveIsAFileOfItsOwn) {
  TempDir dir;
  auto reg = storeAt(dir.path(), "S-1-5-21-1-2-3-1001");
  ASSERT_FALSE((*reg.CreateKey(RegRoot::HKLM, "SOFTWARE\\M", RegAccess::Write))->SetDWord("m", 1));
  auto machine = dir.path() / "HKLM.json";
  struct stat before {};
  ASSERT_EQ(::stat(machine.c_str(), &before), 0);
  const std::string machineText = readFile(machine);

  auto user = reg.CreateKey(RegRoot::HKCU, "Software\\U", RegAccess::Write);
  ASSERT_TRUE(user.has_value());
  ASSERT_FALSE((*user)->SetString("u", "kullanıcı"));
  auto other = storeAt(dir.path(), "S-1-5-21-1-2-3-1002");
  ASSERT_FALSE(
      (*other.CreateKey(RegRoot::HKCU, "Software\\U", RegAccess::Write))->SetDWord("o", 2));

  struct stat after {};
  ASSERT_EQ(::stat(machine.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not replaced
  EXPECT_EQ(readFile(machine), machineText);
  EXPECT_NE(machineText.find("\"M\""), std::string::npos);
  for (const char* f : {"HKU-S-1-5-21-1-2-3-1001.json", "HKU-S-1-5-21-1-2-3-1002.json"}) {
    std::string text = readFile(dir.path() / f);
    EXPECT_NE(text.find("\"U\""), std::string::npos) << f;
    EXPECT_EQ(text.find("\"M\""), std::string::npos) << f;
  }

  // A deleted hive keeps its file, so handles on its old keys stay dead when it is made again.
  auto stale = reg.OpenKey(RegRoot::HKCU, "Software\\U", RegAccess::Read);
  ASSERT_TRUE(stale.has_value());
  ASSERT_FALSE(reg.DeleteKey(RegRoot::HKU, "S-1-5-21-1-2-3-1001"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "HKU-S-1-5-21-1-2-3-1001.json"));
  ASSERT_TRUE(reg.CreateKey(RegRoot::HKCU, "Software\\U", RegAccess::Write).has_value());
  EXPECT_TRUE((*stale)->GetString("u").error().Is(ErrKeyDeleted()));

  // Names under HKU must be able to name a file; the HKU root holds no values.
  EXPECT_FALSE(reg.CreateKey(RegRoot::HKU, "../x", RegAccess::Write).has_value());
  auto users = reg.OpenKey(RegRoot::HKU, "", RegAccess::ReadWrite);
  ASSERT_TRUE(users.has_value());
  EXPECT_TRUE((*users)->SetDWord("x", 1));
}

}  // namespace
}  // namespace corvane::platform

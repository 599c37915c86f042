// Our files survive a crash at any moment. Two ways to show it: the steps every writer of ours
// takes, watched through the file-system seam and checked in order for each of them, with a
// failure at every step; and a real child process that saves the state in a loop, killed at
// random moments, after which the state always loads, old or new.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "mitm/root_ca.h"
#include "platform/atomic_file.h"
#include "platform/memory_registry.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/test_paths.h"
#include "store/store.h"
#include "support/wine.h"

#ifndef _WIN32
#include "platform/posix/file_registry.h"
#endif

namespace corvane::store {
namespace {

namespace fs = std::filesystem;
using platform::FileRights;
using platform::testing::TempDir;

// A file name as the steps name it: a temporary file by its target's name and "~".
std::string shown(const fs::path& p) {
  std::string name = PathText(p.filename());
  if (const size_t mark = name.find(".tmp-"); mark != std::string::npos) {
    name = name.substr(0, mark) + "~";
  }
  return name;
}

const char* rightsName(FileRights r) {
  switch (r) {
    case FileRights::kOwnerOnly:
      return "owner-only";
    case FileRights::kAsFolder:
      return "as-folder";
    case FileRights::kReadable:
      return "readable";
  }
  return "?";
}

// Does every step for real and records it; fails the step named in `failAt` instead.
class RecordingSteps final : public platform::FileSteps {
 public:
  std::vector<std::string> steps;
  std::string failAt;  // "create", "write", "flush", "close", "rename"

  Result<std::unique_ptr<platform::WritableFile>> CreateNew(const fs::path& file,
                                                            FileRights rights) override {
    steps.push_back("create " + shown(file) + " " + rightsName(rights));
    if (failAt == "create") return fail(errText("yer yok"));
    auto real = platform::SystemFileSteps().CreateNew(file, rights);
    if (!real) return fail(real.error());
    return std::unique_ptr<platform::WritableFile>(new File(*this, std::move(*real)));
  }
  Error Rename(const fs::path& from, const fs::path& to, bool replace) override {
    steps.push_back("rename " + shown(from) + " " + shown(to) + (replace ? " replace" : " new"));
    if (failAt == "rename") return errText("erişim engellendi");
    return platform::SystemFileSteps().Rename(from, to, replace);
  }
  Error FlushFolder(const fs::path& dir) override {
    steps.push_back("flush-folder");
    return platform::SystemFileSteps().FlushFolder(dir);
  }
  void Remove(const fs::path& file) override {
    steps.push_back("remove " + shown(file));
    platform::SystemFileSteps().Remove(file);
  }

 private:
  class File final : public platform::WritableFile {
   public:
    File(RecordingSteps& owner, std::unique_ptr<platform::WritableFile> real)
        : owner_(owner), real_(std::move(real)) {}
    Error Write(std::string_view bytes) override {
      return step("write", [&] { return real_->Write(bytes); });
    }
    Error Flush() override {
      return step("flush", [&] { return real_->Flush(); });
    }
    Error Close() override {
      return step("close", [&] { return real_->Close(); });
    }

   private:
    // The real step is done either way, so that a failed one leaves what the system would (an
    // open handle would keep the temporary file from being removed on Windows).
    Error step(const std::string& name, const std::function<Error()>& real) {
      owner_.steps.push_back(name);
      const Error e = real();
      if (owner_.failAt == name) return errText("g/ç hatası");
      return e;
    }
    RecordingSteps& owner_;
    std::unique_ptr<platform::WritableFile> real_;
  };
};

std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = PathText(entry.path().filename());
    if (name.find(".tmp") != std::string::npos) names.push_back(name);
  }
  return names;
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

State sample(std::int64_t version) {
  State s;
  s.InstallID = "0123456789abcdef";
  s.InstalledAt = version;
  s.ProtectionEnabled = true;
  s.Settings = DefaultSettings();
  return s;
}

std::vector<std::string> writeSteps(const std::string& name, const std::string& rights,
                                    bool replace) {
  return {"create " + name + "~ " + rights,
          "write",
          "flush",
          "close",
          "rename " + name + "~ " + name + (replace ? " replace" : " new"),
          "flush-folder"};
}

TEST(DurableWrites, EveryWriterWritesFlushesRenamesAndFlushesTheFolder) {
  TempDir tmp;
  auto registry = platform::NewMemoryRegistry();
  struct Case {
    const char* writer;
    std::function<Error(RecordingSteps&)> write;
    std::vector<std::string> want;
  };
  const fs::path caDir = tmp.path() / "ca";
  const auto now = std::chrono::system_clock::now();
  std::vector<std::string> newRoot = writeSteps("corvane-ca.pem", "owner-only", false);
  for (const char* cert : {"corvane-ca-cert.pem", "corvane-ca-cert.cer"}) {
    for (const std::string& step : writeSteps(cert, "readable", true)) newRoot.push_back(step);
  }
  std::vector<std::string> renewedRoot = newRoot;
  renewedRoot[4] = "rename corvane-ca.pem~ corvane-ca.pem replace";
  const Case cases[] = {
      {"the state file",
       [&](RecordingSteps& steps) {
         return Store(tmp.path() / "data", *registry, steps).Save(sample(1));
       },
       writeSteps("state.json", "as-folder", true)},
      {"the state file again",
       [&](RecordingSteps& steps) {
         return Store(tmp.path() / "data", *registry, steps).Save(sample(2));
       },
       writeSteps("state.json", "as-folder", true)},
      {"a new root (first writer wins)",
       [&](RecordingSteps& steps) {
         auto root = mitm::RootCA::LoadOrCreate(caDir, now, steps);
         return root ? Error() : root.error();
       },
       newRoot},
      {"a root replaced as it expires",
       [&](RecordingSteps& steps) {
         auto root = mitm::RootCA::LoadOrCreate(caDir, now + std::chrono::days(3640), steps);
         return root ? Error() : root.error();
       },
       renewedRoot},
  };
  for (const Case& c : cases) {
    RecordingSteps steps;
    EXPECT_FALSE(c.write(steps)) << c.writer;
    EXPECT_EQ(steps.steps, c.want) << c.writer;
  }
  EXPECT_TRUE(leftovers(tmp.path() / "data").empty());
  EXPECT_TRUE(leftovers(caDir).empty());
}

TEST(DurableWrites, AFailedStepLeavesTheOldFileAndNoTemporary) {
  TempDir tmp;
  auto registry = platform::NewMemoryRegistry();
  const fs::path dir = tmp.path() / "data";
  ASSERT_FALSE(Store(dir, *registry).Save(sample(1)));
  const std::string before = readAll(dir / "state.json");
  for (const char* failAt : {"create", "write", "flush", "close", "rename"}) {
    RecordingSteps steps;
    steps.failAt = failAt;
    const Error e = Store(dir, *registry, steps).Save(sample(2));
    ASSERT_TRUE(e) << failAt;
    EXPECT_TRUE(e.message().starts_with(PathText(dir / "state.json") + " yazılamadı: "))
        << e.message();
    EXPECT_EQ(readAll(dir / "state.json"), before) << failAt;
    EXPECT_TRUE(leftovers(dir).empty()) << failAt;
    // Nothing is renamed after a failed write, and a temporary file made is removed.
    const bool renamed = std::any_of(steps.steps.begin(), steps.steps.end(),
                                     [](const auto& s) { return s.starts_with("rename"); });
    EXPECT_EQ(renamed, std::string_view(failAt) == "rename") << failAt;
    const bool removed = !steps.steps.empty() && steps.steps.back() == "remove state.json~";
    EXPECT_EQ(removed, std::string_view(failAt) != "create") << failAt;
  }
  EXPECT_EQ(Store(dir, *registry).Load().Record, sample(1));
}

TEST(DurableWrites, StaleTemporariesGoAndLiveOnesStay) {
  TempDir tmp;
  const fs::path file = tmp.path() / "state.json";
  const auto write = [&](const std::string& name, std::chrono::minutes age) {
    std::ofstream(tmp.path() / name) << "half a fi";
    fs::last_write_time(tmp.path() / name, fs::file_time_type::clock::now() - age);
  };
  write("state.json.tmp", std::chrono::minutes(5));  // the fixed name older versions used
  write("state.json.tmp-0011223344556677", std::chrono::minutes(5));
  write("state.json.tmp-8899aabbccddeeff", std::chrono::minutes(0));  // a save in progress
  write("state.json.tmpfile", std::chrono::minutes(5));               // not ours
  write("other.json.tmp-0011223344556677", std::chrono::minutes(5));  // another file's
  fs::create_directory(tmp.path() / "state.json.tmp-dir");            // not a file

  platform::RemoveStaleTemporaries(file);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(tmp.path())) {
    left.push_back(PathText(entry.path().filename()));
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"other.json.tmp-0011223344556677",
                                            "state.json.tmp-8899aabbccddeeff", "state.json.tmp-dir",
                                            "state.json.tmpfile"}));
}

// The child saves the state in `dir` over and over, each time with the next version, until it is
// killed (store_child.cpp).
std::string childPath() {
#ifdef _WIN32
  return platform::testing::U8(platform::testing::SelfDir() / "store_child.exe");
#else
  return platform::testing::U8(platform::testing::SelfDir() / "store_child");
#endif
}

TEST(DurableWrites, AStateSaverKilledAtRandomMomentsNeverLeavesABrokenFile) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "data";
  std::vector<std::string> args = {platform::testing::U8(dir)};
#ifdef _WIN32
  platform::Registry& registry = platform::SystemRegistry();
  // Under Wine a process takes a good part of a second to start: fewer, longer runs.
  const bool wine = testsupport::RunningUnderWine();
  const int kills = wine ? 6 : 25;
  std::uniform_int_distribution<int> lifetime(wine ? 800 : 150, wine ? 2500 : 600);
#else
  const fs::path regDir = tmp.path() / "registry";
  const fs::path machineId = tmp.path() / "machine-id";
  std::ofstream(machineId) << "0123456789abcdef0123456789abcdef\n";
  platform::FileRegistry registry(
      {.Dir = regDir, .MachineIdFile = machineId, .CurrentUserSid = {}});
  args.push_back(platform::testing::U8(regDir));
  args.push_back(platform::testing::U8(machineId));
  const int kills = 25;
  std::uniform_int_distribution<int> lifetime(20, 200);
#endif
  Store store(dir, registry);
  ASSERT_FALSE(store.Save(sample(0)));
  std::mt19937 random(std::random_device{}());
  std::int64_t seen = 0;
  int advanced = 0;
  for (int i = 0; i < kills; ++i) {
    auto run = platform::RunProcess({.Program = childPath(),
                                     .Args = args,
                                     .Timeout = std::chrono::milliseconds(lifetime(random))});
    ASSERT_FALSE(run) << "the saver ended by itself";
    ASSERT_TRUE(run.error().Is(platform::ErrProcessTimeout())) << run.error().message();
    const LoadResult loaded = store.Load();
    ASSERT_TRUE(loaded.Record) << "kill " << i << ": " << loaded.Err.message();
    ASSERT_FALSE(loaded.Err) << "kill " << i << ": " << loaded.Err.message();
    // Old or new, never older than what was seen: each version is whole.
    ASSERT_GE(loaded.Record->InstalledAt, seen) << "kill " << i;
    if (loaded.Record->InstalledAt > seen) ++advanced;
    seen = loaded.Record->InstalledAt;
  }
  EXPECT_GT(advanced, 0) << "the saver never got to save";
  // What the kills left behind is cleaned up at the next start.
  platform::RemoveStaleTemporaries(dir / "state.json", std::chrono::seconds(0));
  EXPECT_TRUE(leftovers(dir).empty());
}

}  // namespace
}  // namespace corvane::store

// The state file on disk: the three load outcomes for every kind of bad file, an atomic save that
// leaves the old file intact when it fails, and one lock that keeps concurrent use consistent.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/memory_registry.h"
#include "platform/test_paths.h"
#include "secure/signing.h"
#include "store/envelope.h"
#include "store/store.h"

namespace corvane::store {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempDir;

std::unique_ptr<platform::Registry> machine(std::string_view guid) {
  auto reg = platform::NewMemoryRegistry();
  auto key = reg->CreateKey(platform::RegRoot::HKLM, "SOFTWARE\\Microsoft\\Cryptography",
                            platform::RegAccess::ReadWrite);
  EXPECT_FALSE((*key)->SetString("MachineGuid", guid));
  return reg;
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeAll(const fs::path& p, std::string_view content) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

State sample() {
  State s;
  s.InstallID = "a1b2c3d4e5f60718";
  s.InstalledAt = 1765000000;
  s.ProtectionEnabled = true;
  s.Settings = DefaultSettings();
  return s;
}

class StoreTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::unique_ptr<platform::Registry> reg = machine("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
  fs::path dir = tmp.path() / "pd" / "Corvane";
  Store store{dir, *reg};

  // An envelope around the given state bytes, signed for this machine.
  std::string signedFile(std::string_view stateJSON) {
    return MarshalEnvelope(stateJSON, secure::Sign(*reg, stateJSON).value());
  }
};

TEST(Settings, Defaults) {
  const Settings d = DefaultSettings();
  EXPECT_TRUE(d.LLMEnabled);
  EXPECT_EQ(d.LLMModel, "gemma3:4b");
  EXPECT_EQ(d.LLMBaseURL, "http://127.0.0.1:11434");
  EXPECT_EQ(d.LLMTimeout, 20);
}

TEST_F(StoreTest, SaveWritesSignedCompactFileAndLoadReadsItBack) {
  State s = sample();
  s.DeviceToken = "dev-token";
  s.PanelProtection = 2;
  ASSERT_FALSE(store.Save(s));
  const std::string content = readAll(store.FilePath());
  const std::string body = MarshalState(s);
  EXPECT_EQ(content,
            R"({"state":)" + body + R"(,"sig":")" + secure::Sign(*reg, body).value() + R"("})");
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename(), "state.json");  // no temporary file left
  }
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(store.FilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const fs::path& d : {dir, dir.parent_path()}) {
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
#endif
  LoadResult r = store.Load();
  EXPECT_FALSE(r.Err) << r.Err.message();
  EXPECT_EQ(r.Record, s);

  // Empty token and zero panel command are left out and read back as empty and 0.
  s.DeviceToken.clear();
  s.PanelProtection = 0;
  ASSERT_FALSE(store.Save(s));
  const std::string again = readAll(store.FilePath());
  EXPECT_EQ(again.find("device_token"), std::string::npos);
  EXPECT_EQ(again.find("panel_protection"), std::string::npos);
  EXPECT_EQ(store.Load().Record, s);
}

TEST_F(StoreTest, MissingFileIsAReadErrorNotIntegrity) {
  LoadResult r = store.Load();
  EXPECT_FALSE(r.Record);
  ASSERT_TRUE(r.Err);
  EXPECT_FALSE(r.Err.Is(ErrIntegrity()));
}

TEST_F(StoreTest, UnparseableFilesGiveIntegrityErrorWithoutRecord) {
  ASSERT_FALSE(store.Save(sample()));
  const std::string wrongTypes[] = {
      R"({"install_id":"x","installed_at":"1765000000"})",
      R"({"install_id":"x","settings":{"llm_timeout":2.5}})",
  };
  const std::string contents[] = {
      "",
      "not json",
      "{}",
      R"({"sig":"00"})",
      R"({"state":null,"sig":"00"})",
      R"({"state":[],"sig":"00"})",
      signedFile(wrongTypes[0]),
      signedFile(wrongTypes[1]),
      R"({"state":{},"sig":12})",
      std::string("\xEF\xBB\xBF") + signedFile("{}"),
  };
  for (const std::string& c : contents) {
    writeAll(store.FilePath(), c);
    LoadResult r = store.Load();
    EXPECT_FALSE(r.Record) << c;
    EXPECT_TRUE(r.Err.Is(ErrIntegrity())) << c;
    EXPECT_EQ(r.Err.message(), "durum dosyası bütünlük kontrolünden geçemedi");
  }
}

TEST_F(StoreTest, SignatureCases) {
  ASSERT_FALSE(store.Save(sample()));
  const std::string good = readAll(store.FilePath());
  const std::string body = MarshalState(sample());
  const std::string sig = secure::Sign(*reg, body).value();
  std::string upperSig = sig;
  for (char& c : upperSig) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string edited = good;
  edited.replace(edited.find("\"protection_enabled\":true"), 25, "\"protection_enabled\":false");
  std::string spacedInside = good;
  spacedInside.replace(spacedInside.find(",\"installed_at\""), 1, ", ");

  struct Case {
    std::string name, content;
    bool valid;
  } cases[] = {
      {"upper-case sig", R"({"state":)" + body + R"(,"sig":")" + upperSig + R"("})", true},
      {"spaces between members",
       "{\n  \"state\" : " + body + " ,\r\n  \"sig\" :\t\"" + sig + "\"\n}\n", true},
      {"sig first", R"({"sig":")" + sig + R"(","state":)" + body + "}", true},
      {"spaces inside state", spacedInside, false},
      {"edited", edited, false},
      {"62-char sig", R"({"state":)" + body + R"(,"sig":")" + sig.substr(0, 62) + R"("})", false},
      {"66-char sig", R"({"state":)" + body + R"(,"sig":")" + sig + R"(00"})", false},
      {"no sig", R"({"state":)" + body + "}", false},
      {"null sig", R"({"state":)" + body + R"(,"sig":null})", false},
      {"non-hex sig", R"({"state":)" + body + R"(,"sig":")" + std::string(64, 'x') + R"("})",
       false},
  };
  for (const Case& c : cases) {
    writeAll(store.FilePath(), c.content);
    LoadResult r = store.Load();
    ASSERT_TRUE(r.Record) << c.name;
    if (c.valid) {
      EXPECT_FALSE(r.Err) << c.name;
    } else {
      EXPECT_TRUE(r.Err.Is(ErrIntegrity())) << c.name;
    }
  }
}

// Whoever writes the file without the state key (a standard user where the folder was theirs, an
// editor by hand) gets nothing from it but the installation's identity: no administrator
// verifier of their choosing, no console credential, no model address, protection on.
TEST_F(StoreTest, ARecordThatFailsItsCheckKeepsOnlyItsIdentity) {
  ASSERT_FALSE(store.Save(sample()));
  State forged = sample();
  forged.ProtectionEnabled = false;
  forged.AdminHash = std::string(64, 'a');
  forged.AdminSalt = std::string(32, 'b');
  forged.DeviceToken = "ele-gecirilmis";
  forged.PanelProtection = 2;
  forged.Settings.LLMBaseURL = "http://127.0.0.1:9999";
  forged.Settings.LLMEnabled = false;
  writeAll(store.FilePath(), MarshalEnvelope(MarshalState(forged), std::string(64, '0')));

  const LoadResult r = store.Load();
  EXPECT_TRUE(r.Err.Is(ErrIntegrity()));
  ASSERT_TRUE(r.Record);
  State want;
  want.InstallID = forged.InstallID;
  want.InstalledAt = forged.InstalledAt;
  want.ProtectionEnabled = true;
  want.Settings = DefaultSettings();
  EXPECT_EQ(*r.Record, want);
  EXPECT_EQ(KeptOfUncheckedRecord(forged), want);
}

TEST_F(StoreTest, UnknownKeysIgnoredMissingKeysZero) {
  fs::create_directories(dir);
  writeAll(store.FilePath(), signedFile(R"({"install_id":"x","future":{"y":[1,2]}})"));
  LoadResult r = store.Load();
  EXPECT_FALSE(r.Err);
  ASSERT_TRUE(r.Record);
  EXPECT_EQ(r.Record->InstallID, "x");
  EXPECT_EQ(r.Record->Settings, Settings{});
}

TEST_F(StoreTest, FileFromAnotherMachineFailsItsCheck) {
  ASSERT_FALSE(store.Save(sample()));
  auto other = machine("11111111-2222-3333-4444-555555555555");
  LoadResult there = Store(dir, *other).Load();
  ASSERT_TRUE(there.Record);
  EXPECT_EQ(*there.Record, sample());
  EXPECT_TRUE(there.Err.Is(ErrIntegrity()));
  // Saving there signs it for that machine.
  ASSERT_FALSE(Store(dir, *other).Save(*there.Record));
  EXPECT_FALSE(Store(dir, *other).Load().Err);
  EXPECT_TRUE(store.Load().Err.Is(ErrIntegrity()));
}

// Every step of the write failing in turn is in durable_write_test.cpp.
TEST_F(StoreTest, SavesThatCannotHappenFail) {
  const State s = sample();
  // The file itself cannot be replaced (a folder stands in its place).
  const fs::path blocked = tmp.path() / "blocked";
  fs::create_directories(blocked / "state.json");
  EXPECT_TRUE(Store(blocked, *reg).Save(s));
  EXPECT_TRUE(fs::is_directory(blocked / "state.json"));

  // The data folder cannot be created.
  writeAll(tmp.path() / "blocker", "x");
  EXPECT_TRUE(Store(tmp.path() / "blocker" / "Corvane", *reg).Save(s));
}

#ifndef _WIN32
// A read-only data folder. Root writes anywhere, so as root the save runs in a child process that
// has given up root for the unprivileged "nobody" user.
TEST_F(StoreTest, ReadOnlyFolderOnSave) {
  State s = sample();
  ASSERT_FALSE(store.Save(s));
  const std::string before = readAll(store.FilePath());
  s.ProtectionEnabled = false;
  const uid_t nobody = 65534;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(dir.parent_path().c_str(), 0755), 0);  // reachable for that user
  }
  ASSERT_EQ(::chmod(dir.c_str(), 0500), 0);
  std::string message;
  if (::geteuid() == 0) {
    int pipeFd[2];
    ASSERT_EQ(::pipe(pipeFd), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipeFd[0]);
      if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
      const Error e = store.Save(s);
      const std::string m = e ? e.message() : "";
      (void)!::write(pipeFd[1], m.data(), m.size());
      ::_exit(e ? 0 : 1);
    }
    ::close(pipeFd[1]);
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipeFd[0], buf, sizeof buf)) > 0)
      message.append(buf, static_cast<size_t>(n));
    ::close(pipeFd[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save did not fail";
  } else {
    const Error e = store.Save(s);
    ASSERT_TRUE(e);
    message = e.message();
  }
  ::chmod(dir.c_str(), 0700);
  EXPECT_NE(message.find("state.json yazılamadı"), std::string::npos) << message;
  EXPECT_EQ(readAll(store.FilePath()), before);
  EXPECT_TRUE(store.Load().Record->ProtectionEnabled);
}
#endif

TEST_F(StoreTest, StrayTemporaryFilesDoNotDisturbASave) {
  fs::create_directories(dir);
  writeAll(store.FilePath().string() + ".tmp", "half a fi");  // the fixed name of older versions
  writeAll(store.FilePath().string() + ".tmp-0011223344556677", "half a fi");
  ASSERT_FALSE(store.Save(sample()));
  EXPECT_FALSE(store.Load().Err);
}

TEST_F(StoreTest, ConcurrentSavesAndLoadsStayConsistent) {
  ASSERT_FALSE(store.Save(sample()));
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (t % 2 == 0) {
          State s = sample();
          s.InstalledAt = t * 1000 + i;
          if (store.Save(s)) ++bad;
        } else {
          LoadResult r = store.Load();
          if (!r.Record || r.Err) ++bad;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace corvane::store

// Data folder protection: the Windows procedure's exact tool calls (checked on every platform
// with a recording runner), its failure rules, and the real thing on the platform at hand.
#include <gtest/gtest.h>

#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/test_paths.h"
#include "secure/folder_rights.h"

namespace corvane::secure {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempDir;
using platform::testing::U8;

// Records every command; answers by program name.
class RecordingRunner : public platform::ProcessRunner {
 public:
  std::vector<platform::Command> calls;
  int icaclsExit = 0;
  bool icaclsMissing = false;
  bool takeownMissing = false;

  Result<platform::ProcessResult> Run(const platform::Command& c) override {
    calls.push_back(c);
    if ((c.Program == "icacls" && icaclsMissing) || (c.Program == "takeown" && takeownMissing)) {
      return fail(errText("program bulunamadı"));
    }
    platform::ProcessResult r;
    r.ExitCode = c.Program == "icacls" ? icaclsExit : 0;
    return r;
  }
};

std::vector<std::string> cmd(std::string program, std::vector<std::string> args) {
  args.insert(args.begin(), std::move(program));
  return args;
}

std::vector<std::vector<std::string>> flatten(const std::vector<platform::Command>& calls) {
  std::vector<std::vector<std::string>> out;
  for (const auto& c : calls) out.push_back(cmd(c.Program, c.Args));
  return out;
}

TEST(ProtectWithTools, RunsTakeownAndBothIcaclsWithExactArguments) {
  TempDir tmp;
  const fs::path data = tmp.path() / "Corvane";
  const std::string d = U8(data);
  RecordingRunner runner;
  EXPECT_FALSE(protectWithTools(data, runner));
  EXPECT_TRUE(fs::is_directory(data / "logs"));
  EXPECT_TRUE(fs::is_directory(data / "ca"));
  const std::vector<std::vector<std::string>> want = {
      cmd("takeown", {"/F", d, "/A", "/R", "/D", "Y"}),
      cmd("icacls", {d, "/inheritance:r", "/grant:r", "*S-1-5-18:(OI)(CI)F", "/grant:r",
                     "*S-1-5-32-544:(OI)(CI)F", "/C", "/Q"}),
      cmd("icacls", {U8(data / "*"), "/reset", "/T", "/C", "/Q"}),
  };
  EXPECT_EQ(flatten(runner.calls), want);
  for (const auto& c : runner.calls) {
    EXPECT_TRUE(c.Wait);
    EXPECT_TRUE(c.HideWindow);
  }
  // A second run makes the same calls: the same rights.
  RecordingRunner again;
  EXPECT_FALSE(protectWithTools(data, again));
  EXPECT_EQ(flatten(again.calls), want);
}

TEST(ProtectWithTools, FailureRules) {
  TempDir tmp;
  const fs::path data = tmp.path() / "Corvane";

  RecordingRunner noTakeown;
  noTakeown.takeownMissing = true;
  EXPECT_FALSE(protectWithTools(data, noTakeown));
  EXPECT_EQ(noTakeown.calls.size(), 3u);

  RecordingRunner failing;
  failing.icaclsExit = 5;
  const Error e = protectWithTools(data, failing);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "icacls çıkış kodu 5");
  EXPECT_EQ(failing.calls.size(), 2u);  // no reset run after the failure

  RecordingRunner missing;
  missing.icaclsMissing = true;
  const Error m = protectWithTools(data, missing);
  ASSERT_TRUE(m);
  EXPECT_EQ(m.message(), "icacls: program bulunamadı");
  EXPECT_EQ(missing.calls.size(), 2u);
}

TEST(ProtectWithTools, UncreatableFolderTakesOwnershipAndRetries) {
  TempDir tmp;
  const fs::path blocker = tmp.path() / "file";
  std::ofstream(blocker) << "x";
  const fs::path data = blocker / "Corvane";
  RecordingRunner runner;
  EXPECT_FALSE(protectWithTools(data, runner));  // the retry's result is ignored
  std::vector<std::string> programs;
  for (const auto& c : runner.calls) programs.push_back(c.Program);
  EXPECT_EQ(programs, (std::vector<std::string>{"takeown", "takeown", "takeown", "takeown",
                                                "icacls", "icacls"}));
}

TEST(ProtectDataDir, RealRunOnThisPlatformTwice) {
  TempDir tmp;
  const fs::path data = tmp.path() / "a" / "Corvane";
#ifndef _WIN32
  fs::create_directories(data);
  ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
#endif
  for (int run = 0; run < 2; ++run) {
    // Windows: the system's icacls (Wine's exits 0) and takeown (absent under Wine: ignored).
    EXPECT_FALSE(ProtectDataDir(data, platform::SystemProcessRunner()));
    for (const fs::path& dir : {data, data / "logs", data / "ca"}) {
      ASSERT_TRUE(fs::is_directory(dir)) << dir;
#ifndef _WIN32
      struct stat st {};
      ASSERT_EQ(::stat(dir.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
#endif
    }
  }
}

}  // namespace
}  // namespace corvane::secure

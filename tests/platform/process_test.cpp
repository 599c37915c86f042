// Child processes for real: the helper program platform_child echoes what it received, so each
// test checks what actually reached the child or came back from it.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_paths.h"

namespace corvane::platform {
namespace {

using testing::ChildPath;
using testing::SelfDir;
using testing::TempDir;

std::string hexOf(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

Result<ProcessResult> runChild(std::vector<std::string> args, bool capture = true) {
  Command c;
  c.Program = ChildPath();
  c.Args = std::move(args);
  c.CaptureOutput = capture;
  return RunProcess(c);
}

TEST(Process, ArgumentsArriveExactly) {
  const std::vector<std::string> list = {
      "plain",
      "with space",
      "",
      R"(quote"inside)",
      R"(back\slash)",
      R"(trailing\)",
      R"(trailing space\ )",
      R"(with space\)",
      R"(\\)",
      R"(")",
      R"(\")",
      R"(""")",
      "İşçi ğüşö",
      "tab\tinside",
      "  ",
      "--flag=a b",
  };
  std::vector<std::string> args{"args"};
  args.insert(args.end(), list.begin(), list.end());
  auto r = runChild(args);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->ExitCode, 0);
  std::string expected;
  for (const auto& a : list) expected += hexOf(a) + "\n";
  EXPECT_EQ(r->Output, expected);
}

TEST(Process, ExtraEnvironmentReachesTheChild) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string read;
    std::string want;  // hex of the value, or "unset"
  };
  const Case cases[] = {
      {{{"CORVANE_TEST_VALUE", "değer = İ \"x\""}}, "CORVANE_TEST_VALUE", hexOf("değer = İ \"x\"")},
      {{{"CORVANE_TEST_VALUE", "first"}, {"CORVANE_TEST_VALUE", "second"}},
       "CORVANE_TEST_VALUE",
       hexOf("second")},
      {{{"CORVANE_TEST_EMPTY", ""}}, "CORVANE_TEST_EMPTY", hexOf("")},
      {{}, "CORVANE_TEST_NEVER_SET", "unset"},
      // An entry that exists in our own environment is replaced, not duplicated.
      {{{"PATH", "replaced"}}, "PATH", hexOf("replaced")},
#ifdef _WIN32
      // Windows names compare without regard to case.
      {{{"path", "lower"}}, "PATH", hexOf("lower")},
#endif
  };
  for (const auto& c : cases) {
    Command cmd;
    cmd.Program = ChildPath();
    cmd.Args = {"env", c.read};
    cmd.Env = c.env;
    cmd.CaptureOutput = true;
    auto r = RunProcess(cmd);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->Output, c.want + "\n") << c.read;
  }
}

TEST(Process, CapturesBinaryOutputByteForByte) {
  auto r = runChild({"bytes"});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  std::string want;
  for (int round = 0; round < 2; ++round) {
    for (int b = 0; b < 256; ++b) want += static_cast<char>(b);
  }
  EXPECT_EQ(r->Output, want);
}

TEST(Process, CapturesOutputFarBeyondThePipeBuffer) {
  constexpr size_t kSize = 8 * 1024 * 1024 + 17;
  auto r = runChild({"big", std::to_string(kSize)});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->Output.size(), kSize);
  for (size_t i = 0; i < kSize; i += 4099) {
    ASSERT_EQ(r->Output[i], static_cast<char>('a' + (i % 65536) % 26)) << i;
  }
  EXPECT_EQ(r->ExitCode, 0);
}

TEST(Process, ReportsExitCodes) {
  for (bool hidden : {true, false}) {
    for (int code : {0, 3, 255}) {
      Command c;
      c.Program = ChildPath();
      c.Args = {"exit", std::to_string(code)};
      c.HideWindow = hidden;
      auto r = RunProcess(c);
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->ExitCode, code);
      EXPECT_EQ(r->Output, "");
    }
  }
}

TEST(Process, ProgramThatCannotStartIsAnError) {
  TempDir dir;
  std::filesystem::path notExecutable = dir.path() / "data.txt";
  std::ofstream(notExecutable) << "not a program";
  const std::string programs[] = {
      testing::U8(dir.path() / "missing-program"),
      "corvane-no-such-program-in-path",
      dir.str(),  // a directory
#ifndef _WIN32
      testing::U8(notExecutable),
#endif
  };
  for (const auto& p : programs) {
    Command c;
    c.Program = p;
    c.CaptureOutput = true;
    auto r = RunProcess(c);
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_EQ(r.error().message().rfind("program başlatılamadı ", 0), 0u) << r.error().message();
  }
}

TEST(Process, LooksUpBareNamesInTheGivenPath) {
  Command c;
  c.Program = "platform_child";
  c.Args = {"exit", "7"};
  c.Env = {{"PATH", testing::U8(SelfDir())}};
  auto r = SystemProcessRunner().Run(c);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->ExitCode, 7);
}

TEST(Process, RefusesWhatCannotBePassedOn) {
  std::vector<Command> bad(4);
  bad[0].Program = "";
  bad[1].Program = ChildPath();
  bad[1].Args = {std::string("a\0b", 3)};
  bad[2].Program = ChildPath();
  bad[2].Env = {{"A=B", "x"}};
  bad[3].Program = ChildPath();
  bad[3].CaptureOutput = true;
  bad[3].Wait = false;
  for (const auto& c : bad) EXPECT_FALSE(RunProcess(c).has_value());
}

TEST(Process, WithoutWaitingReturnsWhileTheChildRuns) {
  TempDir dir;
  auto go = dir.path() / "go";
  auto done = dir.path() / "done";
  Command c;
  c.Program = ChildPath();
  c.Args = {"wait-file", testing::U8(go), testing::U8(done)};
  c.Wait = false;
  auto r = RunProcess(c);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_GT(r->Pid, 0);
  // The child cannot have finished: it waits for a file that only exists from now on.
  EXPECT_FALSE(std::filesystem::exists(done));
  std::ofstream(go) << "go";
  for (int i = 0; i < 3000 && !std::filesystem::exists(done); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(std::filesystem::exists(done));
  // Let the child close the file before the directory goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

#ifdef _WIN32
TEST(Process, RefusesBatchFiles) {
  TempDir dir;
  for (const char* name : {"script.bat", "script.CMD"}) {
    auto p = dir.path() / name;
    std::ofstream(p) << "@echo hi\r\n";
    Command c;
    c.Program = testing::U8(p);
    auto r = RunProcess(c);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_NE(r.error().message().find("toplu iş"), std::string::npos) << r.error().message();
  }
}
#endif

}  // namespace
}  // namespace corvane::platform

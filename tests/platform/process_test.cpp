// Child processes for real: the helper program platform_child echoes what it received, so each
// test checks what actually reached the child or came back from it.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "test_paths.h"

#ifdef _WIN32
#include <windows.h>
#endif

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

// Puts the current directory somewhere for the life of a test and back afterwards.
class CurrentDir {
 public:
  explicit CurrentDir(const std::filesystem::path& p) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(p);
  }
  ~CurrentDir() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(Process, BareNamesResolveOnlyInTheToolDirectories) {
  // A folder of stand-in programs, given through the runner's options.
  auto standIns = MakeProcessRunner({.ToolDirs = {SelfDir()}});
  auto r = standIns->Run({.Program = "platform_child", .Args = {"exit", "7"}});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->ExitCode, 7);

  // The system's own tools are found by bare name.
#ifdef _WIN32
  Command tool{.Program = "cmd", .Args = {"/c", "exit 5"}};
#else
  Command tool{.Program = "sh", .Args = {"-c", "exit 5"}};
#endif
  auto sys = SystemProcessRunner().Run(tool);
  ASSERT_TRUE(sys.has_value()) << sys.error().message();
  EXPECT_EQ(sys->ExitCode, 5);
  auto dirs = SystemToolDirs();
  ASSERT_FALSE(dirs.empty());
  for (const auto& d : dirs) EXPECT_TRUE(d.is_absolute()) << d;

  // Neither PATH, nor the current directory, nor a relative tool directory or program path
  // reaches the stand-in beside the tests.
  CurrentDir cwd(SelfDir());
  auto relativeDirs = MakeProcessRunner({.ToolDirs = {".", "bin", "./"}});
  struct Case {
    const char* why;
    ProcessRunner& runner;
    Command command;
  };
  const Case cases[] = {
      {"PATH of the extra environment",
       SystemProcessRunner(),
       {.Program = "platform_child",
        .Args = {"exit", "7"},
        .Env = {{"PATH", testing::U8(SelfDir())}}}},
      {"relative PATH entries",
       SystemProcessRunner(),
       {.Program = "platform_child", .Args = {"exit", "7"}, .Env = {{"PATH", ".:bin:;."}}}},
      {"relative tool directories",
       *relativeDirs,
       {.Program = "platform_child", .Args = {"exit", "7"}}},
#ifdef _WIN32
      {"relative program path", *standIns, {.Program = ".\\platform_child.exe"}},
      {"drive-relative program path",
       *standIns,
       {.Program = SelfDir().string().substr(0, 2) + "platform_child.exe"}},
#else
      {"relative program path", *standIns, {.Program = "./platform_child"}},
#endif
  };
  for (const auto& c : cases) {
    auto bad = c.runner.Run(c.command);
    ASSERT_FALSE(bad.has_value()) << c.why;
    EXPECT_EQ(bad.error().message().rfind("program başlatılamadı ", 0), 0u)
        << bad.error().message();
  }
}

// True once the process is gone (a zombie nobody reaps counts as gone); waits up to 20 s, as
// ending a tree is asynchronous.
bool processGone(long long pid) {
  for (int i = 0; i < 1000; ++i) {
#ifdef _WIN32
    HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return true;
    DWORD r = ::WaitForSingleObject(h, 0);
    ::CloseHandle(h);
    if (r == WAIT_OBJECT_0) return true;
#else
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (text.empty()) return true;
    size_t paren = text.rfind(')');
    if (paren != std::string::npos && paren + 2 < text.size() &&
        (text[paren + 2] == 'Z' || text[paren + 2] == 'X')) {
      return true;
    }
#endif
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// "<child pid> <grandchild pid>" as the "tree" child writes them.
std::vector<long long> treePids(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<long long> pids;
  for (long long p; in >> p;) pids.push_back(p);
  return pids;
}

Command treeCommand(const std::filesystem::path& pidFile, const char* childSeconds) {
  return {.Program = ChildPath(),
          .Args = {"tree", testing::U8(pidFile), childSeconds, "600"},
          .CaptureOutput = true};
}

// A grandchild that keeps the output pipe open (and would for ten minutes) does not hold the
// caller once the child has ended; it ends with the child's tree.
TEST(Process, ReturnsWhenTheChildEndsWhateverItLeftRunning) {
  TempDir dir;
  auto pidFile = dir.path() / "pids";
  auto start = std::chrono::steady_clock::now();
  auto r = RunProcess(treeCommand(pidFile, "0"));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->ExitCode, 0);
  EXPECT_EQ(r->Output, "started\n");
  EXPECT_LT(took, std::chrono::seconds(60));
  auto pids = treePids(pidFile);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(processGone(pids[1])) << "grandchild " << pids[1];

#ifndef _WIN32
  // The same through the shell, as a system tool would do it.
  start = std::chrono::steady_clock::now();
  auto sh = RunProcess(
      {.Program = "sh", .Args = {"-c", "sleep 600 & echo started"}, .CaptureOutput = true});
  took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(sh.has_value()) << sh.error().message();
  EXPECT_EQ(sh->Output, "started\n");
  EXPECT_LT(took, std::chrono::seconds(60));
#endif
}

TEST(Process, DeadlineEndsTheWholeTree) {
  TempDir dir;
  auto pidFile = dir.path() / "pids";
  Command c = treeCommand(pidFile, "600");
  // Long enough for the child to start its grandchild, even under an emulator.
  c.Timeout = std::chrono::seconds(3);
  auto r = RunProcess(c);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrProcessTimeout())) << r.error().message();
  const std::string& msg = r.error().message();
  EXPECT_EQ(msg.rfind("program sonlandırıldı \"", 0), 0u) << msg;
  EXPECT_TRUE(msg.ends_with("\": süre aşıldı")) << msg;
  auto pids = treePids(pidFile);
  ASSERT_EQ(pids.size(), 2u) << "the child did not start its grandchild in time";
  EXPECT_TRUE(processGone(pids[0])) << "child " << pids[0];
  EXPECT_TRUE(processGone(pids[1])) << "grandchild " << pids[1];
}

TEST(Process, StopSignalEndsTheWholeTree) {
  TempDir dir;
  auto pidFile = dir.path() / "pids";
  std::stop_source stop;
  // Raised from another thread once the tree stands; no deadline, as for a dialog.
  std::jthread stopper([&] {
    for (int i = 0; i < 3000 && !std::filesystem::exists(pidFile); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop.request_stop();
  });
  Command c = treeCommand(pidFile, "600");
  c.Stop = stop.get_token();
  auto r = RunProcess(c);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrProcessStopped())) << r.error().message();
  auto pids = treePids(pidFile);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(processGone(pids[0])) << "child " << pids[0];
  EXPECT_TRUE(processGone(pids[1])) << "grandchild " << pids[1];

  // Stop requested before the start: nothing is started.
  TempDir other;
  Command late = treeCommand(other.path() / "pids", "600");
  late.Stop = stop.get_token();
  auto r2 = RunProcess(late);
  ASSERT_FALSE(r2.has_value());
  EXPECT_TRUE(r2.error().Is(ErrProcessStopped()));
  EXPECT_FALSE(std::filesystem::exists(other.path() / "pids"));

  // A stop signal and a deadline that never come leave an ordinary run alone.
  std::stop_source unused;
  auto ok = RunProcess({.Program = ChildPath(),
                        .Args = {"exit", "3"},
                        .Stop = unused.get_token(),
                        .Timeout = std::chrono::minutes(10)});
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->ExitCode, 3);
}

TEST(Process, RefusesWhatCannotBePassedOn) {
  std::stop_source stop;
  std::vector<Command> bad(7);
  bad[0].Program = "";
  bad[1].Program = ChildPath();
  bad[1].Args = {std::string("a\0b", 3)};
  bad[2].Program = ChildPath();
  bad[2].Env = {{"A=B", "x"}};
  bad[3].Program = ChildPath();
  bad[3].CaptureOutput = true;
  bad[3].Wait = false;
  // An unawaited child can be neither stopped nor timed.
  bad[4] = {.Program = ChildPath(), .Wait = false, .Stop = stop.get_token()};
  bad[5] = {.Program = ChildPath(), .Wait = false, .Timeout = std::chrono::seconds(1)};
  bad[6] = {.Program = ChildPath(), .Timeout = std::chrono::milliseconds(-1)};
  for (const auto& c : bad) EXPECT_FALSE(RunProcess(c).has_value()) << c.Program;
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

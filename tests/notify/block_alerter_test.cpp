// The alert task and its throttle: what each way runs (and that text from outside reaches the
// self-closing popup and the toast only as environment data), the order of the ways with their log
// lines, the quiet time on a hand-moved clock, and the end of the alerts while a popup is shown.
// First with a fake runner, then with the stand-in script hosts as real child processes.
#include "notify/block_alerter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "common/log.h"
#include "notify/alert_text.h"
#include "notify/alert_ways.h"
#include "platform/process.h"
#include "stand_ins.h"

namespace corvane::notify {
namespace {

namespace fs = std::filesystem;
using testsupport::FilesStartingWith;

struct SeenRun {
  platform::Command command;
  bool fileExisted = false;
  std::string fileBytes;
};

// Answers each program as told; "wscript.exe" can be held on the screen until released or stopped.
class FakeRunner final : public platform::ProcessRunner {
 public:
  Result<platform::ProcessResult> Run(const platform::Command& c) override {
    SeenRun seen;
    seen.command = c;
    if (c.Program == "wscript.exe" && !c.Args.empty()) {
      std::ifstream in(fs::u8path(c.Args.back()), std::ios::binary);
      seen.fileExisted = static_cast<bool>(in);
      seen.fileBytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    {
      std::lock_guard lock(mu_);
      runs_.push_back(std::move(seen));
    }
    cv_.notify_all();
    if (c.Program == "wscript.exe" && hold) {
      std::unique_lock lock(mu_);
      std::stop_callback wake(c.Stop, [this] { cv_.notify_all(); });
      cv_.wait(lock, [&] { return released_ || c.Stop.stop_requested(); });
      if (!released_) return fail(platform::ErrProcessStopped());
    }
    if (auto it = failures.find(c.Program); it != failures.end()) return fail(errText(it->second));
    platform::ProcessResult result;
    if (exitCodes.contains(c.Program)) result.ExitCode = exitCodes[c.Program];
    return result;
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  void waitForRuns(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return runs_.size() >= n; });
  }
  std::vector<SeenRun> runs() {
    std::lock_guard lock(mu_);
    return runs_;
  }
  std::vector<std::string> programs() {
    std::vector<std::string> names;
    for (const auto& r : runs()) names.push_back(r.command.Program);
    return names;
  }

  bool hold = false;
  std::map<std::string, std::string> failures;
  std::map<std::string, int> exitCodes;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SeenRun> runs_;
  bool released_ = false;
};

struct HandClock {
  std::atomic<std::chrono::steady_clock::rep> ticks{1'000'000'000};
  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks.load()));
  }
  void advance(std::chrono::milliseconds d) {
    ticks += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d).count();
  }
};

struct Rig {
  platform::testing::TempDir temp;
  FakeRunner runner;
  HandClock clock;
  std::unique_ptr<BlockAlerter> alerter = std::make_unique<BlockAlerter>(AlerterOptions{
      .runner = &runner, .tempDir = temp.path(), .now = [this] { return clock.now(); }});
};

constexpr std::string_view kDropped = "[notify] Popup zaten gösterildi, tekrar açılmadı: ";

TEST(BlockAlerter, OneAlertAtATimeThenFiveQuietSecondsFromItsEnd) {
  log::LogCapture logs;
  Rig rig;
  rig.runner.hold = true;
  rig.alerter->BlockAlert("ilk.example", {"r"});
  rig.runner.waitForRuns(1);
  // The same poll brings a second event, for another host: dropped all the same.
  rig.alerter->BlockAlert("ikinci.example", {"r"});
  // The user takes ten seconds to dismiss the popup: the quiet time starts only then.
  rig.clock.advance(std::chrono::seconds(10));
  rig.runner.release();
  rig.alerter->WaitIdle();
  rig.clock.advance(std::chrono::seconds(3));
  rig.alerter->BlockAlert("ucuncu.example", {"r"});
  rig.clock.advance(std::chrono::seconds(3));
  rig.alerter->BlockAlert("dorduncu.example", {"r"});
  rig.alerter->WaitIdle();

  EXPECT_EQ(rig.runner.programs(), (std::vector<std::string>{"wscript.exe", "wscript.exe"}));
  EXPECT_EQ(logs.Lines(), (std::vector<std::string>{std::string(kDropped) + "ikinci.example",
                                                    std::string(kDropped) + "ucuncu.example"}));
  const auto runs = rig.runner.runs();
  EXPECT_NE(runs[1].fileBytes.find(utf16LE("dorduncu.example").substr(2)), std::string::npos);
}

TEST(BlockAlerter, TheWaysAreTriedInOrderWithTheirLogLines) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> failures;
    std::map<std::string, int> exitCodes;
    bool unwritableTemp;
    std::vector<std::string> programs;
    std::vector<std::string> logs;
  };
  const Case cases[] = {
      {"the popup is shown", {}, {}, false, {"wscript.exe"}, {}},
      {"no script host",
       {{"wscript.exe", "wscript yok"}},
       {},
       false,
       {"wscript.exe", "mshta.exe"},
       {"[notify] wscript hatası: wscript yok"}},
      {"the script host fails",
       {},
       {{"wscript.exe", 1}},
       false,
       {"wscript.exe", "mshta.exe"},
       {"[notify] wscript hatası: wscript.exe çıkış kodu 1"}},
      {"only the toast",
       {{"wscript.exe", "wscript yok"}, {"mshta.exe", "mshta yok"}},
       {},
       false,
       {"wscript.exe", "mshta.exe", "powershell"},
       {"[notify] wscript hatası: wscript yok", "[notify] mshta hatası: mshta yok"}},
      {"nothing works; the toast's failure is not reported",
       {{"wscript.exe", "wscript yok"}, {"mshta.exe", "mshta yok"}, {"powershell", "yok"}},
       {},
       false,
       {"wscript.exe", "mshta.exe", "powershell"},
       {"[notify] wscript hatası: wscript yok", "[notify] mshta hatası: mshta yok"}},
      {"no script file", {}, {}, true, {"mshta.exe"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::LogCapture logs;
    platform::testing::TempDir temp;
    FakeRunner runner;
    runner.failures = c.failures;
    runner.exitCodes = c.exitCodes;
    BlockAlerter alerter(
        {.runner = &runner, .tempDir = c.unwritableTemp ? temp.path() / "yok" : temp.path()});
    alerter.BlockAlert("chat.example", {"TC Kimlik No"});
    alerter.WaitIdle();
    EXPECT_EQ(runner.programs(), c.programs);
    if (c.unwritableTemp) {
      ASSERT_EQ(logs.Lines().size(), 1u);
      EXPECT_TRUE(
          logs.Lines()[0].starts_with("[notify] wscript hatası: geçici dosya "
                                      "oluşturulamadı "))
          << logs.Lines()[0];
    } else {
      EXPECT_EQ(logs.Lines(), c.logs);
    }
    EXPECT_TRUE(FilesStartingWith(temp.path(), "corvane_notify_").empty());
  }
}

TEST(BlockAlerter, TheScriptPopupRunsFromAUTF16FileWithTheSanitizedLines) {
  Rig rig;
  rig.alerter->BlockAlert("chat.example", {"TC \"kimlik\"", "a<b & c"});
  rig.alerter->WaitIdle();
  const auto runs = rig.runner.runs();
  ASSERT_EQ(runs.size(), 1u);
  const platform::Command& c = runs[0].command;
  EXPECT_EQ(c.Program, "wscript.exe");
  ASSERT_EQ(c.Args.size(), 3u);
  EXPECT_EQ(c.Args[0], "//nologo");
  EXPECT_EQ(c.Args[1], "//U");
  const fs::path file = fs::u8path(c.Args[2]);
  EXPECT_EQ(file.parent_path(), rig.temp.path());
  const std::string name = platform::testing::U8(file.filename());
  EXPECT_TRUE(name.starts_with("corvane_notify_") && name.ends_with(".vbs")) << name;
  EXPECT_FALSE(c.HideWindow);
  EXPECT_TRUE(c.Wait);
  EXPECT_EQ(c.Timeout.count(), 0);  // stays until dismissed
  ASSERT_TRUE(runs[0].fileExisted);
  EXPECT_EQ(runs[0].fileBytes,
            utf16LE("Set oShell = CreateObject(\"WScript.Shell\")\r\n"
                    "oShell.Popup \"chat.example adresine gönderilen içerik engellendi.\" & vbCrLf "
                    "& \"\" & vbCrLf & \"Tespit edilen veriler:\" & vbCrLf & \"- TC 'kimlik'\" & "
                    "vbCrLf & \"- a<b & c\" & vbCrLf & \"\" & vbCrLf & \"Bu içerik KVKK kapsamında "
                    "kişisel veri veya kurumsal gizli bilgi içerdiği için gönderilmedi.\", 0, "
                    "\"Corvane - Gönderim Engellendi\", 331840\r\n"));
  EXPECT_TRUE(FilesStartingWith(rig.temp.path(), "corvane_notify_").empty());
}

// Reasons quote what the local model wrote, which the user's prompt can steer.
std::vector<std::string> hostileReasons() {
  return {"çift \" tırnak",      "tek ' tırnak",           "\u2018tipografik\u2019",
          "%22 & calc %22",      "$(Get-Process)",         "<b>kalın</b> & co",
          "satır\r\nsonu\ryeni", std::string(100'000, 'x')};
}

TEST(BlockAlerter, TextFromOutsideReachesTheOtherWaysOnlyAsEnvironmentData) {
  Rig rig;
  rig.runner.failures = {{"wscript.exe", "wscript yok"}, {"mshta.exe", "mshta yok"}};
  rig.alerter->BlockAlert("chat.example", hostileReasons());
  rig.alerter->WaitIdle();
  const auto runs = rig.runner.runs();
  ASSERT_EQ(runs.size(), 3u);
  const std::string body = alertBody("chat.example", hostileReasons());

  const platform::Command& mshta = runs[1].command;
  EXPECT_EQ(mshta.Program, "mshta.exe");
  EXPECT_EQ(mshta.Args,
            std::vector<std::string>{
                "vbscript:Execute(\"Set e=CreateObject(\"\"WScript.Shell\"\").Environment("
                "\"\"Process\"\"):CreateObject(\"\"WScript.Shell\"\").Popup e(\"\"CVN_MSG\"\"),5,"
                "e(\"\"CVN_TITLE\"\"),64 : close\")"});
  EXPECT_EQ(mshta.Env,
            (std::vector<std::pair<std::string, std::string>>{
                {"CVN_TITLE", "Corvane - Gönderim Engellendi"}, {"CVN_MSG", sanitize(body)}}));
  EXPECT_TRUE(mshta.HideWindow);
  EXPECT_FALSE(mshta.Wait);
  // What the popup shows: one line, " | " between the body's lines, single quotes for double.
  EXPECT_NE(sanitize(body).find("çift ' tırnak | - tek ' tırnak"), std::string::npos);

  const platform::Command& toast = runs[2].command;
  EXPECT_EQ(toast.Program, "powershell");
  EXPECT_EQ(toast.Args, (std::vector<std::string>{"-WindowStyle", "Hidden", "-NonInteractive",
                                                  "-ExecutionPolicy", "Bypass", "-Command",
                                                  std::string(kToastScript)}));
  EXPECT_EQ(toast.Env, (std::vector<std::pair<std::string, std::string>>{
                           {"CVN_TITLE", "Corvane - Gönderim Engellendi"}, {"CVN_MSG", body}}));
  EXPECT_TRUE(toast.HideWindow);
  EXPECT_TRUE(toast.Wait);

  // Nothing of the reasons is in any argument of either program.
  for (const platform::Command* c : {&mshta, &toast}) {
    for (const std::string& arg : c->Args) {
      for (std::string_view piece : {"tırnak", "\u2018", "\u2019", "%22", "Get-Process", "kalın",
                                     "satır", "xxxxxxxx", "chat.example"}) {
        EXPECT_EQ(arg.find(piece), std::string::npos) << c->Program << ": " << piece;
      }
    }
  }
}

TEST(BlockAlerter, GoingAwayEndsThePopupOnTheScreenWithoutTryingTheOtherWays) {
  log::LogCapture logs;
  platform::testing::TempDir temp;
  FakeRunner runner;
  runner.hold = true;
  {
    BlockAlerter alerter({.runner = &runner, .tempDir = temp.path()});
    alerter.BlockAlert("chat.example", {});
    runner.waitForRuns(1);
  }
  EXPECT_EQ(runner.programs(), std::vector<std::string>{"wscript.exe"});
  EXPECT_TRUE(logs.Lines().empty());
  EXPECT_TRUE(FilesStartingWith(temp.path(), "corvane_notify_").empty());
}

// With real child processes: the stand-in script hosts record what they received.
TEST(BlockAlerterWithRealHosts, TheWaysReceiveTheirFilesArgumentsAndEnvironment) {
  log::LogCapture logs;
  testsupport::StandIns hosts;
  for (const char* name : {"wscript.exe", "mshta.exe", "powershell"}) hosts.install(name);
  hosts.exitCode("wscript.exe", 1);
  hosts.exitCode("mshta.exe", 0);
  auto runner = hosts.runner();
  BlockAlerter alerter({.runner = runner.get(), .tempDir = hosts.temp()});
  alerter.BlockAlert("chat.example", hostileReasons());
  alerter.WaitIdle();
  const std::string body = alertBody("chat.example", hostileReasons());

  auto wscript = hosts.record("wscript.exe");
  ASSERT_TRUE(wscript.ran);
  ASSERT_EQ(wscript.args.size(), 3u);
  EXPECT_EQ(wscript.args[1], "//U");
  ASSERT_TRUE(wscript.hasFile);
  EXPECT_TRUE(wscript.file.starts_with("\xFF\xFE"));
  EXPECT_NE(wscript.file.find(utf16LE("\"- \u2018tipografik\u2019\"").substr(2)),
            std::string::npos);
  EXPECT_TRUE(wscript.env.empty());

  auto mshta = hosts.waitForRecord("mshta.exe");
  ASSERT_TRUE(mshta.ran);
  EXPECT_EQ(mshta.args, std::vector<std::string>{std::string(kMSHTACommand)});
  EXPECT_EQ(mshta.env,
            (std::map<std::string, std::string>{{"CVN_TITLE", "Corvane - Gönderim Engellendi"},
                                                {"CVN_MSG", sanitize(body)}}));
  EXPECT_FALSE(hosts.record("powershell").ran);
  EXPECT_EQ(logs.Lines(),
            std::vector<std::string>{"[notify] wscript hatası: wscript.exe çıkış kodu 1"});
  EXPECT_TRUE(FilesStartingWith(hosts.temp(), "corvane_notify_").empty());
}

TEST(BlockAlerterWithRealHosts, TheToastScriptGetsTheTextsAsEnvironmentData) {
  testsupport::StandIns hosts;  // neither wscript nor mshta
  hosts.install("powershell");
  auto runner = hosts.runner();
  const AlertHost host{*runner, hosts.temp(), {}};
  const std::string body = alertBody("chat.example", hostileReasons());
  EXPECT_FALSE(sendToast(host, kAlertTitle, body));
  auto toast = hosts.record("powershell");
  ASSERT_TRUE(toast.ran);
  EXPECT_EQ(toast.args.back(), std::string(kToastScript));
  EXPECT_EQ(toast.env, (std::map<std::string, std::string>{{"CVN_TITLE", std::string(kAlertTitle)},
                                                           {"CVN_MSG", body}}));
  EXPECT_TRUE(sendMSHTAPopup(host, kAlertTitle, body));  // no such program
}

}  // namespace
}  // namespace corvane::notify

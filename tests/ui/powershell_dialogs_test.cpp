// The scripted dialogs: what is written to the temporary script file, how the host is started and
// with which environment, how its output becomes the answer, when the native dialogs take over,
// and that no script file outlives a call. First against a fake runner that sees each command,
// then with real child processes: a stand-in host that records what it received.
#include "ui/powershell_dialogs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

#include "stand_ins.h"

namespace corvane::ui {
namespace {

namespace fs = std::filesystem;
using platform::testing::U8;
using testsupport::FilesStartingWith;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Texts that would change a script if any of them became part of it.
const std::string kHostileTitle = "Başlık \"çift\" 'tek' $env:PATH `n \u2018x\u2019";
const std::string kHostileText = "satır 1\nsatır 2\r\n$(Remove-Item -Recurse C:\\) '; exit; '\"";

struct SeenRun {
  platform::Command command;
  bool fileExisted = false;
  std::string fileBytes;
};

// Sees every command, reads the script file while the "host" runs, and answers as told.
class FakeRunner final : public platform::ProcessRunner {
 public:
  Result<platform::ProcessResult> Run(const platform::Command& c) override {
    SeenRun seen;
    seen.command = c;
    if (!c.Args.empty()) {
      std::ifstream in(fs::u8path(c.Args.back()), std::ios::binary);
      seen.fileExisted = static_cast<bool>(in);
      seen.fileBytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    runs.push_back(std::move(seen));
    if (startError) return fail(startError);
    return platform::ProcessResult{.ExitCode = exitCode, .Output = output};
  }
  std::vector<SeenRun> runs;
  Error startError;
  int exitCode = 0;
  std::string output;
};

// The native dialogs as the scripted ones call them when the host cannot be started.
class RecordingDialogs final : public Dialogs {
 public:
  void Info(std::string_view t, std::string_view m) override {
    calls.push_back(join("Info", t, m));
  }
  bool Confirm(std::string_view t, std::string_view m) override {
    calls.push_back(join("Confirm", t, m));
    return true;
  }
  std::string AskText(std::string_view t, std::string_view p, std::string_view i) override {
    calls.push_back(join("AskText", t, p, i));
    return "yerel metin";
  }
  std::string AskPassword(std::string_view t, std::string_view p) override {
    calls.push_back(join("AskPassword", t, p));
    return "yerel parola";
  }
  std::vector<std::string> calls;

 private:
  template <typename... S>
  static std::string join(std::string_view op, S... parts) {
    std::string s(op);
    ((s += "|", s += parts), ...);
    return s;
  }
};

// One operation of the four, with what it must hand to the host.
struct Operation {
  std::string name;
  std::function<std::string(Dialogs&)> call;  // the answer as text ("true"/"false" for Confirm)
  std::string_view script;
  EnvVars env;
  std::string fallbackCall;
};

std::vector<Operation> operations() {
  return {
      {"Info",
       [](Dialogs& d) {
         d.Info(kHostileTitle, kHostileText);
         return std::string();
       },
       kInfoScript,
       {{"CVN_TITLE", kHostileTitle}, {"CVN_MSG", kHostileText}},
       "Info|" + kHostileTitle + "|" + kHostileText},
      {"Confirm",
       [](Dialogs& d) {
         return std::string(d.Confirm(kHostileTitle, kHostileText) ? "true" : "false");
       },
       kConfirmScript,
       {{"CVN_TITLE", kHostileTitle}, {"CVN_MSG", kHostileText}},
       "Confirm|" + kHostileTitle + "|" + kHostileText},
      {"AskText",
       [](Dialogs& d) { return d.AskText(kHostileTitle, kHostileText, "ilk \"değer\" $x"); },
       kAskTextScript,
       {{"CVN_TITLE", kHostileTitle},
        {"CVN_PROMPT", kHostileText},
        {"CVN_DEF", "ilk \"değer\" $x"}},
       "AskText|" + kHostileTitle + "|" + kHostileText + "|ilk \"değer\" $x"},
      {"AskPassword",
       [](Dialogs& d) { return d.AskPassword(kHostileTitle, kHostileText); },
       kAskPasswordScript,
       {{"CVN_TITLE", kHostileTitle}, {"CVN_PROMPT", kHostileText}},
       "AskPassword|" + kHostileTitle + "|" + kHostileText},
  };
}

TEST(ScriptedDialogs, TheScriptFileHoldsOnlyTheScriptAndTheTextsTravelInTheEnvironment) {
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.name);
    platform::testing::TempDir temp;
    FakeRunner runner;
    RecordingDialogs native;
    PowerShellDialogs dialogs(runner, temp.path(), &native);
    op.call(dialogs);

    ASSERT_EQ(runner.runs.size(), 1u);
    const SeenRun& run = runner.runs[0];
    const platform::Command& c = run.command;
    EXPECT_EQ(c.Program, "powershell.exe");
    ASSERT_EQ(c.Args.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(c.Args.begin(), c.Args.end() - 1),
              (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle",
                                        "Hidden", "-File"}));
    const fs::path file = fs::u8path(c.Args.back());
    EXPECT_TRUE(file.is_absolute());
    EXPECT_EQ(file.parent_path(), temp.path());
    const std::string name = U8(file.filename());
    EXPECT_TRUE(name.starts_with("corvane_dlg_") && name.ends_with(".ps1")) << name;
    EXPECT_GT(name.size(), std::string_view("corvane_dlg_.ps1").size());
    ASSERT_TRUE(run.fileExisted);
    EXPECT_EQ(run.fileBytes, std::string(kBom) + std::string(op.script));
    for (std::string_view piece :
         {"çift", "tek", "$env:PATH", "\u2018", "Remove-Item", "satır", "exit", "değer"}) {
      EXPECT_EQ(run.fileBytes.find(piece), std::string::npos) << piece;
    }
    EXPECT_EQ(c.Env, op.env);
    EXPECT_TRUE(c.HideWindow);
    EXPECT_TRUE(c.CaptureOutput);
    EXPECT_TRUE(c.Wait);
    EXPECT_EQ(c.Timeout.count(), 0);  // a person answers: no deadline
    EXPECT_TRUE(native.calls.empty());
    EXPECT_TRUE(FilesStartingWith(temp.path(), "corvane_dlg_").empty());
  }
}

TEST(ScriptedDialogs, EveryScriptFileHasANameOfItsOwn) {
  platform::testing::TempDir temp;
  FakeRunner runner;
  PowerShellDialogs dialogs(runner, temp.path(), nullptr);
  dialogs.Info("a", "b");
  dialogs.Info("a", "b");
  ASSERT_EQ(runner.runs.size(), 2u);
  EXPECT_NE(runner.runs[0].command.Args.back(), runner.runs[1].command.Args.back());
}

TEST(ScriptedDialogs, ThePromptFormsMatchTheirLayout) {
  struct Case {
    std::string_view script;
    std::vector<std::string_view> lines;
  };
  const Case cases[] = {
      {kAskTextScript,
       {"$f.Size=New-Object Drawing.Size(460,180)", "$t.Location=New-Object Drawing.Point(15,45)",
        "$t.Width=420", "$t.Text=$env:CVN_DEF", "$o.Location=New-Object Drawing.Point(260,90)",
        "$c.Location=New-Object Drawing.Point(355,90)"}},
      {kAskPasswordScript,
       {"$f.Size=New-Object Drawing.Size(380,170)", "$t.Location=New-Object Drawing.Point(15,45)",
        "$t.Width=340", "$t.UseSystemPasswordChar=$true",
        "$o.Location=New-Object Drawing.Point(180,85)",
        "$c.Location=New-Object Drawing.Point(275,85)"}},
  };
  const std::string_view common[] = {
      "$f.Text=$env:CVN_TITLE",
      "$f.StartPosition='CenterScreen'",
      "$f.TopMost=$true",
      "$f.FormBorderStyle='FixedDialog'",
      "$f.MaximizeBox=$false",
      "$f.MinimizeBox=$false",
      "$l.Text=$env:CVN_PROMPT",
      "$l.AutoSize=$true",
      "$l.Location=New-Object Drawing.Point(15,15)",
      "$o.Text='Tamam'",
      "$c.Text='\xC4\xB0ptal'",
      "$f.AcceptButton=$o",
      "$f.CancelButton=$c",
      // Only OK writes, and without a line end.
      "if($f.ShowDialog() -eq [Windows.Forms.DialogResult]::OK){[Console]::Out.Write($t.Text)}",
  };
  for (const Case& c : cases) {
    std::string text = "\r\n" + std::string(c.script);
    for (std::string_view line : c.lines) {
      EXPECT_NE(text.find("\r\n" + std::string(line) + "\r\n"), std::string::npos) << line;
    }
    for (std::string_view line : common) {
      EXPECT_NE(text.find("\r\n" + std::string(line) + "\r\n"), std::string::npos) << line;
    }
    // The password prompt starts empty; the text prompt shows no password characters.
    EXPECT_EQ(text.find("CVN_DEF") != std::string::npos, c.script == kAskTextScript);
    EXPECT_EQ(text.find("PasswordChar") != std::string::npos, c.script == kAskPasswordScript);
  }
}

TEST(ScriptedDialogs, TheAnswerIsTheOutputWithoutTrailingLineEnds) {
  struct Case {
    std::string output;
    std::string password;
    bool confirmed;
  };
  const Case cases[] = {
      {"Yes", "Yes", true},
      {"Yes\r\n", "Yes", true},
      {" Yes \r\n", " Yes ", true},
      {"No\r\n", "No", false},
      {"yes", "yes", false},
      {"Yes please", "Yes please", false},
      {"", "", false},
      {"\r\n\r\n", "", false},
      // Spaces are part of a password; only line ends at the very end go.
      {"şifre  \r\n\n\r", "şifre  ", false},
      {"a\r\nb\n", "a\r\nb", false},
      {"\xFF\xFE bozuk", "\xFF\xFE bozuk", false},  // bytes as they came
  };
  for (const Case& c : cases) {
    platform::testing::TempDir temp;
    FakeRunner runner;
    runner.output = c.output;
    PowerShellDialogs dialogs(runner, temp.path(), nullptr);
    EXPECT_EQ(dialogs.AskPassword("t", "p"), c.password) << c.output;
    EXPECT_EQ(dialogs.AskText("t", "p", "d"), c.password) << c.output;
    EXPECT_EQ(dialogs.Confirm("t", "m"), c.confirmed) << c.output;
  }
}

TEST(ScriptedDialogs, OnlyAHostThatCannotStartHandsTheDialogToTheNativeOnes) {
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.name);
    platform::testing::TempDir temp;
    RecordingDialogs native;
    FakeRunner missing;
    missing.startError = errText("program başlatılamadı \"powershell.exe\": bulunamadı");
    PowerShellDialogs fallingBack(missing, temp.path(), &native);
    const std::string answer = op.call(fallingBack);
    EXPECT_EQ(native.calls, std::vector<std::string>{op.fallbackCall});
    if (op.name == "Confirm") {
      EXPECT_EQ(answer, "true");
    }
    if (op.name == "AskText") {
      EXPECT_EQ(answer, "yerel metin");
    }
    if (op.name == "AskPassword") {
      EXPECT_EQ(answer, "yerel parola");
    }
    EXPECT_TRUE(FilesStartingWith(temp.path(), "corvane_dlg_").empty());

    // A host that started and failed answers for itself, garbage included.
    native.calls.clear();
    FakeRunner failing;
    failing.exitCode = 1;
    failing.output = "Add-Type : hata\r\n";
    PowerShellDialogs started(failing, temp.path(), &native);
    const std::string own = op.call(started);
    EXPECT_TRUE(native.calls.empty());
    if (op.name == "AskText" || op.name == "AskPassword") {
      EXPECT_EQ(own, "Add-Type : hata");
    }
    if (op.name == "Confirm") {
      EXPECT_EQ(own, "false");
    }

    // Without native dialogs, a missing host is the empty answer.
    PowerShellDialogs alone(missing, temp.path(), nullptr);
    const std::string nothing = op.call(alone);
    EXPECT_TRUE(nothing.empty() || nothing == "false") << nothing;
  }
}

TEST(ScriptedDialogs, ATemporaryFolderThatCannotTakeTheFileShowsNothing) {
  platform::testing::TempDir temp;
  const fs::path notAFolder = temp.path() / "dosya";
  std::ofstream(notAFolder) << "x";
  const fs::path folders[] = {temp.path() / "yok", notAFolder, fs::path()};
  for (const fs::path& folder : folders) {
    for (const Operation& op : operations()) {
      SCOPED_TRACE(op.name + " in " + U8(folder));
      FakeRunner runner;
      runner.output = "Yes";
      RecordingDialogs native;
      PowerShellDialogs dialogs(runner, folder, &native);
      const std::string answer = op.call(dialogs);
      EXPECT_TRUE(answer.empty() || answer == "false") << answer;
      EXPECT_TRUE(runner.runs.empty());
      EXPECT_TRUE(native.calls.empty());
    }
  }
}

// The same with real child processes: the stand-in host receives the arguments, the environment
// and the script file as a real PowerShell would.
TEST(ScriptedDialogsWithARealHost, TheHostGetsItsArgumentsEnvironmentAndScript) {
  testsupport::StandIns hosts;
  hosts.install("powershell.exe");
  hosts.answer("powershell.exe", "Şifre 1  \r\n\r\n");
  auto runner = hosts.runner();
  PowerShellDialogs dialogs(*runner, hosts.temp(), nullptr);

  EXPECT_EQ(dialogs.AskPassword(kHostileTitle, kHostileText), "Şifre 1  ");
  auto rec = hosts.record("powershell.exe");
  ASSERT_TRUE(rec.ran);
  ASSERT_EQ(rec.args.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(rec.args.begin(), rec.args.end() - 1),
            (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle",
                                      "Hidden", "-File"}));
  EXPECT_EQ(fs::u8path(rec.args.back()).parent_path(), hosts.temp());
  ASSERT_TRUE(rec.hasFile);
  EXPECT_EQ(rec.file, std::string(kBom) + std::string(kAskPasswordScript));
  EXPECT_EQ(rec.env, (std::map<std::string, std::string>{{"CVN_TITLE", kHostileTitle},
                                                         {"CVN_PROMPT", kHostileText}}));
  EXPECT_TRUE(FilesStartingWith(hosts.temp(), "corvane_dlg_").empty());

  // An error exit is still an answer.
  hosts.answer("powershell.exe", "Yes\r\n");
  hosts.exitCode("powershell.exe", 3);
  EXPECT_TRUE(dialogs.Confirm("Soru", "Emin misiniz?"));
  EXPECT_EQ(hosts.record("powershell.exe").file, std::string(kBom) + std::string(kConfirmScript));
  EXPECT_TRUE(FilesStartingWith(hosts.temp(), "corvane_dlg_").empty());
}

TEST(ScriptedDialogsWithARealHost, AMissingHostLeavesTheDialogToTheNativeOnes) {
  testsupport::StandIns hosts;  // no powershell.exe among them
  auto runner = hosts.runner();
  RecordingDialogs native;
  PowerShellDialogs dialogs(*runner, hosts.temp(), &native);
  EXPECT_EQ(dialogs.AskPassword("Başlık", "Parola:"), "yerel parola");
  EXPECT_EQ(native.calls, std::vector<std::string>{"AskPassword|Başlık|Parola:"});
  EXPECT_TRUE(FilesStartingWith(hosts.temp(), "corvane_dlg_").empty());
}

}  // namespace
}  // namespace corvane::ui

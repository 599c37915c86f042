// The service against Wine's real service control manager: the definition as the manager keeps
// it, and the product's executable installed, run, restarted and removed through its own
// commands, with the engine answering on its ports and the log file growing run by run.
//
// Wine's manager starts services with an environment it builds once from the prefix's registry
// (CreateEnvironmentBlock), not from ours, so a service cannot be given a private ProgramData: its
// data folder is the prefix's own (under Wine 8 "C:\users\Public\Corvane"), which these tests
// clear before and after. They run only under Wine: on a real machine they would register a
// service and let it trust a root certificate.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "common/ascii.h"
#include "platform/cmdline.h"
#include "platform/service_manager.h"
#include "platform/test_paths.h"
#include "winsvc/service.h"
#include "winsvc/wine_product.h"

namespace corvane::winsvc {
namespace {

using namespace std::chrono_literals;
using namespace winetest;

const std::filesystem::path kFakeExe = L"C:\\Program Files\\Corvane Test\\corvane.exe";

Scm fakeExeScm() {
  Scm scm;
  scm.executable = []() -> Result<std::filesystem::path> { return kFakeExe; };
  return scm;
}

TEST(ServiceUnderWine, TheManagerKeepsTheDefinitionAsInstalled) {
  REQUIRE_WINE();
  ASSERT_NO_FATAL_FAILURE(cleanSlate());
  CleanAfter clean;
  const Scm scm = fakeExeScm();
  ASSERT_FALSE(Install(scm));
  {
    auto manager = platform::ConnectServiceManager();
    ASSERT_TRUE(manager) << manager.error().message();
    auto service = (*manager)->Open(kServiceName);
    ASSERT_TRUE(service) << service.error().message();
    auto d = (*service)->Definition();
    ASSERT_TRUE(d) << d.error().message();
    platform::ServiceDefinition expected = DefinitionFor(kFakeExe);
    expected.Account = "LocalSystem";
    EXPECT_EQ(*d, expected);
    EXPECT_EQ(d->CommandLine, "\"C:\\Program Files\\Corvane Test\\corvane.exe\" service");
    EXPECT_EQ(d->DisplayName, std::string(kDisplayName));
    EXPECT_EQ(d->Description, std::string(kDescription));
  }
  EXPECT_TRUE(Install(scm).Is(ErrAlreadyInstalled()));
  EXPECT_FALSE(Running(scm));
  // The program does not exist: the manager's own error, not "not installed".
  Error start = Start(scm);
  EXPECT_TRUE(start);
  EXPECT_FALSE(start.Is(ErrNotInstalled()));

  EXPECT_FALSE(Uninstall(scm));
  EXPECT_TRUE(eventually([] { return !serviceExists(); }, 10s));
  EXPECT_TRUE(Uninstall(scm).Is(ErrNotInstalled()));
  EXPECT_TRUE(Start(scm).Is(ErrNotInstalled()));
}

TEST(ServiceUnderWine, TheManagerKeepsTheRecoveryActions) {
  REQUIRE_WINE();
  ASSERT_NO_FATAL_FAILURE(cleanSlate());
  CleanAfter clean;
  ASSERT_FALSE(Install(fakeExeScm()));
  Result<platform::RecoveryPolicy> recovery = fail(errText("okunmadı"));
  {
    auto manager = platform::ConnectServiceManager();
    ASSERT_TRUE(manager);
    auto service = (*manager)->Open(kServiceName);
    ASSERT_TRUE(service);
    recovery = (*service)->Recovery();
  }
  EXPECT_FALSE(Uninstall(fakeExeScm()));
  if (!recovery) {
    GTEST_SKIP() << "Wine's service manager accepts recovery actions but keeps none "
                    "(SERVICE_CONFIG_FAILURE_ACTIONS is a stub there), so they cannot be read "
                    "back: "
                 << recovery.error().message();
  }
  EXPECT_EQ(*recovery, Recovery());
}

TEST(ServiceUnderWine, CommandsInstallRunRestartAndRemoveTheService) {
  REQUIRE_WINE();
  ASSERT_TRUE(std::filesystem::exists(corvaneExe())) << corvaneExe().string();
  ASSERT_NO_FATAL_FAILURE(cleanSlate());
  CleanAfter clean;
  ASSERT_FALSE(statusAnswers()) << "something else answers on the control API's port";
  const auto logFile = serviceDataDir() / "logs" / "corvane.log";

  const Outcome install = runCorvane(L"install-service");
  EXPECT_EQ(install.code, 0u) << install.err;
  EXPECT_EQ(install.out, "Servis kuruldu ve baslatildi.\n");
  EXPECT_EQ(install.err, "");

  auto manager = platform::ConnectServiceManager();
  ASSERT_TRUE(manager) << manager.error().message();
  auto service = (*manager)->Open(kServiceName);
  ASSERT_TRUE(service) << service.error().message();
  auto d = (*service)->Definition();
  ASSERT_TRUE(d) << d.error().message();
  // The path as the executable sees itself, no spaces here: unquoted, then the argument.
  EXPECT_EQ(AsciiLower(d->CommandLine), AsciiLower(u8(corvaneExe()) + " service"));
  EXPECT_EQ(d->StartType, platform::ServiceStartType::Auto);

  // The engine runs in the service: the control API, the auto-config file and the proxy answer.
  ASSERT_TRUE(eventually(statusAnswers)) << "the service's engine does not answer";
  EXPECT_NE(get("http://127.0.0.1:8878/proxy.pac").find("PROXY 127.0.0.1:8877; DIRECT"),
            std::string::npos);
  // The proxy comes up on a task of its own; its own address has nothing but the probe.
  EXPECT_TRUE(eventually([] { return get("http://127.0.0.1:8877/").starts_with("404 "); }));
  EXPECT_TRUE(Running());
  auto first = (*service)->Query();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->State, platform::ServiceState::Running);
  EXPECT_EQ(first->ControlsAccepted, platform::kAcceptStop | platform::kAcceptShutdown);
  EXPECT_NE(first->ProcessId, 0u);
  auto lines = logLines(logFile);
  ASSERT_FALSE(lines.empty()) << logFile.string();
  EXPECT_TRUE(endsWith(lines.front(), kBanner)) << lines.front();

  // Stopped and started again: the same file, a second banner after the first run's stop line.
  ASSERT_FALSE((*service)->Control(platform::kControlStop));
  ASSERT_TRUE(eventually([&] {
    auto s = (*service)->Query();
    return s && s->State == platform::ServiceState::Stopped;
  }));
  EXPECT_FALSE(Running());
  EXPECT_FALSE(statusAnswers());
  ASSERT_FALSE(Start());
  ASSERT_TRUE(eventually(statusAnswers)) << "the second run's engine does not answer";
  lines = logLines(logFile);
  EXPECT_EQ(countEnding(lines, kBanner), 2);
  EXPECT_TRUE(endsWith(lines.front(), kBanner));
  auto secondBanner = std::find_if(lines.begin() + 1, lines.end(),
                                   [](const std::string& l) { return endsWith(l, kBanner); });
  ASSERT_NE(secondBanner, lines.end());
  EXPECT_TRUE(endsWith(*(secondBanner - 1), "[engine] Durduruldu")) << *(secondBanner - 1);
  auto second = (*service)->Query();
  ASSERT_TRUE(second);

  // Installing again is refused and leaves the running service alone.
  const Outcome again = runCorvane(L"install-service");
  EXPECT_EQ(again.code, 1u);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "HATA: servis zaten kurulu\n");
  auto still = (*service)->Query();
  ASSERT_TRUE(still);
  EXPECT_EQ(still->State, platform::ServiceState::Running);
  EXPECT_EQ(still->ProcessId, second->ProcessId);

  // Our handles would keep a service marked for deletion registered.
  service = fail(errText("kapatıldı"));
  manager = fail(errText("kapatıldı"));
  const Outcome removed = runCorvane(L"uninstall-service");
  EXPECT_EQ(removed.code, 0u) << removed.err;
  EXPECT_EQ(removed.out, "Servis kaldirildi.\n");
  EXPECT_EQ(removed.err, "");
  EXPECT_TRUE(eventually([] { return !serviceExists(); }, 10s));
  EXPECT_FALSE(statusAnswers());
  lines = logLines(logFile);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(endsWith(lines.back(), "[engine] Durduruldu")) << lines.back();
  EXPECT_EQ(countEnding(lines, "[engine] Durduruldu"), 2);

  const Outcome missing = runCorvane(L"uninstall-service");
  EXPECT_EQ(missing.code, 1u);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "HATA: servis kurulu de\xc4\x9fil\n");
}

TEST(ServiceUnderWine, StartedByTheManagerWithoutArgumentsItRunsAsTheService) {
  REQUIRE_WINE();
  ASSERT_NO_FATAL_FAILURE(cleanSlate());
  CleanAfter clean;
  ASSERT_FALSE(statusAnswers()) << "something else answers on the control API's port";
  {
    auto manager = platform::ConnectServiceManager();
    ASSERT_TRUE(manager) << manager.error().message();
    platform::ServiceDefinition d = DefinitionFor(corvaneExe());
    d.CommandLine = platform::BuildCommandLine(u8(corvaneExe()), {});
    auto service = (*manager)->Create(d);
    ASSERT_TRUE(service) << service.error().message();
    ASSERT_FALSE((*service)->Start({}));
  }
  EXPECT_TRUE(eventually(statusAnswers)) << "no argument, yet started by the manager: the service";
  const auto lines = logLines(serviceDataDir() / "logs" / "corvane.log");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(endsWith(lines.front(), kBanner)) << lines.front();

  const Outcome removed = runCorvane(L"uninstall-service");
  EXPECT_EQ(removed.code, 0u) << removed.err;
  EXPECT_EQ(removed.out, "Servis kaldirildi.\n");
}

// The stand-in service beside this test program, registered under the product's name.
Scm standInScm() {
  Scm scm;
  scm.executable = []() -> Result<std::filesystem::path> {
    return platform::testing::SelfDir() / "winsvc_stand_in.exe";
  };
  return scm;
}

std::vector<std::string> journalOf(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<std::string> words;
  for (std::string w; std::getline(in, w);) words.push_back(w);
  return words;
}

// The manager refuses a stop while the service is still starting; Uninstall sends it again once
// the service runs, so that it is not left running, marked for deletion.
TEST(ServiceUnderWine, UninstallWhileTheServiceStartsStopsItOnceItRuns) {
  REQUIRE_WINE();
  ASSERT_NO_FATAL_FAILURE(cleanSlate());
  CleanAfter clean;
  platform::testing::TempDir dir;
  const auto journal = dir.path() / "journal.txt";
  ASSERT_FALSE(Install(standInScm()));
  {
    auto manager = platform::ConnectServiceManager();
    ASSERT_TRUE(manager);
    auto service = (*manager)->Open(kServiceName);
    ASSERT_TRUE(service);
    ASSERT_FALSE((*service)->Start({"slow", u8(journal)}));
    auto status = (*service)->Query();
    ASSERT_TRUE(status);
    ASSERT_EQ(status->State, platform::ServiceState::StartPending);
    EXPECT_TRUE((*service)->Control(platform::kControlStop)) << "a stop accepted while starting";
  }
  ASSERT_FALSE(Uninstall(standInScm()));
  EXPECT_TRUE(eventually([] { return !serviceExists(); }, 10s));
  EXPECT_EQ(journalOf(journal), (std::vector<std::string>{"start", "running", "stop"}));
}

TEST(ServiceUnderWine, AServiceWhoseEngineCannotStartStopsWithExitCodeOne) {
  REQUIRE_WINE();
  ASSERT_NO_FATAL_FAILURE(cleanSlate());
  CleanAfter clean;
  platform::testing::TempDir dir;
  const auto journal = dir.path() / "journal.txt";
  ASSERT_FALSE(Install(standInScm()));
  auto manager = platform::ConnectServiceManager();
  ASSERT_TRUE(manager);
  auto service = (*manager)->Open(kServiceName);
  ASSERT_TRUE(service);
  ASSERT_FALSE((*service)->Start({"fail", u8(journal)}));
  platform::ServiceStatus last;
  EXPECT_TRUE(eventually(
      [&] {
        auto s = (*service)->Query();
        if (s) last = *s;
        return s && s->State == platform::ServiceState::Stopped;
      },
      20s));
  EXPECT_EQ(last.Win32ExitCode, 1u);
  EXPECT_EQ(journalOf(journal), (std::vector<std::string>{"start"}));
}

TEST(ServiceUnderWine, TheServiceWordStartedByHandFailsIntoTheServiceLog) {
  REQUIRE_WINE();
  platform::testing::TempDir dir;
  const Outcome r = runCorvane(L"service", dir.path().wstring());
  EXPECT_EQ(r.code, 1u);
  EXPECT_EQ(r.out, "");
  const auto lines = logLines(dir.path() / "Corvane" / "logs" / "corvane.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(endsWith(lines[0], kBanner)) << lines[0];
  EXPECT_NE(lines[1].find(" servis calistirilamadi: "), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace corvane::winsvc

#endif

// Registration, start, removal and the running check against the in-memory service manager:
// the definition as the manager keeps it, the errors of each operation, the stop-and-wait of the
// removal with services that stop late, never, or are still starting, and every handle closed.
#include "winsvc/service.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/memory_service_manager.h"

namespace corvane::winsvc {
namespace {

using namespace std::chrono_literals;
using platform::MemoryServiceManager;
using platform::ServiceState;

#ifdef _WIN32
const std::filesystem::path kExe = L"C:\\Program Files\\Corvane\\corvane.exe";
const char* const kCommandLine = "\"C:\\Program Files\\Corvane\\corvane.exe\" service";
const std::filesystem::path kPlainExe = L"C:\\Corvane\\corvane.exe";
const char* const kPlainCommandLine = "C:\\Corvane\\corvane.exe service";
#else
const std::filesystem::path kExe = "/opt/Corvane Guard/corvane";
const char* const kCommandLine = "\"/opt/Corvane Guard/corvane\" service";
const std::filesystem::path kPlainExe = "/opt/corvane/corvane";
const char* const kPlainCommandLine = "/opt/corvane/corvane service";
#endif

Scm scmOf(MemoryServiceManager& m, std::filesystem::path exe = kExe) {
  return {.connect = [&m](platform::ServiceAccess a) { return m.Connect(a); },
          .executable = [exe]() -> Result<std::filesystem::path> { return exe; },
          .polls = 20,
          .pollInterval = 0ms};
}

long count(const std::vector<std::string>& calls, const std::string& call) {
  return std::count(calls.begin(), calls.end(), call);
}

TEST(Service, InstallRegistersTheDefinitionAndRecovery) {
  MemoryServiceManager m;
  ASSERT_FALSE(Install(scmOf(m)));
  auto d = m.Find("CorvaneService");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Name, "CorvaneService");
  EXPECT_EQ(d->DisplayName, "Corvane \xe2\x80\x94 Yapay Zeka G\xc3\xbcvenlik Ge\xc3\xa7idi");
  EXPECT_EQ(d->Description,
            "Yapay zeka servislerine g\xc3\xb6nderilen i\xc3\xa7\x65rikleri KVKK/veri "
            "s\xc4\xb1z\xc4\xb1nt\xc4\xb1s\xc4\xb1 a\xc3\xa7\xc4\xb1s\xc4\xb1ndan denetler ve "
            "engeller.");
  EXPECT_EQ(d->CommandLine, kCommandLine);
  EXPECT_EQ(d->Type, platform::ServiceType::OwnProcess);
  EXPECT_EQ(d->StartType, platform::ServiceStartType::Auto);
  EXPECT_FALSE(d->DelayedAutoStart);
  EXPECT_EQ(d->ErrorControl, platform::ServiceErrorControl::Ignore);
  EXPECT_EQ(d->Account, "LocalSystem");
  EXPECT_TRUE(d->Dependencies.empty());
  EXPECT_EQ(d->LoadOrderGroup, "");

  using platform::RecoveryKind;
  EXPECT_EQ(m.RecoveryOf("CorvaneService"),
            (platform::RecoveryPolicy{.Actions = {{RecoveryKind::Restart, 5000ms},
                                                  {RecoveryKind::Restart, 5000ms},
                                                  {RecoveryKind::Restart, 10000ms}},
                                      .ResetPeriod = 86400s}));
  // Registered, not started.
  EXPECT_EQ(m.StatusOf("CorvaneService")->State, ServiceState::Stopped);
  EXPECT_EQ(m.OpenHandles(), 0);

  MemoryServiceManager plain;
  ASSERT_FALSE(Install(scmOf(plain, kPlainExe)));
  EXPECT_EQ(plain.Find("CorvaneService")->CommandLine, kPlainCommandLine);
}

TEST(Service, InstallOverAnExistingServiceChangesNothing) {
  MemoryServiceManager m;
  ASSERT_FALSE(Install(scmOf(m)));
  Error again = Install(scmOf(m, kPlainExe));
  EXPECT_TRUE(again.Is(ErrAlreadyInstalled()));
  EXPECT_EQ(again.message(), "servis zaten kurulu");
  EXPECT_EQ(m.Find("CorvaneService")->CommandLine, kCommandLine);
  EXPECT_EQ(count(m.Calls(), "create CorvaneService"), 1);
  EXPECT_EQ(m.OpenHandles(), 0);
}

TEST(Service, InstallFailuresLeaveNothingRegistered) {
  {
    MemoryServiceManager m;
    Scm scm = scmOf(m);
    scm.executable = []() -> Result<std::filesystem::path> {
      return fail(errText("yol okunamadı"));
    };
    EXPECT_EQ(Install(scm).message(), "yol okunamadı");
    EXPECT_TRUE(m.Calls().empty());
  }
  {
    MemoryServiceManager m;
    m.script().failConnect = true;
    EXPECT_EQ(Install(scmOf(m)).message(), "servis yöneticisine bağlanılamadı");
    EXPECT_EQ(m.OpenHandles(), 0);
  }
  {
    MemoryServiceManager m;
    m.script().failDescription = true;
    EXPECT_EQ(Install(scmOf(m)).message(), "açıklama yazılamadı");
    EXPECT_FALSE(m.Find("CorvaneService"));
    EXPECT_EQ(m.OpenHandles(), 0);
  }
}

TEST(Service, RecoveryActionsThatCannotBeSetDoNotFailTheInstall) {
  MemoryServiceManager m;
  m.script().failRecovery = true;
  EXPECT_FALSE(Install(scmOf(m)));
  EXPECT_TRUE(m.Find("CorvaneService"));
  EXPECT_EQ(m.OpenHandles(), 0);
}

TEST(Service, StartRunsTheInstalledServiceWithTheServiceArgument) {
  MemoryServiceManager m;
  Error missing = Start(scmOf(m));
  EXPECT_TRUE(missing.Is(ErrNotInstalled()));
  EXPECT_EQ(missing.message(), "servis kurulu değil");

  ASSERT_FALSE(Install(scmOf(m)));
  EXPECT_FALSE(Running(scmOf(m)));
  ASSERT_FALSE(Start(scmOf(m)));
  EXPECT_EQ(m.StartArgsOf("CorvaneService"), std::vector<std::string>{"service"});
  EXPECT_TRUE(Running(scmOf(m)));
  // A second start is the manager's error, passed on.
  EXPECT_EQ(Start(scmOf(m)).message(), "servis zaten çalışıyor");
  EXPECT_EQ(m.OpenHandles(), 0);
}

TEST(Service, RunningIsTrueOnlyForARunningService) {
  MemoryServiceManager m;
  EXPECT_FALSE(Running(scmOf(m)));
  ASSERT_FALSE(Install(scmOf(m)));
  struct Case {
    ServiceState state;
    bool running;
  };
  for (Case c : {Case{ServiceState::Stopped, false}, Case{ServiceState::StartPending, false},
                 Case{ServiceState::StopPending, false}, Case{ServiceState::Paused, false},
                 Case{ServiceState::Running, true}}) {
    m.SetState("CorvaneService", c.state);
    EXPECT_EQ(Running(scmOf(m)), c.running) << static_cast<int>(c.state);
  }
  m.script().failConnect = true;
  EXPECT_FALSE(Running(scmOf(m)));
  EXPECT_EQ(m.OpenHandles(), 0);
}

TEST(Service, UninstallStopsAndDeletesTheService) {
  MemoryServiceManager m;
  Error missing = Uninstall(scmOf(m));
  EXPECT_TRUE(missing.Is(ErrNotInstalled()));

  ASSERT_FALSE(Install(scmOf(m)));
  ASSERT_FALSE(Start(scmOf(m)));
  m.script().stopPendingQueries = 3;
  ASSERT_FALSE(Uninstall(scmOf(m)));
  EXPECT_FALSE(m.Find("CorvaneService"));
  const auto calls = m.Calls();
  EXPECT_EQ(count(calls, "control CorvaneService 1"), 1);
  // Three queries see "stop pending", the fourth "stopped"; then the deletion.
  EXPECT_EQ(count(calls, "query CorvaneService"), 4);
  EXPECT_EQ(calls.back(), "delete CorvaneService");
  EXPECT_EQ(m.OpenHandles(), 0);
  EXPECT_TRUE(Uninstall(scmOf(m)).Is(ErrNotInstalled()));
  // Installing again works once it is gone.
  EXPECT_FALSE(Install(scmOf(m)));
}

TEST(Service, UninstallDeletesAServiceThatDoesNotStop) {
  MemoryServiceManager m;
  ASSERT_FALSE(Install(scmOf(m)));
  ASSERT_FALSE(Start(scmOf(m)));
  m.script().stopPendingQueries = -1;
  EXPECT_FALSE(Uninstall(scmOf(m)));
  EXPECT_EQ(count(m.Calls(), "query CorvaneService"), 20);
  EXPECT_EQ(count(m.Calls(), "control CorvaneService 1"), 1);
  // Marked for deletion: the manager removes it once it stops; until then it cannot be made anew.
  EXPECT_TRUE(m.MarkedForDeletion("CorvaneService"));
  EXPECT_TRUE(Install(scmOf(m)).Is(ErrAlreadyInstalled()));
  m.SetState("CorvaneService", ServiceState::Stopped);
  EXPECT_FALSE(m.Find("CorvaneService"));
  EXPECT_EQ(m.OpenHandles(), 0);
}

TEST(Service, UninstallWhileTheServiceStartsStopsItOnceItRuns) {
  MemoryServiceManager m;
  ASSERT_FALSE(Install(scmOf(m)));
  m.script().startPendingQueries = 3;
  ASSERT_FALSE(Start(scmOf(m)));
  ASSERT_FALSE(Uninstall(scmOf(m)));
  // The first stop is refused while starting; the second, once it runs, stops it.
  EXPECT_EQ(count(m.Calls(), "control CorvaneService 1"), 2);
  EXPECT_FALSE(m.Find("CorvaneService"));
  EXPECT_EQ(m.OpenHandles(), 0);
}

TEST(Service, UninstallOfAStoppedServiceDeletesIt) {
  MemoryServiceManager m;
  ASSERT_FALSE(Install(scmOf(m)));
  ASSERT_FALSE(Uninstall(scmOf(m)));
  EXPECT_FALSE(m.Find("CorvaneService"));
  // The stop was refused (not running) and never sent again.
  EXPECT_EQ(count(m.Calls(), "control CorvaneService 1"), 1);
  EXPECT_EQ(count(m.Calls(), "query CorvaneService"), 1);
}

TEST(Service, UninstallReturnsTheDeletionsError) {
  MemoryServiceManager m;
  ASSERT_FALSE(Install(scmOf(m)));
  m.script().failDelete = true;
  EXPECT_EQ(Uninstall(scmOf(m)).message(), "erişim engellendi");
  EXPECT_TRUE(m.Find("CorvaneService"));
  EXPECT_EQ(m.OpenHandles(), 0);
}

TEST(Service, ATestProcessIsNoService) {
  // Started by a shell or a test runner, not by the service control manager.
  EXPECT_FALSE(IsWindowsService());
}

}  // namespace
}  // namespace corvane::winsvc

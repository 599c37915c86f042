// The whole product under Wine, as an administrator rolls it out: the commands in the order of a
// first installation (setup with a provision file, install-service, status, verify-password,
// uninstall-service), the root self-test against Wine's certutil, and the MSI installed,
// upgraded and removed silently through msiexec. The installer tests skip when corvane.msi has
// not been built (scripts/build-installer.sh).
#ifdef _WIN32

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "capture/machine_policy.h"
#include "common/ascii.h"
#include "common/codec.h"
#include "mitm/root_ca.h"
#include "platform/registry.h"
#include "secure/install_settings.h"
#include "secure/password.h"
#include "store/store.h"
#include "winsvc/wine_product.h"

namespace corvane::winsvc {
namespace {

using namespace winetest;
namespace fs = std::filesystem;

constexpr std::string_view kAdminPassword = "Y\xc3\xb6netici-1";  // "Yönetici-1"
constexpr std::string_view kSuperPassword =
    "s\xc3\xbcper-kullan\xc4\xb1"
    "c\xc4\xb1";
constexpr std::string_view kSuperSalt = "0123456789abcde";

std::wstring wide(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

// ProgramData as the service sees it: the commands run with it, so that they and the service
// share one data folder (on a real machine both are C:\ProgramData anyway).
std::wstring serviceProgramData() {
  return serviceDataDir().parent_path().wstring();
}

// A provision file with the administrator password and the super-user's verifier.
fs::path writeProvision(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path file = dir / "provision.json";
  const std::string superHash =
      codec::HexEncode(*secure::DeriveKey(kSuperPassword, kSuperSalt, 32));
  std::ofstream(file, std::ios::binary)
      << "{\"admin_password\":\"" << kAdminPassword << "\",\"super_hash\":\"" << superHash
      << "\",\"super_salt\":\"" << kSuperSalt << "\",\"device_token\":\"cihaz-123\"}";
  return file;
}

std::string valueOf(std::string_view keyPath, std::string_view name) {
  auto key = platform::SystemRegistry().OpenKey(platform::RegRoot::HKLM, keyPath,
                                                platform::RegAccess::Read);
  if (!key) return {};
  auto v = (*key)->GetString(name);
  return v ? *v : std::string();
}

std::string setting(std::string_view name) {
  return valueOf(secure::kInstallSettingsKey, name);
}

// The super-user verifier lives in the key only SYSTEM and Administrators can read.
std::string secret(std::string_view name) {
  return valueOf(secure::kInstallSecretsKey, name);
}

// The installation settings this file writes go with the test.
struct SettingsAfter {
  ~SettingsAfter() {
    (void)platform::SystemRegistry().DeleteKey(platform::RegRoot::HKLM,
                                               secure::kInstallSettingsKey);
  }
};

int verifyPassword(std::string_view password) {
  return static_cast<int>(
      runCorvane(L"verify-password",
                 EnvOverrides{{L"ProgramData", serviceProgramData()}, {L"CVN_PW", wide(password)}})
          .code);
}

store::LoadResult loadState() {
  return store::Store(serviceDataDir(), platform::SystemRegistry()).Load();
}

bool portsAnswer() {
  return statusAnswers() &&
         get("http://127.0.0.1:8878/proxy.pac").find("PROXY 127.0.0.1:8877") != std::string::npos &&
         get("http://127.0.0.1:8877/").starts_with("404 ");
}

const std::string kStatusRunning =
    "Corvane v2.2\nServis calisiyor : true\nKoruma aktif     : true\n";
const std::string kStatusStopped =
    "Corvane v2.2\nServis calisiyor : false\nKoruma aktif     : true\n";

TEST(ProductUnderWine, SetupInstallStatusVerifyAndUninstallInARow) {
  REQUIRE_WINE();
  ASSERT_TRUE(fs::exists(corvaneExe())) << corvaneExe().string();
  ASSERT_NO_FATAL_FAILURE(cleanSlate());
  CleanAfter clean;
  SettingsAfter settings;
  ASSERT_FALSE(statusAnswers()) << "something else answers on the control API's port";
  platform::testing::TempDir dir;
  const fs::path provision = writeProvision(dir.path() / "kurulum dosyalari");

  const Outcome setup =
      runCorvane(L"setup --provision \"" + provision.wstring() + L"\"", serviceProgramData());
  EXPECT_EQ(setup.code, 0u) << setup.err;
  EXPECT_EQ(setup.out, "Kurulum yapilandirmasi kaydedildi.\n");
  EXPECT_FALSE(fs::exists(provision)) << "the password's file outlives the setup";
  const store::LoadResult state = loadState();
  ASSERT_TRUE(state.Record) << state.Err.message();
  EXPECT_FALSE(state.Err) << "the state's signature: " << state.Err.message();
  EXPECT_EQ(state.Record->DeviceToken, "cihaz-123");
  EXPECT_TRUE(state.Record->ProtectionEnabled);
  EXPECT_EQ(secret(secure::kSuperSaltValue), kSuperSalt);
  EXPECT_EQ(setting(secure::kSuperSaltValue), "");
  // Installed, not yet running.
  EXPECT_EQ(runCorvane(L"status", serviceProgramData()).out, kStatusStopped);

  const Outcome install = runCorvane(L"install-service");
  EXPECT_EQ(install.code, 0u) << install.err;
  EXPECT_EQ(install.out, "Servis kuruldu ve baslatildi.\n");
  ASSERT_TRUE(eventually(portsAnswer)) << "the service's engine does not answer on its ports";
  const auto logFile = serviceDataDir() / "logs" / "corvane.log";
  auto lines = logLines(logFile);
  ASSERT_FALSE(lines.empty()) << logFile.string();
  EXPECT_TRUE(endsWith(lines.front(), kBanner)) << lines.front();

  const Outcome status = runCorvane(L"status", serviceProgramData());
  EXPECT_EQ(status.code, 0u);
  EXPECT_EQ(status.out, kStatusRunning);

  // The administrator and the super-user get in; anyone else, and nobody, do not.
  EXPECT_EQ(verifyPassword(kAdminPassword), 0);
  EXPECT_EQ(verifyPassword(kSuperPassword), 0);
  EXPECT_EQ(verifyPassword("y\xc3\xb6netici-1"), 1);
  EXPECT_EQ(verifyPassword("yanlis"), 1);
  EXPECT_EQ(verifyPassword(""), 1);

  const Outcome removed = runCorvane(L"uninstall-service");
  EXPECT_EQ(removed.code, 0u) << removed.err;
  EXPECT_EQ(removed.out, "Servis kaldirildi.\n");
  EXPECT_TRUE(eventually([] { return !serviceExists(); }, 10s));
  EXPECT_FALSE(statusAnswers());
  lines = logLines(logFile);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(endsWith(lines.back(), "[engine] Durduruldu")) << lines.back();
  EXPECT_EQ(runCorvane(L"status", serviceProgramData()).out, kStatusStopped);
}

// Wine's certutil is a stub that succeeds and lists nothing: the root is made and handed over,
// and the check reports it missing.
TEST(ProductUnderWine, SelftestCAFindsNothingInWinesStore) {
  REQUIRE_WINE();
  platform::testing::TempDir dir;
  const Outcome r = runCorvane(L"selftest-ca", dir.path().wstring());
  EXPECT_EQ(r.code, 2u) << r.out << r.err;
  const fs::path caDir = dir.path() / "Corvane" / "ca";
  EXPECT_NE(r.out.find("CA dizini: " + u8(caDir) + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("CA sertifikasi: " + u8(mitm::RootCertPath(caDir)) + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(endsWith(r.out, "SONUC: CA ROOT deposunda BULUNAMADI (certutil calismadi)\n"))
      << r.out;
  EXPECT_TRUE(fs::exists(mitm::RootCertPath(caDir)));
}

// ---- The MSI ----

fs::path buildDir() {
  return platform::testing::SelfDir().parent_path().parent_path();
}

fs::path msiPath(const wchar_t* name) {
  return buildDir() / name;
}

#define REQUIRE_MSI(path)                                                      \
  if (!fs::exists(path))                                                       \
  GTEST_SKIP() << u8(path)                                                     \
               << " has not been built: scripts/build-installer.sh builds it " \
                  "(Debian package wixl)"

fs::path installedExe() {
  wchar_t buf[MAX_PATH];
  DWORD n = ::GetEnvironmentVariableW(L"ProgramFiles", buf, MAX_PATH);
  return fs::path(std::wstring(buf, n)) / "Corvane" / "corvane.exe";
}

// msiexec with the service's ProgramData, so that the custom actions' "setup" writes where the
// service reads (on a real machine both are C:\ProgramData).
Outcome msiexec(const std::wstring& args) {
  return runProgram(L"msiexec.exe " + args, EnvOverrides{{L"ProgramData", serviceProgramData()}},
                    300000);
}

std::wstring quoted(const fs::path& p) {
  return L"\"" + p.wstring() + L"\"";
}

// The versions of the installed products of the package's family (its upgrade code), as the
// installer's own registration lists them.
std::vector<std::string> installedVersions() {
  std::vector<std::string> versions;
  wchar_t code[39];
  for (DWORD i = 0; ::MsiEnumRelatedProductsW(L"{36D5F2BD-1D58-48B8-AF3B-9A1C4C59B0E1}", 0, i,
                                              code) == ERROR_SUCCESS;
       ++i) {
    wchar_t version[64];
    DWORD n = 64;
    if (::MsiGetProductInfoW(code, INSTALLPROPERTY_VERSIONSTRING, version, &n) == ERROR_SUCCESS) {
      versions.push_back(u8(fs::path(std::wstring(version, n))));
    }
  }
  return versions;
}

// The condition under which the package runs one of its actions, read from the package itself.
std::string actionCondition(const fs::path& msi, const std::wstring& action) {
  MSIHANDLE db = 0, view = 0, record = 0;
  std::string condition = "(kosul okunamadi)";
  if (::MsiOpenDatabaseW(msi.c_str(), MSIDBOPEN_READONLY, &db) == ERROR_SUCCESS) {
    const std::wstring query =
        L"SELECT `Condition` FROM `InstallExecuteSequence` WHERE `Action` = '" + action + L"'";
    if (::MsiDatabaseOpenViewW(db, query.c_str(), &view) == ERROR_SUCCESS &&
        ::MsiViewExecute(view, 0) == ERROR_SUCCESS &&
        ::MsiViewFetch(view, &record) == ERROR_SUCCESS) {
      wchar_t buf[512];
      DWORD n = 512;
      if (::MsiRecordGetStringW(record, 1, buf, &n) == ERROR_SUCCESS) {
        condition = u8(fs::path(std::wstring(buf, n)));
      }
    }
  }
  for (MSIHANDLE h : {record, view, db}) {
    if (h) ::MsiCloseHandle(h);
  }
  return condition;
}

// No product of the family left by an earlier run that ended half way.
void removeInstalledPackages() {
  for (const wchar_t* name : {L"corvane-next.msi", L"corvane.msi"}) {
    if (installedVersions().empty()) return;
    if (fs::exists(msiPath(name))) (void)msiexec(L"/x " + quoted(msiPath(name)) + L" /qn");
  }
}

// The package and its service removed, whatever this run leaves.
struct UninstallAfter {
  std::vector<fs::path> packages;
  ~UninstallAfter() {
    for (const fs::path& p : packages) (void)msiexec(L"/x " + quoted(p) + L" /qn");
  }
};

// Any of the machine values the engine writes to send browsers through the auto-config file.
bool machinePoliciesPresent() {
  for (const capture::regValue& v : capture::machinePolicyValues("http://127.0.0.1:8878/")) {
    auto key = platform::SystemRegistry().OpenKey(platform::RegRoot::HKLM, v.path,
                                                  platform::RegAccess::Read);
    if (key && ((*key)->GetString(v.name) || (*key)->GetDWord(v.name))) return true;
  }
  return false;
}

// The machine's "Run" entry that starts the tray at each user's logon, if present.
std::optional<std::string> trayAtLogon() {
  auto key = platform::SystemRegistry().OpenKey(platform::RegRoot::HKLM,
                                                "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                                platform::RegAccess::Read);
  if (!key) return std::nullopt;
  auto value = (*key)->GetString("Corvane");
  if (!value) return std::nullopt;
  return *value;
}

TEST(InstallerUnderWine, InstallsAndUninstallsSilently) {
  REQUIRE_WINE();
  const fs::path msi = msiPath(L"corvane.msi");
  REQUIRE_MSI(msi);
  removeInstalledPackages();
  ASSERT_NO_FATAL_FAILURE(cleanSlate());
  CleanAfter clean;
  SettingsAfter settings;
  UninstallAfter uninstall{{msi}};
  ASSERT_FALSE(statusAnswers()) << "something else answers on the control API's port";
  platform::testing::TempDir dir;
  const fs::path provision = writeProvision(dir.path() / "kurulum dosyalari");

  const auto began = std::chrono::steady_clock::now();
  const Outcome install =
      msiexec(L"/i " + quoted(msi) + L" /qn PROVISIONFILE=" + quoted(provision));
  ASSERT_EQ(install.code, 0u) << install.out << install.err;
  EXPECT_EQ(installedVersions(), std::vector<std::string>{"2.2.0"});
  std::cout << "[ note ] msiexec /i took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - began)
                   .count()
            << " ms\n";
  EXPECT_TRUE(fs::exists(installedExe())) << installedExe().string();
  EXPECT_FALSE(fs::exists(provision)) << "the password's file outlives the installation";
  const store::LoadResult state = loadState();
  ASSERT_TRUE(state.Record) << state.Err.message();
  EXPECT_FALSE(state.Err) << state.Err.message();
  EXPECT_EQ(state.Record->DeviceToken, "cihaz-123");
  EXPECT_EQ(secret(secure::kSuperSaltValue), kSuperSalt);
  ASSERT_TRUE(serviceExists());
  {
    auto manager = platform::ConnectServiceManager(platform::ServiceAccess::Query);
    ASSERT_TRUE(manager);
    auto service = (*manager)->Open(kServiceName, platform::ServiceAccess::Query);
    ASSERT_TRUE(service);
    auto d = (*service)->Definition();
    ASSERT_TRUE(d);
    // Program Files has a space: the path is quoted on the service's command line.
    EXPECT_EQ(AsciiLower(d->CommandLine), AsciiLower("\"" + u8(installedExe()) + "\" service"));
  }
  ASSERT_TRUE(eventually(portsAnswer)) << "the installed service does not answer";
  EXPECT_EQ(runCorvane(L"status", serviceProgramData()).out, kStatusRunning);
  EXPECT_EQ(verifyPassword(kAdminPassword), 0);
  EXPECT_EQ(verifyPassword(kSuperPassword), 0);
  const fs::path caDir = serviceDataDir() / "ca";
  ASSERT_TRUE(eventually([&] { return fs::exists(mitm::RootCertPath(caDir)); }))
      << "the service made no root";

  // The tray starts at every user's logon from the installed executable.
  EXPECT_EQ(AsciiLower(trayAtLogon().value_or("(yok)")),
            AsciiLower("\"" + u8(installedExe()) + "\" tray"));
  // The removal's password question runs only with a user interface and never for an upgrade;
  // the running trays end after the service, before the files go.
  EXPECT_EQ(actionCondition(msi, L"CvnConfirmUninstall"),
            "REMOVE=\"ALL\" AND NOT UPGRADINGPRODUCTCODE AND UILevel > 2");
  EXPECT_EQ(actionCondition(msi, L"CvnStopTrays"), "REMOVE=\"ALL\"");

  // Silent (/qn): no question is asked, so the removal goes through.
  const Outcome removed = msiexec(L"/x " + quoted(msi) + L" /qn");
  ASSERT_EQ(removed.code, 0u) << removed.out << removed.err;
  EXPECT_EQ(trayAtLogon(), std::nullopt);
  EXPECT_FALSE(serviceExists());
  EXPECT_FALSE(statusAnswers());
  // Under Wine the engine never writes them (its root cannot be verified against the stub
  // certutil); this shows that none are left, the engine tests show their removal.
  EXPECT_FALSE(machinePoliciesPresent());
  EXPECT_FALSE(fs::exists(installedExe()));
  // The data folder stays (state, log), the root's key does not.
  EXPECT_TRUE(fs::exists(serviceDataDir() / "state.json"));
  EXPECT_TRUE(fs::exists(serviceDataDir() / "logs" / "corvane.log"));
  EXPECT_FALSE(fs::exists(caDir));
  const auto lines = logLines(serviceDataDir() / "logs" / "corvane.log");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(endsWith(lines.back(), "[engine] Durduruldu")) << lines.back();
  EXPECT_EQ(installedVersions(), std::vector<std::string>{});
}

// A newer package over an installed one, without a provision file: the old one goes, the new one
// runs, and the state and the settings are the ones the first installation made.
//
// The root: the old package's removal leaves it alone when the removal is part of an upgrade
// (UPGRADINGPRODUCTCODE set), which the package's own tables show. Wine's installer starts that
// removal as a plain "REMOVE=ALL" without the property, so here the root goes with the upgrade
// and the engine makes a new one; on Windows the root stays.
TEST(InstallerUnderWine, AMajorUpgradeKeepsStateAndSettings) {
  REQUIRE_WINE();
  const fs::path msi = msiPath(L"corvane.msi");
  const fs::path next = msiPath(L"corvane-next.msi");
  REQUIRE_MSI(msi);
  REQUIRE_MSI(next);
  removeInstalledPackages();
  for (const fs::path& package : {msi, next}) {
    EXPECT_EQ(actionCondition(package, L"CvnUninstallCleanup"),
              "REMOVE=\"ALL\" AND NOT UPGRADINGPRODUCTCODE");
    EXPECT_EQ(actionCondition(package, L"CvnSetup"), "NOT Installed AND PROVISIONFILE");
  }
  ASSERT_NO_FATAL_FAILURE(cleanSlate());
  CleanAfter clean;
  SettingsAfter settings;
  UninstallAfter uninstall{{next, msi}};
  platform::testing::TempDir dir;
  const fs::path provision = writeProvision(dir.path() / "kurulum");
  ASSERT_EQ(msiexec(L"/i " + quoted(msi) + L" /qn PROVISIONFILE=" + quoted(provision)).code, 0u);
  ASSERT_TRUE(eventually(portsAnswer));
  const store::LoadResult before = loadState();
  ASSERT_TRUE(before.Record);
  const std::string superHash = secret(secure::kSuperHashValue);
  ASSERT_FALSE(superHash.empty());

  const Outcome upgrade = msiexec(L"/i " + quoted(next) + L" /qn");
  ASSERT_EQ(upgrade.code, 0u) << upgrade.out << upgrade.err;
  EXPECT_EQ(installedVersions(), std::vector<std::string>{"2.2.1"});
  EXPECT_TRUE(fs::exists(installedExe()));
  ASSERT_TRUE(eventually(portsAnswer)) << "the upgraded service does not answer";
  const store::LoadResult after = loadState();
  ASSERT_TRUE(after.Record);
  EXPECT_FALSE(after.Err) << after.Err.message();
  EXPECT_EQ(after.Record->InstallID, before.Record->InstallID);
  EXPECT_EQ(after.Record->AdminHash, before.Record->AdminHash);
  EXPECT_EQ(after.Record->DeviceToken, "cihaz-123");
  EXPECT_EQ(secret(secure::kSuperHashValue), superHash);
  EXPECT_EQ(verifyPassword(kAdminPassword), 0);
  EXPECT_EQ(verifyPassword(kSuperPassword), 0);

  ASSERT_EQ(msiexec(L"/x " + quoted(next) + L" /qn").code, 0u);
  EXPECT_EQ(installedVersions(), std::vector<std::string>{});
  EXPECT_FALSE(serviceExists());
  EXPECT_FALSE(fs::exists(installedExe()));
}

}  // namespace
}  // namespace corvane::winsvc

#endif

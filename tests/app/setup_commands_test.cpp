// The setup, status and verify-password commands against a temporary data folder and the
// in-memory registry: every exit code and message, the provision file's fate, and what ends up in
// the state and the installation settings.
#include "app/setup_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "common/codec.h"
#include "platform/memory_registry.h"
#include "platform/process.h"
#include "platform/test_paths.h"
#include "secure/install_settings.h"
#include "secure/password.h"
#include "secure/secrets.h"
#include "store/store.h"

namespace corvane::app {
namespace {

struct Outcome {
  int code;
  std::string out, err;
};

struct Installation {
  platform::testing::TempDir dir;
  std::unique_ptr<platform::Registry> reg = platform::NewMemoryRegistry();
  std::map<std::string, std::string, std::less<>> env;
  bool admin = true;
  bool serviceRunning = false;

  Machine machine() {
    return Machine{.registry = reg.get(),
                   .runner = &platform::SystemProcessRunner(),
                   .dataDir = dir.path() / "Corvane",
                   .isAdmin = [this] { return admin; },
                   .env = [this](std::string_view name) -> std::optional<std::string> {
                     auto it = env.find(name);
                     if (it == env.end()) return std::nullopt;
                     return it->second;
                   },
                   .serviceRunning = [this] { return serviceRunning; }};
  }
  Outcome setup(std::vector<std::string> args) {
    std::istringstream in;
    std::ostringstream out, err;
    int code = RunSetup(args, {in, out, err}, machine());
    return {code, out.str(), err.str()};
  }
  Outcome status() {
    std::istringstream in;
    std::ostringstream out, err;
    int code = PrintStatus({in, out, err}, machine());
    return {code, out.str(), err.str()};
  }
  std::string provision(std::string_view text) {
    const auto path = dir.path() / "provision.json";
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  store::Store stateStore() { return store::Store(dir.path() / "Corvane", *reg); }
  std::string setting(std::string_view name) {
    auto key = reg->OpenKey(platform::RegRoot::HKLM, secure::kInstallSettingsKey,
                            platform::RegAccess::Read);
    if (!key) return {};
    auto v = (*key)->GetString(name);
    return v ? *v : std::string();
  }
};

constexpr std::string_view kUsage =
    "Usage of setup:\n  -provision string\n    \tgizli bilgileri iceren gecici JSON dosyasi "
    "(okunur ve silinir)\n";

TEST(SetupCommand, OptionsAreReadAsGoFlagsReadThem) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {{"-x"}, 2, "flag provided but not defined: -x\n" + std::string(kUsage)},
      {{"--provision"}, 2, "flag needs an argument: -provision\n" + std::string(kUsage)},
      {{"---provision=a"}, 2, "bad flag syntax: ---provision=a\n" + std::string(kUsage)},
      {{"-h"}, 0, std::string(kUsage)},
      {{"--help"}, 0, std::string(kUsage)},
      // No password anywhere: the options themselves were fine.
      {{}, 2, "HATA: yonetici sifresi bos\n"},
      {{"--", "-x"}, 2, "HATA: yonetici sifresi bos\n"},
      {{"pozisyonel", "-x"}, 2, "HATA: yonetici sifresi bos\n"},
  };
  for (const Case& c : cases) {
    Installation s;
    Outcome r = s.setup(c.args);
    EXPECT_EQ(r.code, c.code) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
  }

  Installation notAdmin;
  notAdmin.admin = false;
  Outcome refused = notAdmin.setup({"-h"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "HATA: bu islem yonetici hakki gerektirir.\n");
}

TEST(SetupCommand, TheProvisionFileIsDeletedOnceReadWhateverItHolds) {
  struct Case {
    std::string text;
    int code;
    std::string errStart;
  };
  const Case cases[] = {
      {"not json", 2, "HATA: provision dosyasi bozuk: "},
      {"", 2, "HATA: provision dosyasi bozuk: "},
      {"[1]", 2, "HATA: provision dosyasi bozuk: "},
      {R"({"admin_password":5})", 2, "HATA: provision dosyasi bozuk: "},
      {R"({"admin_password":""})", 2, "HATA: yonetici sifresi bos"},
      {R"({"admin_password":"Parola-1","extra":[1,2]})", 0, ""},
  };
  for (const Case& c : cases) {
    Installation s;
    const std::string file = s.provision(c.text);
    Outcome r = s.setup({"--provision", file});
    EXPECT_EQ(r.code, c.code) << c.text;
    EXPECT_TRUE(r.err.starts_with(c.errStart)) << c.text << " → " << r.err;
    EXPECT_FALSE(std::filesystem::exists(file)) << c.text;
  }

  Installation missing;
  Outcome r = missing.setup({"-provision=" + (missing.dir.path() / "yok.json").string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.starts_with("HATA: provision dosyasi okunamadi: ")) << r.err;
}

TEST(SetupCommand, WritesTheStateAndTheInstallationSettings) {
  Installation s;
  s.env["CVN_ADMIN_PW"] = "ortam-parolasi";  // not read: a provision file is given
  const std::string file = s.provision(R"({
    "admin_password": "Yönetici-1",
    "device_token": "cihaz-123",
    "console_url": "https://panel.example.com.tr/api/v1",
    "recovery_public_key": "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
    "detection_profile": "enhanced",
    "super_hash": "aabbccddeeff00112233445566778899aabbccddeeff00112233445566778899",
    "super_salt": "0123456789abcde"
  })");
  Outcome r = s.setup({"-provision", file});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Kurulum yapilandirmasi kaydedildi.\n");

  store::LoadResult loaded = s.stateStore().Load();
  ASSERT_TRUE(loaded.Record);
  EXPECT_FALSE(loaded.Err);
  const store::State first = *loaded.Record;
  EXPECT_EQ(first.InstallID.size(), 16u);
  EXPECT_TRUE(first.ProtectionEnabled);
  EXPECT_EQ(first.Settings, store::DefaultSettings());
  EXPECT_EQ(first.DeviceToken, "cihaz-123");
  EXPECT_TRUE(secure::VerifyPassword("Yönetici-1", first.AdminHash, first.AdminSalt));
  EXPECT_FALSE(secure::VerifyPassword("ortam-parolasi", first.AdminHash, first.AdminSalt));
  EXPECT_EQ(s.setting(secure::kConsoleURLValue), "https://panel.example.com.tr/api/v1");
  EXPECT_EQ(s.setting(secure::kDetectionProfileValue), "enhanced");
  // The super-user verifier goes to the key only the system and Administrators can read.
  EXPECT_EQ(s.setting(secure::kSuperHashValue), "");
  EXPECT_EQ(s.setting(secure::kSuperSaltValue), "");
  EXPECT_EQ(secure::ReadInstallSettings(*s.reg).SuperHash,
            "aabbccddeeff00112233445566778899aabbccddeeff00112233445566778899");
  EXPECT_EQ(secure::ReadInstallSettings(*s.reg).SuperSalt, "0123456789abcde");
  EXPECT_EQ(s.reg->KeySecurity(platform::RegRoot::HKLM, secure::kSecretsKey).value_or(""),
            secure::kSecretsSddl);

  // Again, from the environment: identity, settings and token stay; the password changes.
  store::State changed = first;
  changed.Settings.LLMEnabled = false;
  changed.ProtectionEnabled = false;
  ASSERT_FALSE(s.stateStore().Save(changed));
  ASSERT_EQ(s.setup({}).code, 0);
  const store::State second = *s.stateStore().Load().Record;
  EXPECT_EQ(second.InstallID, first.InstallID);
  EXPECT_FALSE(second.Settings.LLMEnabled);
  EXPECT_TRUE(second.ProtectionEnabled);
  EXPECT_EQ(second.DeviceToken, "cihaz-123");
  EXPECT_TRUE(secure::VerifyPassword("ortam-parolasi", second.AdminHash, second.AdminSalt));

  // A console address that is not HTTPS is refused before anything is written.
  Installation plain;
  Outcome bad =
      plain.setup({"--provision",
                   plain.provision(R"({"admin_password":"p","console_url":"http://x/api/v1"})")});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("HTTPS değil"), std::string::npos) << bad.err;
  EXPECT_FALSE(plain.stateStore().Load().Record);
  EXPECT_EQ(plain.setting(secure::kConsoleURLValue), "");
}

TEST(StatusCommand, PrintsTheThreeLinesOrSaysItIsNotInstalled) {
  Installation s;
  Outcome none = s.status();
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out, "Kurulu degil veya durum okunamadi.\n");

  s.env["CVN_ADMIN_PW"] = "p";
  ASSERT_EQ(s.setup({}).code, 0);
  s.serviceRunning = true;
  EXPECT_EQ(s.status().out, "Corvane v2.2\nServis calisiyor : true\nKoruma aktif     : true\n");

  // A state edited by hand is still shown, with protection on as the service then runs it: an
  // edited file decides nothing.
  const auto file = s.dir.path() / "Corvane" / "state.json";
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const size_t at = text.find("\"protection_enabled\":true");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 25, "\"protection_enabled\":false");
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  s.serviceRunning = false;
  EXPECT_EQ(s.status().out, "Corvane v2.2\nServis calisiyor : false\nKoruma aktif     : true\n");
}

TEST(VerifyPasswordCommand, AcceptsTheAdministratorAndTheSuperUser) {
  Installation s;
  auto key = s.reg->CreateKey(platform::RegRoot::HKLM, secure::kInstallSettingsKey,
                              platform::RegAccess::ReadWrite);
  const std::string salt = "0123456789abcde";
  ASSERT_FALSE((*key)->SetString(secure::kSuperSaltValue, salt));
  ASSERT_FALSE((*key)->SetString(secure::kSuperHashValue,
                                 codec::HexEncode(*secure::DeriveKey("süper", salt, 32))));
  // No state file yet: only the super-user gets in.
  EXPECT_TRUE(VerifyAdminPassword("süper", s.machine()));
  EXPECT_FALSE(VerifyAdminPassword("Yönetici-1", s.machine()));

  s.env["CVN_ADMIN_PW"] = "Yönetici-1";
  ASSERT_EQ(s.setup({}).code, 0);
  EXPECT_TRUE(VerifyAdminPassword("Yönetici-1", s.machine()));
  EXPECT_TRUE(VerifyAdminPassword("süper", s.machine()));
  EXPECT_FALSE(VerifyAdminPassword("yönetici-1", s.machine()));
  EXPECT_FALSE(VerifyAdminPassword("", s.machine()));
}

}  // namespace
}  // namespace corvane::app

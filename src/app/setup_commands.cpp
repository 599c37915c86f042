#include "app/setup_commands.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "cloud/client.h"
#include "common/ascii.h"
#include "common/json_doc.h"
#include "common/log.h"
#include "common/path_text.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "secure/admin.h"
#include "secure/folder_rights.h"
#include "secure/install_settings.h"
#include "secure/password.h"
#include "secure/paths.h"
#include "secure/random.h"
#include "secure/secrets.h"
#include "store/store.h"
#include "winsvc/service.h"

namespace corvane::app {
namespace {

namespace json = boost::json;

constexpr std::string_view kSetupUsage =
    "Usage of setup:\n"
    "  -provision string\n"
    "    \tgizli bilgileri iceren gecici JSON dosyasi (okunur ve silinir)\n";

// What a provision file may carry besides the administrator password: the device token for the
// management console and the installation settings, which are written to the product's key.
struct Provision {
  std::string adminPassword;
  std::string deviceToken;
  std::vector<std::pair<std::string_view, std::string>> installSettings;  // value name, text
};

// The members read from a provision file, by the installation setting they fill.
constexpr std::pair<std::string_view, std::string_view> kSettingMembers[] = {
    {"console_url", secure::kConsoleURLValue},
    {"super_hash", secure::kSuperHashValue},
    {"super_salt", secure::kSuperSaltValue},
    {"recovery_public_key", secure::kRecoveryPublicKeyValue},
    {"detection_profile", secure::kDetectionProfileValue},
};

enum class Parsed { Run, Help, Bad };

// The options of "setup" as Go's flag package reads them: one or two dashes, the value after a
// space or "=", "--" or the first word without a dash ends the options.
Parsed parseSetupOptions(const std::vector<std::string>& args, std::string& provision,
                         std::ostream& err) {
  auto failed = [&](const std::string& message) {
    err << message << "\n" << kSetupUsage;
    return Parsed::Bad;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      if (s.size() == 2) break;
      dashes = 2;
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return failed("bad flag syntax: " + s);
    std::optional<std::string> value;
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name != "provision") {
      if (name == "help" || name == "h") {
        err << kSetupUsage;
        return Parsed::Help;
      }
      return failed("flag provided but not defined: -" + name);
    }
    if (!value) {
      if (i + 1 >= args.size()) return failed("flag needs an argument: -" + name);
      value = args[++i];
    }
    provision = *value;
  }
  return Parsed::Run;
}

// Reads the provision file's members; an error when the text is not one JSON object whose
// members have the types expected. Names match without regard to ASCII case, as Go reads them.
Result<Provision> parseProvision(std::string_view text) {
  std::optional<JSONDoc> doc = JSONDoc::Parse(text);
  if (!doc) return fail(errText("geçerli bir JSON değil"));
  if (!doc->root().is_object()) return fail(errText("bir JSON nesnesi değil"));
  Provision p;
  for (const auto& m : doc->root().get_object()) {
    const std::string_view key = m.key();
    const json::value& v = m.value();
    std::string* into = nullptr;
    std::string_view setting;
    if (EqualFold(key, "admin_password")) into = &p.adminPassword;
    if (EqualFold(key, "device_token")) into = &p.deviceToken;
    for (const auto& [member, value] : kSettingMembers) {
      if (EqualFold(key, member)) setting = value;
    }
    if (!into && setting.empty()) continue;
    if (v.is_null()) continue;
    if (!v.is_string()) return fail(errText(fmt::format("\"{}\" bir metin değil", key)));
    std::string text = sanitizeUTF8(v.get_string());
    if (into) {
      *into = std::move(text);
    } else {
      std::erase_if(p.installSettings, [&](const auto& s) { return s.first == setting; });
      p.installSettings.emplace_back(setting, std::move(text));
    }
  }
  return p;
}

Result<std::string> readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(errText(fmt::format("open {}: dosya açılamadı", path.string())));
  std::string text{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) return fail(errText(fmt::format("read {}: okuma hatası", path.string())));
  return text;
}

Error writeInstallSettings(platform::Registry& registry, const Provision& p) {
  if (p.installSettings.empty()) return {};
  for (const auto& [name, value] : p.installSettings) {
    if (name == secure::kConsoleURLValue && !value.empty()) {
      if (Error err = cloud::CheckBaseURL(value)) return err;
    }
  }
  // The secrets key is made (with its rights) before anything secret is written into it.
  if (Error err = secure::MoveSecrets(registry)) return err;
  auto key = registry.CreateKey(platform::RegRoot::HKLM, secure::kInstallSettingsKey,
                                platform::RegAccess::ReadWrite);
  if (!key) return key.error();
  auto secrets = registry.OpenKey(platform::RegRoot::HKLM, secure::kSecretsKey,
                                  platform::RegAccess::ReadWrite);
  if (!secrets) return secrets.error();
  for (const auto& [name, value] : p.installSettings) {
    const bool secret = name == secure::kSuperHashValue || name == secure::kSuperSaltValue;
    if (Error err = (secret ? **secrets : **key).SetString(name, value)) return err;
  }
  return {};
}

// An environment variable as UTF-8. On Windows it is read as UTF-16: the narrow environment is in
// the ANSI code page, where a password with letters outside it ("ı", "ş" under code page 1252)
// arrives changed and never matches.
std::optional<std::string> envUtf8(std::string_view name) {
#ifdef _WIN32
  const std::wstring wname = PathFromText(name).wstring();
  const wchar_t* v = ::_wgetenv(wname.c_str());
  if (!v) return std::nullopt;
  return PathText(std::filesystem::path(v));
#else
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
#endif
}

}  // namespace

Machine SystemMachine() {
  return Machine{
      .registry = &platform::SystemRegistry(),
      .runner = &platform::SystemProcessRunner(),
      .dataDir = secure::DataDir(),
      .isAdmin = [] { return secure::IsAdmin(); },
      .env = [](std::string_view name) -> std::optional<std::string> { return envUtf8(name); },
      .serviceRunning = [] { return winsvc::Running(); },
  };
}

int RunSetup(const std::vector<std::string>& args, Streams io, const Machine& m) {
  if (!m.isAdmin()) {
    io.err << "HATA: bu islem yonetici hakki gerektirir.\n";
    return 1;
  }
  std::string provisionPath;
  switch (parseSetupOptions(args, provisionPath, io.err)) {
    case Parsed::Help:
      return 0;
    case Parsed::Bad:
      return 2;
    case Parsed::Run:
      break;
  }

  Provision provision;
  if (!provisionPath.empty()) {
    const std::filesystem::path file = PathFromText(provisionPath);
    auto text = readWholeFile(file);
    if (!text) {
      io.err << "HATA: provision dosyasi okunamadi: " << text.error().message() << "\n";
      return 2;
    }
    // The file holds a password in clear: it goes once read, whatever it holds.
    std::error_code removeError;
    std::filesystem::remove(file, removeError);
    auto parsed = parseProvision(*text);
    if (!parsed) {
      io.err << "HATA: provision dosyasi bozuk: " << parsed.error().message() << "\n";
      return 2;
    }
    provision = std::move(*parsed);
  } else {
    provision.adminPassword = m.env("CVN_ADMIN_PW").value_or("");
  }
  if (provision.adminPassword.empty()) {
    io.err << "HATA: yonetici sifresi bos\n";
    return 2;
  }

  if (Error err = secure::ProtectDataDir(m.dataDir, *m.runner)) {
    log::Printf("veri dizini korunamadi: {}", err.message());
  }
  if (Error err = writeInstallSettings(*m.registry, provision)) {
    io.err << "HATA: " << err.message() << "\n";
    return 1;
  }
  if (Error err = secure::MoveSecrets(*m.registry)) {
    io.err << "HATA: " << err.message() << "\n";
    return 1;
  }
  const store::Store st(m.dataDir, *m.registry);
  store::LoadResult loaded = st.Load();
  store::State state;
  // A record that failed its check still carries its installation identity, and nothing else.
  if (loaded.Record) {
    state = std::move(*loaded.Record);
  } else {
    state.InstallID = secure::RandomHex(8);
    state.InstalledAt = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    state.Settings = store::DefaultSettings();
  }
  auto hashed = secure::HashPassword(provision.adminPassword);
  if (!hashed) {
    io.err << "HATA: " << hashed.error().message() << "\n";
    return 1;
  }
  state.AdminHash = hashed->Hash;
  state.AdminSalt = hashed->Salt;
  state.ProtectionEnabled = true;
  if (!provision.deviceToken.empty()) {
    state.DeviceToken = provision.deviceToken;
    // A new device starts with no wish of the console on record.
    state.PanelProtection = 0;
  }
  if (Error err = st.Save(state)) {
    io.err << "HATA: " << err.message() << "\n";
    return 1;
  }
  io.out << "Kurulum yapilandirmasi kaydedildi.\n";
  return 0;
}

int PrintStatus(Streams io, const Machine& m) {
  const store::Store st(m.dataDir, *m.registry);
  store::LoadResult loaded = st.Load();
  if (!loaded.Record) {
    io.out << "Kurulu degil veya durum okunamadi.\n";
    return 0;
  }
  io.out << "Corvane v" << kVersion << "\n";
  io.out << "Servis calisiyor : " << (m.serviceRunning() ? "true" : "false") << "\n";
  io.out << "Koruma aktif     : " << (loaded.Record->ProtectionEnabled ? "true" : "false") << "\n";
  return 0;
}

bool VerifyAdminPassword(std::string_view password, const Machine& m) {
  if (password.empty()) return false;
  if (secure::VerifySuper(*m.registry, password)) return true;
  const store::Store st(m.dataDir, *m.registry);
  store::LoadResult loaded = st.Load();
  if (!loaded.Record) return false;
  return secure::VerifyPassword(password, loaded.Record->AdminHash, loaded.Record->AdminSalt);
}

}  // namespace corvane::app

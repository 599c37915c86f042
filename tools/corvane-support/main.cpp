// corvane-support: the support desk's and the installer's tool for the credentials the service
// trusts. "keygen" makes the recovery key pair, "sign-challenge" answers a user's recovery
// challenge, "super-verifier" turns a super-user password into the installation's SuperHash and
// SuperSalt. Passwords come from the environment or standard input, never from the command line,
// where other users could read them in the process list.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which they build on.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "platform/win32/wide.h"
#endif

#include "support.h"

namespace {

constexpr std::string_view kUsage =
    "Kullanim:\n"
    "  corvane-support keygen OZEL_ANAHTAR.pem\n"
    "      Kurtarma anahtar cifti uretir; ozel anahtari dosyaya (yalnizca sahibi okuyabilir)\n"
    "      yazar, acik anahtari RecoveryPublicKey degeri olarak basar.\n"
    "  corvane-support sign-challenge --key OZEL_ANAHTAR.pem KOD\n"
    "      Kullanicinin kurtarma kodu icin 103 karakterlik yanit kodunu basar.\n"
    "  corvane-support super-verifier\n"
    "      Super kullanici parolasini CVN_SUPER_PW ortam degiskeninden, yoksa standart\n"
    "      girdiden okur; SuperHash ve SuperSalt degerlerini basar.\n";

// Arguments and the password variable as UTF-8 on every platform (on Windows the narrow forms
// would be in the ANSI code page, and a non-ASCII password would derive another key).
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int n = 0;
  wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(corvane::platform::win32::Narrow(wargv[i]));
  ::LocalFree(wargv);
  return out;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

std::string passwordFromEnv() {
#ifdef _WIN32
  std::wstring buf(32768, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(L"CVN_SUPER_PW", buf.data(), 32768);
  if (n == 0 || n >= 32768) return {};
  buf.resize(n);
  return corvane::platform::win32::Narrow(buf);
#else
  const char* v = std::getenv("CVN_SUPER_PW");
  return v != nullptr ? std::string(v) : std::string();
#endif
}

int badUsage(std::string_view message) {
  std::fprintf(stderr, "HATA: %.*s\n%.*s", static_cast<int>(message.size()), message.data(),
               static_cast<int>(kUsage.size()), kUsage.data());
  return 2;
}

int failed(const corvane::Error& e) {
  std::fprintf(stderr, "HATA: %s\n", e.message().c_str());
  return 1;
}

std::filesystem::path pathArg(std::string_view arg) {
  return std::filesystem::path(std::u8string(arg.begin(), arg.end()));
}

int keygen(const std::vector<std::string>& args) {
  if (args.size() != 1) return badUsage("ozel anahtar dosyasi bekleniyor");
  auto pair = corvane::support::GenerateRecoveryKey();
  if (!pair) return failed(pair.error());
  if (auto e = corvane::support::WritePrivateKey(pathArg(args[0]), pair->PrivatePEM)) {
    return failed(e);
  }
  std::printf("RecoveryPublicKey=%s\n", pair->PublicHex.c_str());
  return 0;
}

int signChallenge(const std::vector<std::string>& args) {
  std::string keyFile, challenge;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--key" && i + 1 < args.size()) {
      keyFile = args[++i];
    } else if (args[i].starts_with("--key=")) {
      keyFile = args[i].substr(6);
    } else if (challenge.empty() && !args[i].starts_with("--")) {
      challenge = args[i];
    } else {
      return badUsage("bilinmeyen ya da fazla arguman: " + args[i]);
    }
  }
  if (keyFile.empty() || challenge.empty()) return badUsage("--key DOSYA ve KOD gerekli");
  std::ifstream in(pathArg(keyFile), std::ios::binary);
  if (!in) return failed(corvane::errText(keyFile + " okunamadı"));
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto code = corvane::support::SignChallenge(pem, challenge);
  if (!code) return failed(code.error());
  std::printf("%s\n", code->c_str());
  return 0;
}

int superVerifier(const std::vector<std::string>& args) {
  if (!args.empty()) return badUsage("parola komut satirindan verilmez");
  std::string password;
  password = passwordFromEnv();
  if (password.empty()) {
    password.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    // The line end a terminal or echo adds is no part of the password.
    if (password.ends_with('\n')) password.pop_back();
    if (password.ends_with('\r')) password.pop_back();
  }
  if (password.empty()) return badUsage("parola bos");
  auto v = corvane::support::MakeSuperVerifier(password);
  if (!v) return failed(v.error());
  std::printf("SuperHash=%s\nSuperSalt=%s\n", v->Hash.c_str(), v->Salt.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  const std::vector<std::string> all = arguments(argc, argv);
  if (all.size() < 2) return badUsage("komut eksik");
  const std::string_view command = all[1];
  const std::vector<std::string> args(all.begin() + 2, all.end());
  if (command == "-h" || command == "--help" || command == "help") {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return 0;
  }
  if (command == "keygen") return keygen(args);
  if (command == "sign-challenge") return signChallenge(args);
  if (command == "super-verifier") return superVerifier(args);
  return badUsage("bilinmeyen komut: " + std::string(command));
}

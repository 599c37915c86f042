#include "capture/pac_eval.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#include <wininet.h>
#else
#include "platform/process.h"
#endif

namespace corvane::testsupport {

#ifdef _WIN32

std::optional<Result<std::vector<std::string>>> EvaluatePAC(const std::string& script,
                                                            const std::vector<std::string>& hosts) {
  HMODULE lib = LoadLibraryW(L"jsproxy.dll");
  if (!lib) return std::nullopt;
  struct Unload {
    HMODULE lib;
    ~Unload() { FreeLibrary(lib); }
  } unload{lib};
  const auto init = reinterpret_cast<pfnInternetInitializeAutoProxyDll>(
      reinterpret_cast<void*>(GetProcAddress(lib, "InternetInitializeAutoProxyDll")));
  const auto deinit = reinterpret_cast<pfnInternetDeInitializeAutoProxyDll>(
      reinterpret_cast<void*>(GetProcAddress(lib, "InternetDeInitializeAutoProxyDll")));
  const auto get = reinterpret_cast<pfnInternetGetProxyInfo>(
      reinterpret_cast<void*>(GetProcAddress(lib, "InternetGetProxyInfo")));
  if (!init || !deinit || !get) return std::nullopt;
  std::string text = script;
  AUTO_PROXY_SCRIPT_BUFFER buffer{sizeof(AUTO_PROXY_SCRIPT_BUFFER), text.data(),
                                  static_cast<DWORD>(text.size() + 1)};
  if (!init(0, nullptr, nullptr, nullptr, &buffer)) {
    return Result<std::vector<std::string>>(fail(errText("betik yüklenemedi")));
  }
  std::vector<std::string> answers;
  Error err;
  for (std::string host : hosts) {
    const std::string url = "https://" + host + "/";
    LPSTR proxy = nullptr;
    DWORD size = 0;
    if (!get(url.c_str(), static_cast<DWORD>(url.size()), host.data(),
             static_cast<DWORD>(host.size()), &proxy, &size)) {
      err = errText("betik yanıt vermedi: " + host);
      break;
    }
    answers.emplace_back(proxy);
    GlobalFree(proxy);
  }
  deinit(nullptr, 0);
  if (err) return Result<std::vector<std::string>>(fail(err));
  return Result<std::vector<std::string>>(std::move(answers));
}

#else

namespace {

// The standard auto-config helper the file uses, as browsers define it.
constexpr std::string_view kDriver = R"js(
const fs = require('fs');
const vm = require('vm');
const sandbox = {
  dnsDomainIs: (host, domain) =>
      host.length >= domain.length && host.substring(host.length - domain.length) == domain,
};
vm.createContext(sandbox);
vm.runInContext(fs.readFileSync(process.argv[2], 'utf8'), sandbox);
for (const host of fs.readFileSync(process.argv[3], 'utf8').split('\n')) {
  if (host) process.stdout.write(sandbox.FindProxyForURL('https://' + host + '/', host) + '\n');
}
)js";

bool hasNode() {
  for (const auto& dir : platform::SystemToolDirs()) {
    std::error_code ec;
    if (std::filesystem::exists(dir / "node", ec)) return true;
  }
  return false;
}

}  // namespace

std::optional<Result<std::vector<std::string>>> EvaluatePAC(const std::string& script,
                                                            const std::vector<std::string>& hosts) {
  if (!hasNode()) return std::nullopt;
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("corvane-pac-eval-" + std::to_string(reinterpret_cast<uintptr_t>(&script)) + "-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  struct Remove {
    std::filesystem::path dir;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } remove{dir};
  std::ofstream(dir / "driver.js", std::ios::binary) << kDriver;
  std::ofstream(dir / "proxy.pac", std::ios::binary) << script;
  {
    std::ofstream list(dir / "hosts.txt", std::ios::binary);
    for (const std::string& host : hosts) list << host << '\n';
  }
  auto run =
      platform::RunProcess({.Program = "node",
                            .Args = {(dir / "driver.js").string(), (dir / "proxy.pac").string(),
                                     (dir / "hosts.txt").string()},
                            .CaptureOutput = true,
                            .Timeout = std::chrono::seconds(30)});
  if (!run) return Result<std::vector<std::string>>(fail(run.error()));
  if (run->ExitCode != 0) {
    return Result<std::vector<std::string>>(
        fail(errText("node " + std::to_string(run->ExitCode) + " ile bitti")));
  }
  std::vector<std::string> answers;
  std::istringstream lines(run->Output);
  for (std::string line; std::getline(lines, line);) answers.push_back(line);
  return Result<std::vector<std::string>>(std::move(answers));
}

#endif

}  // namespace corvane::testsupport

// What the tests that run the product under Wine share: the executable beside the tests, child
// processes with their output and an environment of their own, the service's data folder as
// Wine's service manager sets it, and a slate cleared of an earlier run's service.
//
// Wine's manager starts services with an environment it builds once from the prefix's registry
// (CreateEnvironmentBlock), not from ours, so a service cannot be given a private ProgramData: its
// data folder is the prefix's own (under Wine 8 "C:\users\Public\Corvane"), which these tests
// clear before and after. They run only under Wine: on a real machine they would register a
// service and let it trust a root certificate.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <userenv.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/http_client.h"
#include "platform/service_manager.h"
#include "platform/test_paths.h"
#include "secure/paths.h"
#include "support/eventually.h"
#include "winsvc/service.h"

namespace corvane::winsvc::winetest {

using namespace std::chrono_literals;

inline bool underWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

#define REQUIRE_WINE()                                                                       \
  if (!underWine())                                                                          \
  GTEST_SKIP() << "runs only under Wine: on a real machine it would register a service and " \
                  "trust a root certificate"

inline std::filesystem::path corvaneExe() {
  return platform::testing::SelfDir().parent_path().parent_path() / "src" / "app" / "corvane.exe";
}

inline std::string u8(const std::filesystem::path& p) {
  return platform::testing::U8(p);
}

template <typename Cond>
inline bool eventually(Cond cond, std::chrono::milliseconds limit = 60s) {
  return testsupport::Eventually(cond, limit, 100ms);
}

struct Outcome {
  DWORD code = 0;
  std::string out, err;
};

// Variables to set (or replace) in a child's environment.
using EnvOverrides = std::vector<std::pair<std::wstring, std::wstring>>;

// The current environment with the given variables replaced, as CreateProcessW takes it.
inline std::wstring environmentWith(const EnvOverrides& overrides) {
  std::wstring block;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += wcslen(e) + 1) {
      const bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) {
        return _wcsnicmp(e, (o.first + L"=").c_str(), o.first.size() + 1) == 0;
      });
      if (!replaced) block.append(e).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(env);
  }
  for (const auto& [name, value] : overrides) block.append(name + L"=" + value).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// Runs a command line and collects what it prints; no overrides keep our own environment.
inline Outcome runProgram(std::wstring cmd, const EnvOverrides& env = {}, DWORD waitMs = 120000) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  EXPECT_TRUE(::CreatePipe(&outRead, &outWrite, &inherit, 0));
  EXPECT_TRUE(::CreatePipe(&errRead, &errWrite, &inherit, 0));
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  std::wstring block = env.empty() ? L"" : environmentWith(env);
  PROCESS_INFORMATION pi{};
  const BOOL started = ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                                        block.empty() ? nullptr : block.data(), nullptr, &si, &pi);
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  Outcome r;
  auto drain = [](HANDLE h, std::string* sink) {
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) sink->append(buf, n);
  };
  std::thread outReader(drain, outRead, &r.out);
  std::thread errReader(drain, errRead, &r.err);
  if (started) {
    EXPECT_EQ(::WaitForSingleObject(pi.hProcess, waitMs), WAIT_OBJECT_0);
    ::GetExitCodeProcess(pi.hProcess, &r.code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  } else {
    ADD_FAILURE() << "could not be started: " << ::GetLastError();
    r.code = 9999;
  }
  outReader.join();
  errReader.join();
  // The C runtime writes line feeds as CR LF in text mode; the texts are compared without them.
  for (std::string* s : {&r.out, &r.err}) std::erase(*s, '\r');
  ::CloseHandle(outRead);
  ::CloseHandle(errRead);
  return r;
}

// Runs corvane.exe with its arguments (already quoted where needed).
inline Outcome runCorvane(const std::wstring& args, const EnvOverrides& env = {}) {
  return runProgram(L"\"" + corvaneExe().wstring() + L"\" " + args, env);
}

// The same with ProgramData replaced: the data folder of that run.
inline Outcome runCorvane(const std::wstring& args, const std::wstring& programData) {
  return runCorvane(args, EnvOverrides{{L"ProgramData", programData}});
}

inline std::string get(const std::string& url) {
  net::Client client;
  auto r = client.Do({.url = url}, 5s);
  if (!r) return "";
  return std::to_string(r->status) + " " + r->body;
}

inline bool statusAnswers() {
  return get("http://127.0.0.1:8879/status").find("\"running\":true") != std::string::npos;
}

inline std::vector<std::string> logLines(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

inline long countEnding(const std::vector<std::string>& lines, std::string_view suffix) {
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& l) { return endsWith(l, suffix); });
}

inline const std::string kBanner = "========== Corvane servis baslatiliyor (v2.2) ==========";

// The data folder of a service: ProgramData as the manager's environment for its services has
// it, made the same way the manager makes it.
inline std::filesystem::path serviceDataDir() {
  HANDLE token = nullptr;
  std::optional<std::string> programData;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token)) {
    void* block = nullptr;
    if (::CreateEnvironmentBlock(&block, token, FALSE)) {
      for (const wchar_t* e = static_cast<const wchar_t*>(block); *e; e += wcslen(e) + 1) {
        if (_wcsnicmp(e, L"ProgramData=", 12) == 0) programData = u8(std::filesystem::path(e + 12));
      }
      ::DestroyEnvironmentBlock(block);
    }
    ::CloseHandle(token);
  }
  return secure::DataDirFor(programData);
}

inline bool serviceExists() {
  auto scm = platform::ConnectServiceManager(platform::ServiceAccess::Query);
  return scm && (*scm)->Open(kServiceName, platform::ServiceAccess::Query).has_value();
}

// No service and no data folder left by an earlier run.
inline void cleanSlate() {
  if (serviceExists()) (void)Uninstall();
  ASSERT_TRUE(eventually([] { return !serviceExists(); }, 20s)) << "an old service stays";
  std::error_code ec;
  std::filesystem::remove_all(serviceDataDir(), ec);
}

struct CleanAfter {
  ~CleanAfter() {
    if (serviceExists()) (void)Uninstall();
    eventually([] { return !serviceExists(); }, 20s);
    std::error_code ec;
    std::filesystem::remove_all(serviceDataDir(), ec);
  }
};

}  // namespace corvane::winsvc::winetest

#endif

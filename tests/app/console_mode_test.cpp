// Console mode as a person runs it: the real executable with ProgramData pointing at a temporary
// folder, so that the state, the root, the stand-in registry and the stand-in ROOT store all live
// there. It uses the product's fixed ports (the test holds a ctest resource lock for them).
#include <gtest/gtest.h>

#ifndef _WIN32

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "net/http_client.h"
#include "platform/posix/file_registry.h"
#include "platform/test_paths.h"
#include "support/eventually.h"

extern char** environ;

namespace corvane::app {
namespace {

using namespace std::chrono_literals;

std::string chromePacURL(const std::filesystem::path& registryDir) {
  platform::FileRegistryOptions options;
  options.Dir = registryDir;
  platform::FileRegistry reg(options);
  auto key = reg.OpenKey(platform::RegRoot::HKLM, "SOFTWARE\\Policies\\Google\\Chrome",
                         platform::RegAccess::Read);
  if (!key) return {};
  auto v = (*key)->GetString("ProxyPacUrl");
  return v ? *v : std::string();
}

TEST(ConsoleMode, GuardsUntilInterruptedAndLeavesNoRedirectionBehind) {
  platform::testing::TempDir dir;
  const std::string programData = "ProgramData=" + dir.path().string();
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).starts_with("ProgramData=")) continue;
    envStrings.emplace_back(*e);
  }
  envStrings.push_back(programData);
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addclose(&fa, err[0]);
  std::string exe = CORVANE_EXE, run = "run";
  char* argv[] = {exe.data(), run.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  close(err[1]);

  std::mutex mu;
  std::string stdoutText, stderrText;
  auto reader = [&mu](int fd, std::string* sink) {
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
      std::lock_guard lock(mu);
      sink->append(buf, static_cast<size_t>(n));
    }
    close(fd);
  };
  std::thread outReader(reader, out[0], &stdoutText);
  std::thread errReader(reader, err[0], &stderrText);
  auto contains = [&](const std::string& s, std::string_view needle) {
    std::lock_guard lock(mu);
    return s.find(needle) != std::string::npos;
  };
  auto eventually = [](auto cond) { return testsupport::Eventually(cond, 30s, 50ms); };

  const auto registryDir = dir.path() / "Corvane" / "registry";
  const std::string pacURL = "http://127.0.0.1:8878/proxy.pac";
  EXPECT_TRUE(eventually([&] {
    return contains(stdoutText, "Corvane konsol modunda calisiyor. Durdurmak icin Ctrl+C.\n");
  }));
  // The root is trusted by the stand-in store, so the first enforcement pass redirects.
  EXPECT_TRUE(eventually([&] { return chromePacURL(registryDir) == pacURL; }));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "Corvane" / "state.json"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "Corvane" / "corvane-ca.cer"));
  net::Client client;
  auto pac = client.Do({.url = pacURL}, 5s);
  ASSERT_TRUE(pac) << pac.error().message();
  EXPECT_NE(pac->body.find("PROXY 127.0.0.1:8877; DIRECT"), std::string::npos);
  // The control API answers on its port, as the tray will ask it.
  auto api = client.Do({.url = "http://127.0.0.1:8879/status"}, 5s);
  ASSERT_TRUE(api) << api.error().message();
  EXPECT_NE(api->body.find("\"running\":true,\"protection\":true"), std::string::npos) << api->body;

  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  outReader.join();
  errReader.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(chromePacURL(registryDir), "");

  // The engine's lines, in order, on standard error.
  size_t at = 0;
  for (std::string_view line :
       {"[engine] PAC sunucusu: http://127.0.0.1:8878/proxy.pac",
        "[engine] Yönetim API'si: 127.0.0.1:8879", "[engine] Corvane v2.2 aktif | koruma=true",
        "[engine] CA doğrulandı", "[enforce] Proxy politikaları uygulandı",
        "[enforce] Proxy politikaları kaldırıldı", "[engine] Durduruldu"}) {
    const size_t next = stderrText.find(line, at);
    EXPECT_NE(next, std::string::npos) << line << "\n" << stderrText;
    if (next != std::string::npos) at = next;
  }
}

}  // namespace
}  // namespace corvane::app

#endif

#ifdef _WIN32

#include <windows.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "net/http_client.h"
#include "platform/registry.h"
#include "platform/test_paths.h"
#include "support/wine.h"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;

bool underWine() {
  return testsupport::RunningUnderWine();
}

// The current environment with ProgramData replaced, as CreateProcessW takes it.
std::wstring environmentWith(const std::wstring& programData) {
  std::wstring block;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += wcslen(e) + 1) {
      if (_wcsnicmp(e, L"ProgramData=", 12) == 0) continue;
      block.append(e).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(env);
  }
  block.append(L"ProgramData=" + programData).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

std::string chromePacURL() {
  auto key = platform::SystemRegistry().OpenKey(
      platform::RegRoot::HKLM, "SOFTWARE\\Policies\\Google\\Chrome", platform::RegAccess::Read);
  if (!key) return {};
  auto v = (*key)->GetString("ProxyPacUrl");
  return v ? *v : std::string();
}

// Wine's certutil is a stub, so the trust step cannot succeed there: the guard must run and serve
// but fail open, redirecting nothing. On a real machine the same run would put a root into the
// machine's store, which a test must not do.
TEST(ConsoleMode, WithoutTrustForTheRootItServesButRedirectsNothing) {
  if (!underWine())
    GTEST_SKIP() << "needs Wine's stub certutil; on a real machine the run would "
                    "install a root certificate";
  ASSERT_EQ(chromePacURL(), "") << "a redirection left behind by another run";
  platform::testing::TempDir dir;
  const auto exe =
      platform::testing::SelfDir().parent_path().parent_path() / "src" / "app" / "corvane.exe";
  ASSERT_TRUE(std::filesystem::exists(exe)) << exe.string();

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  std::wstring cmd = L"\"" + exe.wstring() + L"\" run";
  std::wstring env = environmentWith(dir.path().wstring());
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE,
                               CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(), nullptr,
                               &si, &pi));
  ::CloseHandle(writeEnd);

  std::mutex mu;
  std::string output;
  std::thread reader([&] {
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) {
      std::lock_guard lock(mu);
      output.append(buf, n);
    }
  });
  auto logged = [&](std::string_view needle) {
    std::lock_guard lock(mu);
    return output.find(needle) != std::string::npos;
  };
  auto eventually = [](auto cond) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
      if (cond()) return true;
    }
    return false;
  };

  EXPECT_TRUE(eventually([&] { return logged("Corvane konsol modunda calisiyor."); }));
  EXPECT_TRUE(eventually([&] { return logged("[engine] UYARI: CA ROOT'ta doğrulanamadı"); }));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "Corvane" / "state.json"));
  net::Client client;
  auto pac = client.Do({.url = "http://127.0.0.1:8878/proxy.pac"}, 10s);
  ASSERT_TRUE(pac) << pac.error().message();
  EXPECT_NE(pac->body.find("PROXY 127.0.0.1:8877; DIRECT"), std::string::npos);
  // The proxy answers on its own address (its hook has nothing there but the probe).
  auto own = client.Do({.url = "http://127.0.0.1:8877/"}, 10s);
  ASSERT_TRUE(own) << own.error().message();
  EXPECT_EQ(own->status, 404);
  // One enforcement pass has run by now; it must not have redirected anything.
  EXPECT_EQ(chromePacURL(), "");

  // No console to send Ctrl+C to from here: the process is ended, which leaves nothing behind
  // since nothing was redirected.
  ::TerminateProcess(pi.hProcess, 0);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  reader.join();
  ::CloseHandle(readEnd);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  std::lock_guard lock(mu);
  EXPECT_EQ(output.find("[enforce] Proxy politikaları uygulandı"), std::string::npos) << output;
  // Its own proxy served the checks above, not another program on the port.
  EXPECT_EQ(output.find("[engine] Proxy hatası"), std::string::npos) << output;
}

}  // namespace
}  // namespace corvane::app

#endif

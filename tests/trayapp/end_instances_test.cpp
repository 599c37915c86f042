// Ending the running copies of the installed executable before an uninstall: every process whose
// image is that very file ends, a program of the same name elsewhere keeps running, and the
// caller itself is spared. The copies are the platform tests' helper program, asleep.
#ifdef _WIN32
#include "trayapp/win32/end_instances.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/test_paths.h"
#include "platform/win32/unique_handle.h"

namespace corvane::trayapp::win32 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::TempDir;

bool alive(DWORD pid) {
  platform::win32::UniqueHandle h(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  return h.get() && ::WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

// Detached (no console, no inherited handles): a console host kept for a child that is ended from
// outside would hold the test runner's output pipe.
DWORD start(const fs::path& exe) {
  std::wstring cmd = L"\"" + exe.wstring() + L"\" sleep 60";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        nullptr, &si, &pi)) {
    ADD_FAILURE() << "CreateProcessW " << ::GetLastError();
    return 0;
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

TEST(EndInstances, EndsEveryCopyOfThatFileAndNothingElse) {
  TempDir installed, elsewhere;
  const fs::path exe = installed.path() / "corvane.exe";
  const fs::path sameName = elsewhere.path() / "corvane.exe";
  fs::copy_file(platform::testing::SelfDir() / "platform_child.exe", exe);
  fs::copy_file(platform::testing::SelfDir() / "platform_child.exe", sameName);
  const DWORD a = start(exe), b = start(exe), other = start(sameName);
  ASSERT_TRUE(a && b && other);
  for (DWORD pid : {a, b, other}) EXPECT_TRUE(alive(pid));

  // Spelled in other case, as an installer's property may spell the folder.
  std::wstring upper = exe.wstring();
  for (wchar_t& c : upper) c = static_cast<wchar_t>(::towupper(c));
  auto ended = EndProcessesOf(upper, 5s);
  ASSERT_TRUE(ended) << ended.error().message();
  EXPECT_EQ(*ended, 2);
  EXPECT_FALSE(alive(a));
  EXPECT_FALSE(alive(b));
  EXPECT_TRUE(alive(other));

  // Our own image is never ended.
  auto self = EndProcessesOf(OwnExecutable(), 5s);
  ASSERT_TRUE(self);
  EXPECT_EQ(*self, 0);

  EXPECT_EQ(*EndProcessesOf(sameName, 5s), 1);
  EXPECT_FALSE(alive(other));
  // The files are free again: the point of ending them.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(fs::remove(exe));
  EXPECT_TRUE(fs::remove(sameName));
}

}  // namespace
}  // namespace corvane::trayapp::win32
#endif

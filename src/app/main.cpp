// Entry of the one executable that plays every role of the product. On Windows it is a
// GUI-subsystem program (the service and the tray own no console window); commands that print for
// a person first attach to the console of the process that started them.
#include <iostream>
#include <string>
#include <vector>

#include "app/commands.h"
#include "common/heap_tuning.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include <cstdio>

namespace {

std::string utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

bool usableHandle(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// Output goes to the parent's console when there is one; handles that already point somewhere (a
// pipe, a file) are left as they are. Failures are silent: there is nowhere to report them.
void attachConsole() {
  using AttachFn = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!kernel) return;
  // Through void* because function pointer types differ in their parameters.
  auto attach =
      reinterpret_cast<AttachFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "AttachConsole")));
  if (!attach || !attach(static_cast<DWORD>(-1))) return;
  FILE* ignored = nullptr;
  if (!usableHandle(STD_OUTPUT_HANDLE)) freopen_s(&ignored, "CONOUT$", "w", stdout);
  if (!usableHandle(STD_ERROR_HANDLE)) freopen_s(&ignored, "CONOUT$", "w", stderr);
  SetConsoleOutputCP(CP_UTF8);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  corvane::TuneHeapForLongRunningProxy();
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv && i < argc; ++i) args.push_back(utf8(argv[i]));
  if (argv) LocalFree(argv);
  if (corvane::app::WantsConsole(args.empty() ? "" : args[0])) attachConsole();
  const int code = corvane::app::Dispatch(args, {std::cin, std::cout, std::cerr});
  std::cout.flush();
  std::cerr.flush();
  return code;
}

#else

int main(int argc, char** argv) {
  corvane::TuneHeapForLongRunningProxy();
  std::vector<std::string> args(argv + 1, argv + argc);
  return corvane::app::Dispatch(args, {std::cin, std::cout, std::cerr});
}

#endif

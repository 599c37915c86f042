// A small program the platform tests start as a child. The first argument picks what it does:
//   args                 print every further argument hex-encoded, one per line (on Windows read
//                        back from the UTF-16 command line with CommandLineToArgvW)
//   env NAME             print the variable's value hex-encoded, or "unset"
//   bytes                write every byte value 0..255 twice
//   big N                write N bytes of a fixed pattern
//   exit N               end with exit code N
//   wait-file A B        wait until file A exists, then create file B
//   sleep N              sleep N seconds
//   tree FILE N M        start a grandchild ("sleep M") that shares our standard output, write
//                        "<our pid> <grandchild pid>" to FILE, print "started", sleep N seconds
//   reg-writer DIR TAG N (POSIX) write values TAG0..TAG<N-1> into the file registry at DIR
//   connect PORT N       connect to 127.0.0.1:PORT, send "<our pid>\n", and hold the connection
//                        until the other side closes it (at most N seconds)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on
// after windows.h, which it needs
#include <shellapi.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/file_registry.h"

extern char** environ;
#endif

namespace {

std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

void writeOut(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
}

#ifdef _WIN32
std::string narrow(const wchar_t* w) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The arguments as Windows hands them over: one UTF-16 command line, split by the system's rules.
std::vector<std::string> arguments(int, char**) {
  int n = 0;
  wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(narrow(wargv[i]));
  ::LocalFree(wargv);
  return out;
}

std::string envValue(const std::string& name, bool& found) {
  std::wstring wname(name.begin(), name.end());
  wchar_t buf[32768];
  DWORD n = ::GetEnvironmentVariableW(wname.c_str(), buf, 32768);
  found = n > 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  return found ? narrow(buf) : std::string();
}
// Starts "<self> sleep N" with our own standard handles, so that it holds our output open.
long long startSleeper(const std::string& seconds) {
  wchar_t self[32768];
  DWORD len = ::GetModuleFileNameW(nullptr, self, 32768);
  std::wstring cmd = L"platform_child sleep " + std::wstring(seconds.begin(), seconds.end());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(std::wstring(self, len).c_str(), cmd.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    return -1;
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

long long selfPid() {
  return ::GetCurrentProcessId();
}
#else
long long startSleeper(const std::string& seconds) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::vector<std::string> args{"platform_child", "sleep", seconds};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

long long selfPid() {
  return ::getpid();
}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string envValue(const std::string& name, bool& found) {
  const char* v = std::getenv(name.c_str());
  found = v != nullptr;
  return v ? v : "";
}
#endif

int connectAndHold(int port, int seconds) {
#ifdef _WIN32
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 2;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return 3;
  const DWORD limit = static_cast<DWORD>(seconds) * 1000;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
#else
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 3;
  const timeval limit{.tv_sec = seconds, .tv_usec = 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<unsigned short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return 4;
  const std::string line = std::to_string(selfPid()) + "\n";
  ::send(s, line.data(), static_cast<int>(line.size()), 0);
  char byte;
  ::recv(s, &byte, 1, 0);
#ifdef _WIN32
  ::closesocket(s);
#else
  ::close(s);
#endif
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::vector<std::string> args = arguments(argc, argv);
  if (args.size() < 2) return 100;
  const std::string& mode = args[1];
  if (mode == "args") {
    for (size_t i = 2; i < args.size(); ++i) writeOut(hex(args[i]) + "\n");
    return 0;
  }
  if (mode == "env" && args.size() == 3) {
    bool found = false;
    std::string v = envValue(args[2], found);
    writeOut(found ? hex(v) + "\n" : "unset\n");
    return 0;
  }
  if (mode == "bytes") {
    std::string all;
    for (int round = 0; round < 2; ++round) {
      for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    }
    writeOut(all);
    return 0;
  }
  if (mode == "big" && args.size() == 3) {
    size_t n = std::stoull(args[2]);
    std::string chunk;
    for (int i = 0; i < 65536; ++i) chunk += static_cast<char>('a' + i % 26);
    for (size_t done = 0; done < n;) {
      size_t k = std::min(chunk.size(), n - done);
      std::fwrite(chunk.data(), 1, k, stdout);
      done += k;
    }
    return 0;
  }
  if (mode == "exit" && args.size() == 3) return std::atoi(args[2].c_str());
  if (mode == "connect" && args.size() == 4) {
    return connectAndHold(std::atoi(args[2].c_str()), std::atoi(args[3].c_str()));
  }
  if (mode == "wait-file" && args.size() == 4) {
    for (int i = 0; i < 6000 && !std::filesystem::exists(args[2]); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ofstream(args[3]) << "done";
    return 0;
  }
  if (mode == "sleep" && args.size() == 3) {
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(args[2].c_str())));
    return 0;
  }
  if (mode == "tree" && args.size() == 5) {
    long long grandchild = startSleeper(args[4]);
    if (grandchild < 0) return 2;
    // Written whole under another name first, so that a reader never sees half of it.
    std::string temp = args[2] + ".tmp";
    std::ofstream(temp) << selfPid() << " " << grandchild;
    std::filesystem::rename(temp, args[2]);
    writeOut("started\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(args[3].c_str())));
    return 0;
  }
#ifndef _WIN32
  if (mode == "reg-writer" && args.size() == 5) {
    corvane::platform::FileRegistry reg(
        {.Dir = args[2], .MachineIdFile = "/nonexistent", .CurrentUserSid = {}});
    int n = std::atoi(args[4].c_str());
    for (int i = 0; i < n; ++i) {
      auto key = reg.CreateKey(corvane::platform::RegRoot::HKLM, "SOFTWARE\\Shared",
                               corvane::platform::RegAccess::Write);
      if (!key) return 2;
      if ((*key)->SetDWord(args[3] + std::to_string(i), static_cast<std::uint32_t>(i))) return 3;
    }
    return 0;
  }
#endif
  return 100;
}

// Stands in for the desktop's script hosts (powershell, wscript, mshta) in the dialog and alert
// tests: a copy named like the real program is put into a folder of stand-ins. Each run writes
// what it received to "<own name>.record" beside itself (its arguments, the CVN_* variables of its
// environment, and the bytes of the file its last argument names, if any), prints the bytes of
// "<own name>.answer" if present and ends with the code in "<own name>.exit" (default 0).
//
// The record is a list of fields "<kind> <length>\n<bytes>\n", kind A (argument), E (NAME=VALUE)
// or F (file), so that any bytes at all survive.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p, bool* ok = nullptr) {
  std::ifstream in(p, std::ios::binary);
  if (ok) *ok = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void field(std::string& out, char kind, const std::string& bytes) {
  out += kind;
  out += ' ' + std::to_string(bytes.size()) + '\n' + bytes + '\n';
}

#ifdef _WIN32
std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
  return s;
}
#endif

int run(const fs::path& self, const std::vector<std::string>& args,
        const std::vector<std::string>& env, const fs::path& lastArg) {
  const fs::path dir = self.parent_path();
  const std::string name = self.filename().string();
  std::string record;
  for (const auto& a : args) field(record, 'A', a);
  for (const auto& e : env) {
    if (e.rfind("CVN_", 0) == 0) field(record, 'E', e);
  }
  bool isFile = false;
  std::string file;
  if (!args.empty()) file = readFile(lastArg, &isFile);
  if (isFile) field(record, 'F', file);
  // Whole or not at all, for a reader that polls for a program it did not wait for.
  std::ofstream(dir / (name + ".partial"), std::ios::binary | std::ios::trunc) << record;
  fs::rename(dir / (name + ".partial"), dir / (name + ".record"));

  bool hasAnswer = false;
  std::string answer = readFile(dir / (name + ".answer"), &hasAnswer);
  if (hasAnswer) {
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    std::fflush(stdout);
  }
  bool hasExit = false;
  std::string code = readFile(dir / (name + ".exit"), &hasExit);
  return hasExit ? std::stoi(code) : 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  wchar_t buf[32768];
  DWORD n = ::GetModuleFileNameW(nullptr, buf, 32768);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
  std::vector<std::string> env;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (wchar_t* p = block; *p; p += wcslen(p) + 1) env.push_back(narrow(p));
  ::FreeEnvironmentStringsW(block);
  fs::path last = argc > 1 ? fs::path(argv[argc - 1]) : fs::path();
  return run(fs::path(std::wstring(buf, n)), args, env, last);
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  fs::path last = argc > 1 ? fs::path(argv[argc - 1]) : fs::path();
  return run(fs::read_symlink("/proc/self/exe"), args, env, last);
}
#endif

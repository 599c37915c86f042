// Child processes on Windows: CreateProcessW with the program's full path, a command line quoted
// so that the child's CommandLineToArgvW gives back exactly our argument list, a UTF-16
// environment block sorted as Windows expects, and only the three standard handles inherited.
// Only standard output is a pipe (input and error are the null device), so reading it to the end
// on this thread and then waiting cannot deadlock, however much the child writes.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/cmdline.h"
#include "platform/process.h"
#include "platform/process_check.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace corvane::platform {

namespace {

using win32::UniqueHandle;

struct EnvEntry {
  std::wstring name;
  std::wstring text;  // NAME=value
};

bool sameName(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The name of an entry; entries such as "=C:=C:\dir" (per-drive directories) start with '='.
std::wstring entryName(std::wstring_view entry) {
  size_t eq = entry.find(L'=', 1);
  return std::wstring(entry.substr(0, eq));
}

struct EnvStrings {
  wchar_t* block = ::GetEnvironmentStringsW();
  ~EnvStrings() {
    if (block) ::FreeEnvironmentStringsW(block);
  }
};

Result<std::vector<EnvEntry>> childEnvironment(const Command& c) {
  std::vector<EnvEntry> extra;
  for (const auto& [name, value] : c.Env) {
    auto n = win32::Widen(name);
    auto v = win32::Widen(value);
    if (!n || !v) return fail(errText("ortam değişkeni geçerli utf-8 değil"));
    auto same = [&](const EnvEntry& e) { return sameName(e.name, *n); };
    extra.erase(std::remove_if(extra.begin(), extra.end(), same), extra.end());
    extra.push_back({*n, *n + L"=" + *v});
  }
  std::vector<EnvEntry> env;
  EnvStrings current;
  for (const wchar_t* p = current.block; p && *p; p += wcslen(p) + 1) {
    std::wstring name = entryName(p);
    bool replaced = std::any_of(extra.begin(), extra.end(),
                                [&](const EnvEntry& e) { return sameName(e.name, name); });
    if (!replaced) env.push_back({name, p});
  }
  env.insert(env.end(), extra.begin(), extra.end());
  // Windows keeps the block sorted by name, compared in upper case without regard to locale.
  std::stable_sort(env.begin(), env.end(), [](const EnvEntry& a, const EnvEntry& b) {
    return ::CompareStringOrdinal(a.name.data(), static_cast<int>(a.name.size()), b.name.data(),
                                  static_cast<int>(b.name.size()), TRUE) == CSTR_LESS_THAN;
  });
  return env;
}

std::wstring environmentBlock(const std::vector<EnvEntry>& env) {
  std::wstring block;
  for (const auto& e : env) {
    block += e.text;
    block += L'\0';
  }
  if (env.empty()) block += L'\0';
  block += L'\0';
  return block;
}

std::wstring pathOf(const std::vector<EnvEntry>& env) {
  for (const auto& e : env) {
    if (sameName(e.name, L"PATH")) return e.text.substr(e.name.size() + 1);
  }
  return {};
}

bool isFile(const std::wstring& p) {
  DWORD a = ::GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool hasExtension(std::wstring_view name) {
  size_t dot = name.rfind(L'.');
  size_t sep = name.find_last_of(L"\\/:");
  return dot != std::wstring_view::npos && (sep == std::wstring_view::npos || dot > sep);
}

bool endsWithNoCase(const std::wstring& s, std::wstring_view suffix) {
  return s.size() >= suffix.size() &&
         sameName(s.substr(s.size() - suffix.size()), std::wstring(suffix));
}

std::optional<std::wstring> findExecutable(const std::wstring& file) {
  if (hasExtension(file) && isFile(file)) return file;
  for (const wchar_t* ext : {L".com", L".exe"}) {
    if (isFile(file + ext)) return file + ext;
  }
  return std::nullopt;
}

Result<std::wstring> resolveProgram(const Command& c, const std::wstring& pathVar) {
  auto program = win32::Widen(c.Program);
  if (!program) return fail(detail::StartError(c.Program, program.error()));
  std::optional<std::wstring> found;
  if (program->find_first_of(L"\\/:") != std::wstring::npos) {
    found = findExecutable(*program);
  } else {
    std::wstring_view dirs = pathVar;
    while (!found && !dirs.empty()) {
      size_t semi = dirs.find(L';');
      std::wstring dir(dirs.substr(0, semi));
      dirs = semi == std::wstring_view::npos ? std::wstring_view() : dirs.substr(semi + 1);
      dir.erase(std::remove(dir.begin(), dir.end(), L'"'), dir.end());
      if (dir.empty()) continue;  // the current directory is never searched
      if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
      found = findExecutable(dir + *program);
    }
  }
  if (!found) return fail(detail::StartError(c.Program, errText("program bulunamadı")));
  if (endsWithNoCase(*found, L".bat") || endsWithNoCase(*found, L".cmd")) {
    return fail(detail::StartError(c.Program, errText("toplu iş dosyaları çalıştırılmaz")));
  }
  return *found;
}

// The attribute list that limits inheritance to the handles given.
class InheritList {
 public:
  Error Init(std::vector<HANDLE> handles) {
    handles_ = std::move(handles);
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buf_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size))
      return win32::SystemError(::GetLastError());
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return win32::SystemError(::GetLastError());
    }
    return {};
  }
  ~InheritList() {
    if (list_) ::DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> buf_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

Result<std::string> readToEnd(HANDLE h) {
  std::string out;
  std::vector<char> buf(65536);
  while (true) {
    DWORD n = 0;
    if (!::ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
      DWORD err = ::GetLastError();
      if (err == ERROR_BROKEN_PIPE) return out;  // every writer has closed its end
      return fail(win32::SystemError(err));
    }
    out.append(buf.data(), n);
  }
}

}  // namespace

Result<ProcessResult> RunProcess(const Command& c) {
  if (Error e = detail::CheckCommand(c)) return fail(e);
  auto env = childEnvironment(c);
  if (!env) return fail(detail::StartError(c.Program, env.error()));
  auto app = resolveProgram(c, pathOf(*env));
  if (!app) return fail(app.error());
  auto cmdLine = win32::Widen(BuildCommandLine(c.Program, c.Args));
  if (!cmdLine) return fail(detail::StartError(c.Program, cmdLine.error()));
  std::wstring envBlock = environmentBlock(*env);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nulHandle =
      ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
  if (nulHandle == INVALID_HANDLE_VALUE) {
    return fail(detail::StartError(c.Program, win32::SystemError(::GetLastError())));
  }
  UniqueHandle nul(nulHandle);
  UniqueHandle readEnd, writeEnd;
  if (c.CaptureOutput) {
    // Created not inheritable; only the child's end is made inheritable.
    if (!::CreatePipe(readEnd.out(), writeEnd.out(), nullptr, 0) ||
        !::SetHandleInformation(writeEnd.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      return fail(detail::StartError(c.Program, win32::SystemError(::GetLastError())));
    }
  }
  HANDLE out = c.CaptureOutput ? writeEnd.get() : nul.get();
  InheritList inheritList;
  std::vector<HANDLE> handles{nul.get()};
  if (out != nul.get()) handles.push_back(out);
  if (Error e = inheritList.Init(handles)) return fail(detail::StartError(c.Program, e));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = nul.get();
  si.lpAttributeList = inheritList.get();
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (c.HideWindow) {
    flags |= CREATE_NO_WINDOW;
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
  }
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(app->c_str(), cmdLine->data(), nullptr, nullptr, TRUE, flags,
                        envBlock.data(), nullptr, &si.StartupInfo, &pi)) {
    return fail(detail::StartError(c.Program, win32::SystemError(::GetLastError())));
  }
  UniqueHandle process(pi.hProcess);
  UniqueHandle thread(pi.hThread);
  // Our copies of the child's ends go now, or the pipe would never report its end.
  writeEnd.reset();
  nul.reset();

  ProcessResult result;
  result.Pid = pi.dwProcessId;
  if (!c.Wait) return result;
  Error readErr;
  if (c.CaptureOutput) {
    auto text = readToEnd(readEnd.get());
    if (text) {
      result.Output = std::move(*text);
    } else {
      readErr = text.error();
    }
    readEnd.reset();
  }
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
    return fail(wrapErr("program beklenemedi", win32::SystemError(::GetLastError())));
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) {
    return fail(wrapErr("program beklenemedi", win32::SystemError(::GetLastError())));
  }
  if (readErr) return fail(wrapErr("program çıktısı okunamadı", readErr));
  result.ExitCode = static_cast<int>(code);
  return result;
}

}  // namespace corvane::platform

// Child processes on Windows: CreateProcessW with the program's full path, a command line quoted
// so that the child's CommandLineToArgvW gives back exactly our argument list, a UTF-16
// environment block sorted as Windows expects, and only the three standard handles inherited.
// An awaited child starts suspended inside a job object that kills everything in it when closed;
// standard output is a named pipe read with overlapped I/O, so one wait watches the output, the
// child's end, the stop event and the deadline together.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <stop_token>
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

Result<std::wstring> resolveProgram(const Command& c,
                                    const std::vector<std::filesystem::path>& toolDirs) {
  auto program = win32::Widen(c.Program);
  if (!program) return fail(detail::StartError(c.Program, program.error()));
  std::optional<std::wstring> found;
  if (program->find_first_of(L"\\/:") != std::wstring::npos) {
    // "dir\tool", "\tool" and "C:tool" all depend on a current directory.
    if (!std::filesystem::path(*program).is_absolute()) {
      return fail(detail::StartError(c.Program, errText("göreli program yolu kullanılmaz")));
    }
    found = findExecutable(*program);
  } else {
    for (const auto& dir : toolDirs) {
      if (!dir.is_absolute()) continue;
      found = findExecutable((dir / *program).wstring());
      if (found) break;
    }
    if (!found)
      return fail(detail::StartError(c.Program, errText("araç klasörlerinde bulunamadı")));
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

// A pipe for the child's output: our end is a named pipe instance opened for overlapped reading,
// the child's end an ordinary handle made inheritable. Anonymous pipes cannot be read with
// overlapped I/O, and a blocking read could not be given up on when the child ends.
Error outputPipe(UniqueHandle& readEnd, UniqueHandle& writeEnd) {
  static std::atomic<unsigned> counter{0};
  std::wstring name = L"\\\\.\\pipe\\corvane-output-" + std::to_wstring(::GetCurrentProcessId()) +
                      L"-" + std::to_wstring(counter++) + L"-" +
                      std::to_wstring(::GetTickCount64());
  HANDLE r = ::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0,
      nullptr);
  if (r == INVALID_HANDLE_VALUE) return win32::SystemError(::GetLastError());
  readEnd.reset(r);
  HANDLE w = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (w == INVALID_HANDLE_VALUE) return win32::SystemError(::GetLastError());
  writeEnd.reset(w);
  if (!::SetHandleInformation(writeEnd.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return win32::SystemError(::GetLastError());
  }
  return {};
}

// A job that kills every process in it when its last handle closes.
Result<UniqueHandle> killOnCloseJob() {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return fail(win32::SystemError(::GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info,
                                 sizeof info)) {
    return fail(win32::SystemError(::GetLastError()));
  }
  return job;
}

// Overlapped reads of the output pipe, one at a time.
class OutputReader {
 public:
  explicit OutputReader(HANDLE pipe) : pipe_(pipe), buf_(65536) {
    event_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ov_.hEvent = event_.get();
  }
  ~OutputReader() { Cancel(); }
  OutputReader(const OutputReader&) = delete;
  OutputReader& operator=(const OutputReader&) = delete;

  bool Open() const { return open_; }
  bool Pending() const { return pending_; }
  HANDLE Event() const { return event_.get(); }
  std::string& Output() { return out_; }
  const Error& Err() const { return err_; }

  // Starts reads until one has to wait; false when the output has ended.
  void Start() {
    while (open_ && !pending_) {
      if (!event_) return finish(::GetLastError());
      if (::ReadFile(pipe_, buf_.data(), static_cast<DWORD>(buf_.size()), nullptr, &ov_)) {
        Complete(false);
        continue;
      }
      DWORD err = ::GetLastError();
      if (err == ERROR_IO_PENDING) {
        pending_ = true;
        return;
      }
      finish(err);
    }
  }

  // Takes the result of the read in flight (waiting for it when `wait`).
  void Complete(bool wait) {
    DWORD n = 0;
    pending_ = false;
    if (::GetOverlappedResult(pipe_, &ov_, &n, wait ? TRUE : FALSE)) {
      out_.append(buf_.data(), n);
      return;
    }
    finish(::GetLastError());
  }

  // Gives up the read in flight, keeping what it had already read.
  void Cancel() {
    if (!pending_) return;
    ::CancelIoEx(pipe_, &ov_);
    Complete(true);
  }

  // Takes what is already in the pipe without waiting for more.
  void Drain() {
    Cancel();
    while (open_) {
      DWORD avail = 0;
      if (!::PeekNamedPipe(pipe_, nullptr, 0, nullptr, &avail, nullptr) || avail == 0) return;
      Start();
      Cancel();
    }
  }

 private:
  void finish(DWORD err) {
    open_ = false;
    // The end of the output, or a read we gave up on ourselves.
    if (err != ERROR_BROKEN_PIPE && err != ERROR_OPERATION_ABORTED &&
        err != ERROR_PIPE_NOT_CONNECTED) {
      err_ = win32::SystemError(err);
    }
  }

  HANDLE pipe_;
  UniqueHandle event_;
  OVERLAPPED ov_{};
  std::vector<char> buf_;
  std::string out_;
  Error err_;
  bool open_ = true;
  bool pending_ = false;
};

// Watches the child until it ends, the stop event fires or the deadline passes, reading its
// output meanwhile. Whatever ends the run, the job (the child and everything it started) is
// terminated: a grandchild holding the output pipe would otherwise keep the caller waiting.
Result<ProcessResult> awaitChild(const Command& c, HANDLE process, HANDLE job, HANDLE readEnd,
                                 const detail::Deadline& deadline) {
  ProcessResult result;
  UniqueHandle stopEvent;
  if (c.Stop.stop_possible()) {
    stopEvent.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stopEvent) {
      ::TerminateJobObject(job, 1);
      return fail(wrapErr("program beklenemedi", win32::SystemError(::GetLastError())));
    }
  }
  // Runs at once when stop was requested already, else on the thread that requests it.
  std::stop_callback onStop(c.Stop, [&stopEvent] {
    if (stopEvent) ::SetEvent(stopEvent.get());
  });
  std::optional<OutputReader> reader;
  if (readEnd) reader.emplace(readEnd);
  Error waitErr, ended;
  while (true) {
    if (deadline.Passed()) {
      ended = ErrProcessTimeout();
      break;
    }
    if (reader) reader->Start();
    HANDLE handles[3];
    DWORD n = 0;
    handles[n++] = process;
    DWORD stopIdx = MAXDWORD, readIdx = MAXDWORD;
    if (stopEvent) {
      stopIdx = n;
      handles[n++] = stopEvent.get();
    }
    if (reader && reader->Pending()) {
      readIdx = n;
      handles[n++] = reader->Event();
    }
    long long left = deadline.RemainingMs();
    DWORD wait = left < 0 ? INFINITE : static_cast<DWORD>(std::min<long long>(left, 60'000));
    DWORD r = ::WaitForMultipleObjects(n, handles, FALSE, wait);
    if (r == WAIT_TIMEOUT) continue;
    if (r == WAIT_FAILED || r >= WAIT_OBJECT_0 + n) {
      waitErr = win32::SystemError(::GetLastError());
      break;
    }
    DWORD idx = r - WAIT_OBJECT_0;
    if (idx == 0) break;  // the child has ended
    if (idx == stopIdx) {
      ended = ErrProcessStopped();
      break;
    }
    if (idx == readIdx) reader->Complete(false);
  }
  ::TerminateJobObject(job, 1);
  // What the tree wrote before it ended is in the pipe already; nothing more is waited for.
  if (reader) reader->Drain();
  if (ended) return fail(detail::EndedError(c.Program, ended));
  if (!waitErr && ::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) {
    waitErr = win32::SystemError(::GetLastError());
  }
  DWORD code = 0;
  if (!waitErr && !::GetExitCodeProcess(process, &code)) {
    waitErr = win32::SystemError(::GetLastError());
  }
  if (waitErr) return fail(wrapErr("program beklenemedi", waitErr));
  if (reader && reader->Err()) return fail(wrapErr("program çıktısı okunamadı", reader->Err()));
  if (reader) result.Output = std::move(reader->Output());
  result.ExitCode = static_cast<int>(code);
  return result;
}

}  // namespace

Result<ProcessResult> detail::Run(const Command& c,
                                  const std::vector<std::filesystem::path>& toolDirs) {
  if (Error e = detail::CheckCommand(c)) return fail(e);
  auto env = childEnvironment(c);
  if (!env) return fail(detail::StartError(c.Program, env.error()));
  auto app = resolveProgram(c, toolDirs);
  if (!app) return fail(app.error());
  auto cmdLine = win32::Widen(BuildCommandLine(c.Program, c.Args));
  if (!cmdLine) return fail(detail::StartError(c.Program, cmdLine.error()));
  std::wstring envBlock = environmentBlock(*env);
  if (c.Stop.stop_requested()) return fail(detail::EndedError(c.Program, ErrProcessStopped()));
  detail::Deadline deadline(c.Timeout);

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
    if (Error e = outputPipe(readEnd, writeEnd)) return fail(detail::StartError(c.Program, e));
  }
  UniqueHandle job;
  if (c.Wait) {
    auto j = killOnCloseJob();
    if (!j) return fail(detail::StartError(c.Program, j.error()));
    job = std::move(*j);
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
  // Suspended until it is in the job, so that nothing it starts escapes the job.
  if (c.Wait) flags |= CREATE_SUSPENDED;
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

  if (!c.Wait) {
    ProcessResult result;
    result.Pid = pi.dwProcessId;
    return result;
  }
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    DWORD err = ::GetLastError();
    ::TerminateProcess(process.get(), 1);
    return fail(detail::StartError(c.Program, win32::SystemError(err)));
  }
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    DWORD err = ::GetLastError();
    ::TerminateJobObject(job.get(), 1);
    return fail(detail::StartError(c.Program, win32::SystemError(err)));
  }
  auto result = awaitChild(c, process.get(), job.get(), readEnd.get(), deadline);
  if (result) result->Pid = pi.dwProcessId;
  return result;
}

std::vector<std::filesystem::path> SystemToolDirs() {
  std::vector<std::filesystem::path> dirs;
  wchar_t buf[MAX_PATH + 1];
  UINT n = ::GetSystemDirectoryW(buf, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return dirs;
  std::filesystem::path system(std::wstring(buf, n));
  for (const auto& d : {system, system / L"WindowsPowerShell" / L"v1.0", system / L"wbem"}) {
    std::error_code ec;
    if (std::filesystem::is_directory(d, ec)) dirs.push_back(d);
  }
  return dirs;
}

}  // namespace corvane::platform

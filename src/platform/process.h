// Child processes: a program and its arguments as a list (never a shell command line), extra
// environment entries on top of the current environment, a hidden window, standard output captured
// byte for byte, and waiting or not. A program that cannot be started is an error, never an exit
// code. The child's standard input and error, and its output when not captured, are the null
// device.
//
// The program is an absolute path, or a bare name looked up only in the runner's tool directories:
// by default the system's own (Windows: System32 and its sub-folders WindowsPowerShell\v1.0 and
// wbem; elsewhere /usr/sbin, /usr/bin, /sbin, /bin), so that a service never runs whatever
// `icacls` or `powershell` it would meet first on PATH or in its current directory. PATH is not
// used, relative paths and relative tool directories never are. On Windows the extensions ".com"
// and ".exe" are tried; batch files are refused, as they would run under cmd.exe, whose parsing
// does not follow the argument quoting rules.
//
// An awaited run is a process tree (a process group on POSIX, a job object on Windows): it ends
// whole when the stop signal is raised, when the deadline passes, and when the child itself ends,
// so a grandchild left running (holding the output pipe or not) never holds the caller. A program
// meant to outlive its run is started without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace corvane::platform {

// Every member has an initializer, so that designated initializers may leave any of them out.
struct Command {
  std::string Program{};
  std::vector<std::string> Args{};
  // Added to the current environment, replacing entries of the same name (on Windows names
  // compare without regard to case); a later entry wins over an earlier one.
  std::vector<std::pair<std::string, std::string>> Env{};
  // Windows: no console window (CREATE_NO_WINDOW) and SW_HIDE for windowed programs.
  bool HideWindow = true;
  bool CaptureOutput = false;
  // False: return once the child has started; the system reaps it when it ends. Capturing the
  // output, a stop signal and a deadline need waiting.
  bool Wait = true;
  // Ends the run (ErrProcessStopped) when stop is requested, also before the start.
  std::stop_token Stop{};
  // The run ends (ErrProcessTimeout) once this much time has passed; zero: no deadline, as for
  // interactive children such as dialogs, which still end on the stop signal.
  std::chrono::milliseconds Timeout{0};
};

struct ProcessResult {
  // The child's exit code when it was awaited; -1 when it was ended by a signal (POSIX).
  int ExitCode = 0;
  // Standard output, when captured.
  std::string Output;
  std::int64_t Pid = 0;
};

// "süre aşıldı": the deadline passed and the process tree was ended. Runs that end so fail with
// `program sonlandırıldı "<program>": <cause>`, recognisable with Is().
const Error& ErrProcessTimeout();
// "durduruldu": the stop signal came and the process tree was ended.
const Error& ErrProcessStopped();

// What code that starts programs depends on, so that tests can put a fake in its place.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual Result<ProcessResult> Run(const Command& command) = 0;
};

struct ProcessRunnerOptions {
  // Where bare program names are looked up, in order; empty: the system's tool directories.
  // Relative entries are ignored. Tests put a folder of stand-in programs here.
  std::vector<std::filesystem::path> ToolDirs;
};

// A runner that starts commands for real, looking bare names up in the given tool directories.
std::unique_ptr<ProcessRunner> MakeProcessRunner(ProcessRunnerOptions options = {});

// The system's tool directories (those that exist).
std::vector<std::filesystem::path> SystemToolDirs();

// Starts the command for real with the system's tool directories.
Result<ProcessResult> RunProcess(const Command& command);

// The runner that calls RunProcess; lives for the whole process.
ProcessRunner& SystemProcessRunner();

}  // namespace corvane::platform

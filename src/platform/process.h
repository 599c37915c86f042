// Child processes: a program and its arguments as a list (never a shell command line), extra
// environment entries on top of the current environment, a hidden window, standard output captured
// byte for byte, and waiting or not. A program that cannot be started is an error, never an exit
// code. The child's standard input and error, and its output when not captured, are the null
// device.
//
// The program is a path, or a bare name looked up in the directories of PATH (the PATH of the
// extra environment when it sets one); on Windows with the extensions ".com" and ".exe". The
// current directory is not searched. Batch files are refused on Windows: they would run under
// cmd.exe, whose parsing does not follow the argument quoting rules.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace corvane::platform {

struct Command {
  std::string Program;
  std::vector<std::string> Args;
  // Added to the current environment, replacing entries of the same name (on Windows names
  // compare without regard to case); a later entry wins over an earlier one.
  std::vector<std::pair<std::string, std::string>> Env;
  // Windows: no console window (CREATE_NO_WINDOW) and SW_HIDE for windowed programs.
  bool HideWindow = true;
  bool CaptureOutput = false;
  // False: return once the child has started; the system reaps it when it ends. Capturing the
  // output needs waiting.
  bool Wait = true;
};

struct ProcessResult {
  // The child's exit code when it was awaited; -1 when it was ended by a signal (POSIX).
  int ExitCode = 0;
  // Standard output, when captured.
  std::string Output;
  std::int64_t Pid = 0;
};

// What code that starts programs depends on, so that tests can put a fake in its place.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual Result<ProcessResult> Run(const Command& command) = 0;
};

// Starts the command for real.
Result<ProcessResult> RunProcess(const Command& command);

// The ProcessRunner that calls RunProcess; lives for the whole process.
ProcessRunner& SystemProcessRunner();

}  // namespace corvane::platform

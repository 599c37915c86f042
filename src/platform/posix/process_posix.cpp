// Child processes on POSIX: posix_spawn with an explicit argv and envp (no shell), the program
// looked up in PATH by us, so that a program that cannot be executed comes back as posix_spawn's
// error instead of a child that exits with 127.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/posix/unique_fd.h"
#include "platform/process.h"
#include "platform/process_check.h"

extern char** environ;

namespace corvane::platform {

namespace {

using posix::UniqueFd;

Error errnoErr(int err) {
  return errText(std::strerror(err));
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// The current environment with the command's entries put over it, as "NAME=value" texts.
std::vector<std::string> childEnvironment(const Command& c) {
  std::vector<std::string> env;
  for (char** p = environ; p && *p; ++p) {
    std::string_view entry(*p);
    std::string_view name = entry.substr(0, entry.find('='));
    if (!detail::FindEnv(c.Env, name, false)) env.emplace_back(entry);
  }
  for (size_t i = 0; i < c.Env.size(); ++i) {
    const auto& [name, value] = c.Env[i];
    if (detail::FindEnv(c.Env, name, false) == &value) env.push_back(name + "=" + value);
  }
  return env;
}

Result<std::string> resolveProgram(const Command& c) {
  if (c.Program.find('/') != std::string::npos) return c.Program;
  const std::string* path = detail::FindEnv(c.Env, "PATH", false);
  const char* current = ::getenv("PATH");
  std::string_view dirs = path ? std::string_view(*path) : std::string_view(current ? current : "");
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;  // the current directory is never searched
    std::string candidate = fmt::format("{}/{}", dir, c.Program);
    if (isExecutableFile(candidate)) return candidate;
  }
  return fail(detail::StartError(c.Program, errText("PATH içinde bulunamadı")));
}

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { ::posix_spawn_file_actions_init(&fa); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&fa); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { ::posix_spawnattr_init(&attr); }
  ~SpawnAttr() { ::posix_spawnattr_destroy(&attr); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

Result<std::string> readToEnd(int fd) {
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errnoErr(errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

Result<int> waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errnoErr(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

}  // namespace

Result<ProcessResult> RunProcess(const Command& c) {
  if (Error e = detail::CheckCommand(c)) return fail(e);
  auto program = resolveProgram(c);
  if (!program) return fail(program.error());

  std::vector<std::string> envStrings = childEnvironment(c);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings;
  argStrings.push_back(c.Program);
  argStrings.insert(argStrings.end(), c.Args.begin(), c.Args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // The read end stays close-on-exec; the child gets the write end only as its descriptor 1.
  UniqueFd readEnd, writeEnd;
  if (c.CaptureOutput) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(detail::StartError(c.Program, errnoErr(errno)));
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
  }

  FileActions actions;
  auto* fa = &actions.fa;
  if (c.CaptureOutput) {
    ::posix_spawn_file_actions_adddup2(fa, writeEnd.get(), 1);
  } else {
    ::posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0);
  }
  ::posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors that some library opened without close-on-exec do not leak into the child.
  ::posix_spawn_file_actions_addclosefrom_np(fa, 3);
#endif

  // Signals the parent blocks or ignores (a server typically ignores SIGPIPE) are not the child's.
  SpawnAttr attr;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attr.attr, &none);
  ::posix_spawnattr_setsigdefault(&attr.attr, &all);
  ::posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program->c_str(), fa, &attr.attr, argv.data(), envp.data());
  if (rc != 0) return fail(detail::StartError(c.Program, errnoErr(rc)));
  writeEnd.reset();

  ProcessResult result;
  result.Pid = pid;
  if (!c.Wait) {
    // Nobody else waits for it: reap it when it ends so that it does not linger as a zombie.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return result;
  }
  Error readErr;
  if (c.CaptureOutput) {
    auto out = readToEnd(readEnd.get());
    if (out) {
      result.Output = std::move(*out);
    } else {
      readErr = out.error();
    }
    readEnd.reset();
  }
  auto code = waitFor(pid);
  if (!code) return fail(wrapErr("program beklenemedi", code.error()));
  if (readErr) return fail(wrapErr("program çıktısı okunamadı", readErr));
  result.ExitCode = *code;
  return result;
}

}  // namespace corvane::platform

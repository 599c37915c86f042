// Child processes on POSIX: posix_spawn with an explicit argv and envp (no shell), the program
// looked up in the tool directories by us, so that a program that cannot be executed comes back as
// posix_spawn's error instead of a child that exits with 127. An awaited child leads a process
// group of its own; one poll loop watches its output, its end (a pidfd), the stop signal (a pipe)
// and the deadline, and the group is killed whenever the run ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stop_token>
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

Result<std::string> resolveProgram(const Command& c,
                                   const std::vector<std::filesystem::path>& toolDirs) {
  if (c.Program.find('/') != std::string::npos) {
    if (c.Program.front() != '/') {
      return fail(detail::StartError(c.Program, errText("göreli program yolu kullanılmaz")));
    }
    return c.Program;
  }
  for (const auto& dir : toolDirs) {
    if (!dir.is_absolute()) continue;
    std::string candidate = (dir / c.Program).string();
    if (isExecutableFile(candidate)) return candidate;
  }
  return fail(detail::StartError(c.Program, errText("araç klasörlerinde bulunamadı")));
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

// Reads what is there without blocking; false at the end of the output (or on an error, kept in
// `err`), true while the writers may still write more.
bool readAvailable(int fd, std::string& out, Error& err) {
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    err = errnoErr(errno);
    return false;
  }
}

Result<int> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errnoErr(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

// True once the child has ended; it stays a zombie (not reaped), so its process group id cannot
// be handed to another process before the group is killed.
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    if (errno != EINTR) return true;  // nothing left to wait for
  }
  return info.si_pid == pid;
}

// Raised by the stop callback from any thread; the poll loop sees the pipe become readable.
class StopPipe {
 public:
  Error Open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return errnoErr(errno);
    read_.reset(fds[0]);
    write_.reset(fds[1]);
    return {};
  }
  void Raise() {
    if (!write_) return;
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(write_.get(), &b, 1);
  }
  int ReadFd() const { return read_.get(); }

 private:
  UniqueFd read_, write_;
};

// Watches the child until it ends, the stop signal comes or the deadline passes, reading its
// output meanwhile. Whatever ends the run, the child's whole process group is killed before the
// child is reaped: a grandchild left behind holding the output pipe would otherwise keep the
// caller waiting for an end of output that never comes.
Result<ProcessResult> awaitChild(const Command& c, pid_t pid, UniqueFd readEnd, StopPipe& stopPipe,
                                 const detail::Deadline& deadline) {
  ProcessResult result;
  result.Pid = pid;
  // Runs at once when stop was requested already, else on the thread that requests it.
  std::stop_callback onStop(c.Stop, [&stopPipe] { stopPipe.Raise(); });
  // Without a pidfd (kernels before 5.3) the loop looks at the child every few milliseconds.
  UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (readEnd) ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
  Error readErr, waitErr, ended;
  while (true) {
    if (hasEnded(pid)) break;
    if (deadline.Passed()) {
      ended = ErrProcessTimeout();
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    int outIdx = -1, stopIdx = -1;
    if (readEnd) {
      outIdx = static_cast<int>(n);
      fds[n++] = {readEnd.get(), POLLIN, 0};
    }
    if (stopPipe.ReadFd() >= 0) {
      stopIdx = static_cast<int>(n);
      fds[n++] = {stopPipe.ReadFd(), POLLIN, 0};
    }
    if (pidFd) fds[n++] = {pidFd.get(), POLLIN, 0};
    long long wait = deadline.RemainingMs();
    if (!pidFd && (wait < 0 || wait > 20)) wait = 20;
    if (wait > 60'000) wait = 60'000;
    int rc = ::poll(fds, n, static_cast<int>(wait));
    if (rc < 0 && errno != EINTR) {
      waitErr = errnoErr(errno);
      break;
    }
    if (rc <= 0) continue;
    if (stopIdx >= 0 && fds[stopIdx].revents != 0) {
      ended = ErrProcessStopped();
      break;
    }
    if (outIdx >= 0 && fds[outIdx].revents != 0) {
      if (!readAvailable(readEnd.get(), result.Output, readErr)) readEnd.reset();
    }
  }
  ::kill(-pid, SIGKILL);
  // What the tree wrote before it ended is in the pipe already; nothing more is waited for.
  if (readEnd) readAvailable(readEnd.get(), result.Output, readErr);
  auto code = reap(pid);
  if (ended) return fail(detail::EndedError(c.Program, ended));
  if (!code) waitErr = code.error();
  if (waitErr) return fail(wrapErr("program beklenemedi", waitErr));
  if (readErr) return fail(wrapErr("program çıktısı okunamadı", readErr));
  result.ExitCode = *code;
  return result;
}

}  // namespace

Result<ProcessResult> detail::Run(const Command& c,
                                  const std::vector<std::filesystem::path>& toolDirs) {
  if (Error e = detail::CheckCommand(c)) return fail(e);
  auto program = resolveProgram(c, toolDirs);
  if (!program) return fail(program.error());
  if (c.Stop.stop_requested()) return fail(detail::EndedError(c.Program, ErrProcessStopped()));
  detail::Deadline deadline(c.Timeout);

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
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (c.Wait) {
    // A group of its own, so that the whole tree can be ended with one kill.
    ::posix_spawnattr_setpgroup(&attr.attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  ::posix_spawnattr_setflags(&attr.attr, flags);

  StopPipe stopPipe;
  if (c.Stop.stop_possible()) {
    if (Error e = stopPipe.Open()) return fail(detail::StartError(c.Program, e));
  }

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
  return awaitChild(c, pid, std::move(readEnd), stopPipe, deadline);
}

std::vector<std::filesystem::path> SystemToolDirs() {
  // Not /usr/local: its programs are the machine's additions, not the system's tools.
  std::vector<std::filesystem::path> dirs;
  for (const char* d : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    std::error_code ec;
    if (std::filesystem::is_directory(d, ec)) dirs.emplace_back(d);
  }
  return dirs;
}

}  // namespace corvane::platform

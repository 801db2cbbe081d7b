// Program launch of libvakocore: everything the new process needs is prepared
// in the caller, the process between fork and exec runs async-signal-safe
// calls only, and a failed exec travels back through a close-on-exec pipe.
#include "vakocore/vlibc_exec.h"

#include <fcntl.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signal calls
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/retry.h"
#include "support/unique_fd.h"

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define VAKOCORE_HAVE_FORK_AND_CLOSE_RANGE 1
#else
#define VAKOCORE_HAVE_FORK_AND_CLOSE_RANGE 0
#endif

namespace {

using vakoplatform::RetryOnEintr;
using vakoplatform::UniqueFd;

constexpr int kKnownFlags = VLIBC_EXEC_STDIN_NULL | VLIBC_EXEC_STDOUT_NULL |
                            VLIBC_EXEC_STDERR_NULL | VLIBC_EXEC_CLOSE_FDS | VLIBC_EXEC_NOWAIT |
                            VLIBC_EXEC_SETSID;
constexpr std::size_t kMaxArgs = 1024;
constexpr char kDevNull[] = "/dev/null";
// Exit status of a process that could not become the program; the caller
// reports the errno it sent instead, so the value is never seen as a result.
constexpr int kCannotRunStatus = 127;
// Bound of the descriptor loop used only where close_range is unavailable:
// the kernel's default ceiling of open descriptors per process.
constexpr rlim_t kMaxFdLoop = 1U << 20;

// Everything the new process uses, computed before the fork so that nothing
// after it allocates, reads the environment or takes a lock.
struct ChildPlan {
  const char* file;   // what is executed: the path below VAKO_ROOT
  char* const* argv;  // argv[0] is the path as the caller gave it
  char* const* envp;
  int flags;
  int reportFd;  // write end of the error pipe, close-on-exec, above 2
  int fdLimit;   // where the fallback descriptor loop stops
  sigset_t emptyMask;
};

// The result of one launch: a status, or the errno of why there is none.
struct Outcome {
  int status;
  int error;
};

Outcome Failure(int error) { return Outcome{-1, error}; }

// ThreadSanitizer keeps its own locks consistent across fork() only: a child
// made by _Fork() can find them held by another thread and hang in _exit.
#if defined(__SANITIZE_THREAD__)
#define VAKOCORE_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VAKOCORE_UNDER_TSAN 1
#endif
#endif

// fork without the caller's atfork handlers, which are free to lock and
// allocate and so must not run in a copy of a multi-threaded process.
pid_t ForkProcess() {
#if VAKOCORE_HAVE_FORK_AND_CLOSE_RANGE && !defined(VAKOCORE_UNDER_TSAN)
  return _Fork();
#else
  return fork();
#endif
}

// --- In the new process: async-signal-safe calls only. -------------------

// Sends `error` to the caller and ends the process.
[[noreturn]] void ReportAndExit(int reportFd, int error) {
  static_cast<void>(RetryOnEintr([&] { return write(reportFd, &error, sizeof error); }));
  _exit(kCannotRunStatus);
}

void ResetSignalDispositions() {
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) {
      // The C library's own real-time signals refuse the change; they are
      // not the caller's to pass on anyway.
      static_cast<void>(sigaction(sig, &defaultAction, nullptr));
    }
  }
}

void RedirectStandardStreams(const ChildPlan& plan) {
  const bool wanted[3] = {(plan.flags & VLIBC_EXEC_STDIN_NULL) != 0,
                          (plan.flags & VLIBC_EXEC_STDOUT_NULL) != 0,
                          (plan.flags & VLIBC_EXEC_STDERR_NULL) != 0};
  if (!wanted[0] && !wanted[1] && !wanted[2]) {
    return;
  }
  // Not close-on-exec: when the caller had a standard descriptor closed,
  // open lands on it and it may be one of the targets itself.
  const int null = open(kDevNull, O_RDWR);
  if (null < 0) {
    ReportAndExit(plan.reportFd, errno);
  }
  bool keepNull = false;
  for (int target = 0; target < 3; ++target) {
    if (!wanted[target]) {
      continue;
    }
    if (null == target) {
      keepNull = true;
    } else if (dup2(null, target) < 0) {
      ReportAndExit(plan.reportFd, errno);
    }
  }
  if (!keepNull) {
    // Also when open landed on a standard descriptor nobody asked for: the
    // caller had it closed, and so shall the program.
    static_cast<void>(close(null));
  }
}

void CloseInheritedDescriptors(const ChildPlan& plan) {
#if VAKOCORE_HAVE_FORK_AND_CLOSE_RANGE
  // Marking them close-on-exec spares the error pipe, which already is.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
    return;
  }
  const auto report = static_cast<unsigned>(plan.reportFd);
  if ((report == 3 || close_range(3, report - 1, 0) == 0) && close_range(report + 1, ~0U, 0) == 0) {
    return;
  }
#endif
  for (int fd = 3; fd < plan.fdLimit; ++fd) {
    if (fd != plan.reportFd) {
      static_cast<void>(close(fd));
    }
  }
}

// Turns this process into the program, or reports why it cannot.
[[noreturn]] void BecomeProgram(const ChildPlan& plan) {
  ResetSignalDispositions();
  if ((plan.flags & VLIBC_EXEC_SETSID) != 0 && setsid() < 0) {
    ReportAndExit(plan.reportFd, errno);
  }
  RedirectStandardStreams(plan);
  if ((plan.flags & VLIBC_EXEC_CLOSE_FDS) != 0) {
    CloseInheritedDescriptors(plan);
  }
  // Unblocked last: until here a signal meant for the caller's handlers
  // would have run them in this copy of the caller.
  static_cast<void>(sigprocmask(SIG_SETMASK, &plan.emptyMask, nullptr));
  execve(plan.file, plan.argv, plan.envp);
  ReportAndExit(plan.reportFd, errno);
}

// The intermediate process of a launch without waiting: it starts the
// program and ends at once, so the program is adopted by init.
[[noreturn]] void StartOrphan(const ChildPlan& plan) {
  const pid_t pid = ForkProcess();
  if (pid < 0) {
    ReportAndExit(plan.reportFd, errno);
  }
  if (pid == 0) {
    BecomeProgram(plan);
  }
  _exit(0);
}

// --- In the caller. --------------------------------------------------------

std::string ResolveUnderRoot(const char* path) {
  std::string file;
  // secure_getenv: a set-user-ID caller must not be redirected by whoever
  // set its environment.
  if (const char* root = secure_getenv("VAKO_ROOT"); root != nullptr) {
    file = root;
    while (!file.empty() && file.back() == '/') {
      file.pop_back();
    }
  }
  file += path;
  return file;
}

int DescriptorLoopLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > kMaxFdLoop) {
    return static_cast<int>(kMaxFdLoop);
  }
  return static_cast<int>(limit.rlim_cur);
}

// The error pipe; its write end is moved above the standard descriptors so
// that redirecting them in the new process cannot overwrite it.
int OpenReportPipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return errno;
  }
  readEnd.Reset(fds[0]);
  writeEnd.Reset(fds[1]);
  if (writeEnd.Get() <= 2) {
    const int moved = fcntl(writeEnd.Get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
      return errno;
    }
    writeEnd.Reset(moved);
  }
  return 0;
}

// Reads the pipe until every copy of its write end is gone: at the exec of
// the program or the end of the process that failed to become it. Returns
// the errno sent by the new process, or 0 when it sent none.
int ReadReport(const UniqueFd& readEnd) {
  unsigned char report[sizeof(int)];
  std::size_t got = 0;
  for (;;) {
    unsigned char chunk[sizeof report];
    const ssize_t n = RetryOnEintr([&] { return read(readEnd.Get(), chunk, sizeof chunk); });
    if (n == 0) {
      break;
    }
    if (n < 0) {
      return errno;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(n) && got < sizeof report; ++i) {
      report[got++] = chunk[i];
    }
  }
  if (got == 0) {
    return 0;
  }
  int error = 0;
  if (got == sizeof report) {
    std::memcpy(&error, report, sizeof error);
  }
  // A truncated or zero report still means the program did not run.
  return error != 0 ? error : EIO;
}

// Waits for `pid`; returns 0 and its wait status, or the errno of waitpid.
int Reap(pid_t pid, int& status) {
  return RetryOnEintr([&] { return waitpid(pid, &status, 0); }) == pid ? 0 : errno;
}

int ExitStatusOf(int status) {
  if (WIFSIGNALED(status)) {
    return 128 + WTERMSIG(status);
  }
  return WEXITSTATUS(status);
}

Outcome Launch(const char* path, int flags, const char* const* args) {
  if (path == nullptr || path[0] != '/' || (flags & ~kKnownFlags) != 0 || args == nullptr) {
    return Failure(EINVAL);
  }
  std::size_t count = 0;
  while (args[count] != nullptr) {
    if (++count > kMaxArgs) {
      return Failure(EINVAL);
    }
  }

  const std::string file = ResolveUnderRoot(path);
  std::vector<char*> argv;
  argv.reserve(count + 2);
  // execve's prototype predates const; it does not write to the strings.
  argv.push_back(const_cast<char*>(path));
  for (std::size_t i = 0; i < count; ++i) {
    argv.push_back(const_cast<char*>(args[i]));
  }
  argv.push_back(nullptr);

  UniqueFd readEnd;
  UniqueFd writeEnd;
  if (const int error = OpenReportPipe(readEnd, writeEnd); error != 0) {
    return Failure(error);
  }

  ChildPlan plan{};
  plan.file = file.c_str();
  plan.argv = argv.data();
  plan.envp = environ;
  plan.flags = flags;
  plan.reportFd = writeEnd.Get();
  plan.fdLimit = DescriptorLoopLimit();
  sigemptyset(&plan.emptyMask);

  // Signals stay blocked in the calling thread across the fork, so that no
  // handler of the caller ever runs in the new process.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  if (const int error = pthread_sigmask(SIG_SETMASK, &all, &previous); error != 0) {
    return Failure(error);
  }
  const pid_t pid = ForkProcess();
  if (pid == 0) {
    if ((flags & VLIBC_EXEC_NOWAIT) != 0) {
      StartOrphan(plan);
    }
    BecomeProgram(plan);
  }
  const int forkError = errno;
  static_cast<void>(pthread_sigmask(SIG_SETMASK, &previous, nullptr));
  if (pid < 0) {
    return Failure(forkError);
  }

  writeEnd.Reset();
  const int childError = ReadReport(readEnd);
  int status = 0;
  const int reapError = Reap(pid, status);
  if (childError != 0) {
    return Failure(childError);
  }
  if ((flags & VLIBC_EXEC_NOWAIT) != 0) {
    // The report is all that matters: the intermediate process has no
    // status of its own, and an ECHILD only means it was reaped for us.
    return Outcome{0, 0};
  }
  if (reapError != 0) {
    return Failure(reapError);
  }
  return Outcome{ExitStatusOf(status), 0};
}

// The public result: -1 with errno, or the status with errno as on entry.
int Finish(const Outcome& outcome, int entryErrno) {
  if (outcome.error != 0) {
    errno = outcome.error;
    return -1;
  }
  errno = entryErrno;
  return outcome.status;
}

Outcome LaunchNoThrow(const char* path, int flags, const char* const* args) {
  try {
    return Launch(path, flags, args);
  } catch (...) {
    // Only allocation can throw here.
    return Failure(ENOMEM);
  }
}

}  // namespace

extern "C" int VLIBCExecl(const char* path, int flags, ...) {
  const int entryErrno = errno;
  std::vector<const char*> args;
  try {
    args.reserve(kMaxArgs + 2);
  } catch (...) {
    return Finish(Failure(ENOMEM), entryErrno);
  }
  // With the room reserved, collecting the arguments cannot throw while the
  // va_list is open.
  bool tooMany = false;
  va_list ap;
  va_start(ap, flags);
  for (;;) {
    const char* arg = va_arg(ap, const char*);
    if (arg == nullptr) {
      break;
    }
    if (args.size() == kMaxArgs) {
      tooMany = true;
      break;
    }
    args.push_back(arg);
  }
  va_end(ap);
  if (tooMany) {
    return Finish(Failure(EINVAL), entryErrno);
  }
  args.push_back(nullptr);
  return Finish(LaunchNoThrow(path, flags, args.data()), entryErrno);
}

extern "C" int VLIBCExecv(const char* path, int flags, const char* const* args) {
  const int entryErrno = errno;
  return Finish(LaunchNoThrow(path, flags, args), entryErrno);
}

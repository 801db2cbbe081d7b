// The launch by fork and exec, for where a vfork runs as a plain fork.
#include "fork_exec.h"

#include <fcntl.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signal calls
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "reap.h"
#include "support/above_stdio.h"
#include "support/coverage.h"
#include "support/retry.h"

// _Fork.
#if !defined(__GLIBC__) || __GLIBC__ < 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ < 34)
#error "libvakocore needs glibc 2.34 or later"
#endif

namespace vakocore {
namespace {

using vakoplatform::RetryOnEintr;

constexpr char kDevNull[] = "/dev/null";

// ThreadSanitizer keeps its own locks consistent across fork() only: a child
// made by _Fork() can find them held by another thread and hang in _exit.
#if defined(__SANITIZE_THREAD__)
#define VAKOCORE_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VAKOCORE_UNDER_TSAN 1
#endif
#endif

// The new process: every signal at its default action, the request's
// streams, session and descriptors, an empty mask, then the program. The
// errno of what failed goes into `report`, and the process ends with 127.
[[noreturn]] void BecomeProgram(int flags, int report, const char* file, char* const* argv,
                                char* const* envp) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    static_cast<void>(sigaction(sig, &byDefault, nullptr));
  }
  int error = 0;
  if ((flags & VLIBC_EXEC_SETSID) != 0 && setsid() < 0) {
    error = errno;
  }
  int null = -1;
  for (int target = 0; target < 3 && error == 0; ++target) {
    if ((flags & kNullFlags[target]) == 0) {
      continue;
    }
    if (null < 0) {
      close(target);
      const int opened = open(kDevNull, O_RDWR);
      if (opened < 0 || (opened != target && dup2(opened, target) < 0)) {
        error = errno;
      } else if (opened != target) {
        close(opened);
      }
      null = target;
    } else if (dup2(null, target) < 0) {
      error = errno;
    }
  }
  if (error == 0 && (flags & VLIBC_EXEC_CLOSE_FDS) != 0) {
    // Everything from 3 but the report, which closes itself on exec.
    if (report > 3) {
      static_cast<void>(syscall(SYS_close_range, 3U, static_cast<unsigned>(report) - 1U, 0U));
    }
    static_cast<void>(syscall(SYS_close_range, static_cast<unsigned>(report) + 1U, UINT_MAX, 0U));
  }
  if (error == 0) {
    sigset_t none;
    sigemptyset(&none);
    static_cast<void>(sigprocmask(SIG_SETMASK, &none, nullptr));
    vakoplatform::FlushCoverage();
    // GCOVR_EXCL_START: the counters of this process are written once, just
    // above; the failed execs the tests make run what follows uncounted.
    execve(file, argv, envp);
    error = errno;
  }
  static_cast<void>(RetryOnEintr([&] { return write(report, &error, sizeof error); }));
  vakoplatform::FlushCoverage();
  _exit(127);
  // GCOVR_EXCL_STOP
}

// A close-on-exec pipe, neither end on a standard descriptor the caller has
// closed, where a write of another thread to its output would reach it.
int ReportPipe(int (&ends)[2], bool alone) {
  if (alone) {
    if (pipe2(ends, O_CLOEXEC) != 0) {
      return errno;
    }
  } else {
    const vakoplatform::StdioReserve reserve;
    if (pipe2(ends, O_CLOEXEC) != 0) {
      return errno;
    }
  }
  for (int i = 0; i < 2; ++i) {
    ends[i] =
        alone ? vakoplatform::MoveAboveStdioAlone(ends[i]) : vakoplatform::MoveAboveStdio(ends[i]);
    if (ends[i] < 0) {
      const int error = errno;
      close(ends[1 - i]);
      return error;
    }
  }
  return 0;
}

}  // namespace

bool SpawnReportsExecErrors() {
  static const bool reports = []() noexcept {
    pid_t pid = -1;
    char empty[] = "";
    char* const argv[] = {empty, nullptr};
    if (posix_spawn(&pid, empty, nullptr, nullptr, argv, environ) != 0) {
      return true;
    }
    int status = 0;
    static_cast<void>(Reap(pid, status));
    return false;
  }();
  return reports;
}

pid_t ForkBlockingSignals() {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  // GCOVR_EXCL_START: fails only for an unknown `how`.
  if (const int error = pthread_sigmask(SIG_SETMASK, &all, &previous); error != 0) {
    errno = error;
    return -1;
  }
  // GCOVR_EXCL_STOP
// A coverage build writes its counters in the new process, which allocates:
// fork() leaves the allocator usable there, _Fork() does not.
#if defined(VAKOCORE_UNDER_TSAN) || defined(VAKO_COVERAGE)
  const pid_t pid = fork();
#else
  const pid_t pid = _Fork();
#endif
  if (pid != 0) {
    const int error = errno;
    static_cast<void>(pthread_sigmask(SIG_SETMASK, &previous, nullptr));
    errno = error;
  }
  return pid;
}

int ForkAndExec(int flags, pid_t& pid, const char* file, char* const* argv, char* const* envp,
                bool alone) {
  int ends[2];
  if (const int error = ReportPipe(ends, alone); error != 0) {
    return error;
  }
  pid = ForkBlockingSignals();
  if (pid == 0) {
    close(ends[0]);
    BecomeProgram(flags, ends[1], file, argv, envp);
  }
  int error = pid < 0 ? errno : 0;
  close(ends[1]);
  if (error == 0) {
    int reported = 0;
    const ssize_t got = RetryOnEintr([&] { return read(ends[0], &reported, sizeof reported); });
    if (got == static_cast<ssize_t>(sizeof reported)) {
      int status = 0;
      static_cast<void>(Reap(pid, status));
      error = reported;
    } else if (got < 0) {  // GCOVR_EXCL_BR_LINE: see below
      // A read of our own pipe fails only by EINTR, which is retried.
      error = errno;  // GCOVR_EXCL_LINE
    }
  }
  close(ends[0]);
  return error;
}

}  // namespace vakocore

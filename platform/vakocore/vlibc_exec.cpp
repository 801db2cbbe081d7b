// Program launch of libvakocore. The program is started with posix_spawn,
// whose child holds the calling thread until it has executed the program or
// failed to (vfork semantics), so the outcome is known when posix_spawn
// returns: the launch waits for no descriptor that another thread's fork
// could copy and keep open. A launch without waiting adds a short-lived
// intermediate process, which spawns the program, writes the outcome into a
// page shared with the caller and ends; the caller waits only for it.
//
// Where a vfork runs as a plain fork (qemu-user, valgrind), posix_spawn
// cannot tell a failed exec from a started program. There the new process
// is made with fork and reports a failed exec through a close-on-exec pipe
// instead, the one way such a failure can be seen without shared memory.
#include "vakocore/vlibc_exec.h"

#include <fcntl.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signal calls
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/above_stdio.h"
#include "support/coverage.h"
#include "support/retry.h"

// _Fork and posix_spawn_file_actions_addclosefrom_np.
#if !defined(__GLIBC__) || __GLIBC__ < 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ < 34)
#error "libvakocore needs glibc 2.34 or later"
#endif

namespace {

using vakoplatform::RetryOnEintr;

constexpr int kKnownFlags = VLIBC_EXEC_STDIN_NULL | VLIBC_EXEC_STDOUT_NULL |
                            VLIBC_EXEC_STDERR_NULL | VLIBC_EXEC_CLOSE_FDS | VLIBC_EXEC_NOWAIT |
                            VLIBC_EXEC_SETSID;
constexpr std::size_t kMaxArgs = 1024;
constexpr char kDevNull[] = "/dev/null";
// What the shared page holds until the intermediate process writes to it.
constexpr int kNoReport = -1;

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
// allocate and so must not run in a copy of a multi-threaded process. Every
// signal stays blocked in the calling thread across it, so that no handler of
// the caller ever runs in the new process, which starts with all of them
// blocked and sets its own mask; the caller gets its mask back. Returns as
// fork does, errno set on -1.
pid_t ForkBlockingSignals() {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  if (const int error = pthread_sigmask(SIG_SETMASK, &all, &previous); error != 0) {
    errno = error;
    return -1;
  }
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

// The flag that puts each standard stream of the program, 0 to 2, on /dev/null.
constexpr int kNullFlags[3] = {VLIBC_EXEC_STDIN_NULL, VLIBC_EXEC_STDOUT_NULL,
                               VLIBC_EXEC_STDERR_NULL};

// Every signal, the C library's own included. sigfillset and sigaddset leave
// out the two real-time signals glibc keeps for its threads, and posix_spawn
// sets those to SIG_IGN in the new process unless asked for their default,
// so the program would start with them ignored.
void FillWithEverySignal(sigset_t& set) {
  sigfillset(&set);
  constexpr int kBitsPerWord = 8 * sizeof set.__val[0];
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&set, sig) == 0) {
      set.__val[(sig - 1) / kBitsPerWord] |= 1UL << ((sig - 1) % kBitsPerWord);
    }
  }
}

int Reap(pid_t pid, int& status);

// What the new process does before it executes the program, as posix_spawn
// attributes and file actions. Everything is allocated here, in the caller,
// so that spawning from the intermediate process allocates nothing.
class SpawnRequest {
 public:
  SpawnRequest() = default;
  ~SpawnRequest() {
    if (haveActions_) {
      posix_spawn_file_actions_destroy(&actions_);
    }
    if (haveAttributes_) {
      posix_spawnattr_destroy(&attributes_);
    }
  }
  SpawnRequest(const SpawnRequest&) = delete;
  SpawnRequest& operator=(const SpawnRequest&) = delete;

  // Returns 0, or the errno of why the request cannot be built.
  int Prepare(int flags) {
    flags_ = flags;
    // Asked here, in the caller: the intermediate process of a detached
    // launch is a copy of a multi-threaded process, where the guard of a
    // first-time initialisation may be held by a thread that is not there.
    spawnReportsExecErrors_ = SpawnReportsExecErrors();
    if (const int error = posix_spawnattr_init(&attributes_); error != 0) {
      return error;
    }
    haveAttributes_ = true;
    if (const int error = posix_spawn_file_actions_init(&actions_); error != 0) {
      return error;
    }
    haveActions_ = true;

    // Every signal at its default action and none blocked, whatever the
    // caller ignores or blocks.
    sigset_t all;
    sigset_t none;
    FillWithEverySignal(all);
    sigemptyset(&none);
    int spawnFlags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if ((flags & VLIBC_EXEC_SETSID) != 0) {
      spawnFlags |= POSIX_SPAWN_SETSID;
    }
    if (const int error = posix_spawnattr_setsigdefault(&attributes_, &all); error != 0) {
      return error;
    }
    if (const int error = posix_spawnattr_setsigmask(&attributes_, &none); error != 0) {
      return error;
    }
    if (const int error = posix_spawnattr_setflags(&attributes_, static_cast<short>(spawnFlags));
        error != 0) {
      return error;
    }

    // One /dev/null for all the requested streams. Opening it closes the
    // target first and moves the file there when it opened elsewhere, so a
    // standard descriptor the caller has closed stays closed unless asked for.
    int null = -1;
    for (int target = 0; target < 3; ++target) {
      if ((flags & kNullFlags[target]) == 0) {
        continue;
      }
      const int error =
          null < 0 ? posix_spawn_file_actions_addopen(&actions_, target, kDevNull, O_RDWR, 0)
                   : posix_spawn_file_actions_adddup2(&actions_, null, target);
      if (error != 0) {
        return error;
      }
      if (null < 0) {
        null = target;
      }
    }
    if ((flags & VLIBC_EXEC_CLOSE_FDS) != 0) {
      if (const int error = posix_spawn_file_actions_addclosefrom_np(&actions_, 3); error != 0) {
        return error;
      }
    }
    return 0;
  }

  // Starts `file`; returns 0 with the new process in `pid`, or the errno of
  // why the program does not run (the new process is then already reaped).
  int Spawn(pid_t& pid, const char* file, char* const* argv, char* const* envp) const {
    if (spawnReportsExecErrors_) {
      return posix_spawn(&pid, file, &actions_, &attributes_, argv, envp);
    }
    return ForkAndExec(pid, file, argv, envp);
  }

 private:
  // Whether posix_spawn here sees the errno of a failed exec, which needs the
  // new process to share the caller's memory until it executes. Asked once,
  // by spawning a program that cannot exist.
  static bool SpawnReportsExecErrors() {
    static const bool reports = [] {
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

  // What posix_spawn does with the request, by fork and exec: the new process
  // writes the errno of what failed into `report` and ends with 127.
  [[noreturn]] void BecomeProgram(int report, const char* file, char* const* argv,
                                  char* const* envp) const {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
      static_cast<void>(sigaction(sig, &byDefault, nullptr));
    }
    int error = 0;
    if ((flags_ & VLIBC_EXEC_SETSID) != 0 && setsid() < 0) {
      error = errno;
    }
    int null = -1;
    for (int target = 0; target < 3 && error == 0; ++target) {
      if ((flags_ & kNullFlags[target]) == 0) {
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
    if (error == 0 && (flags_ & VLIBC_EXEC_CLOSE_FDS) != 0) {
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
      execve(file, argv, envp);
      error = errno;
    }
    static_cast<void>(RetryOnEintr([&] { return write(report, &error, sizeof error); }));
    vakoplatform::FlushCoverage();
    _exit(127);
  }

  int ForkAndExec(pid_t& pid, const char* file, char* const* argv, char* const* envp) const {
    // Neither end on a standard descriptor the caller has closed, where a
    // write of another thread to its output would reach the report.
    int ends[2];
    {
      const vakoplatform::StdioReserve reserve;
      if (pipe2(ends, O_CLOEXEC) != 0) {
        return errno;
      }
    }
    for (int i = 0; i < 2; ++i) {
      ends[i] = vakoplatform::MoveAboveStdio(ends[i]);
      if (ends[i] < 0) {
        const int error = errno;
        close(ends[1 - i]);
        return error;
      }
    }
    pid = ForkBlockingSignals();
    if (pid == 0) {
      close(ends[0]);
      BecomeProgram(ends[1], file, argv, envp);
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
      } else if (got < 0) {
        error = errno;
      }
    }
    close(ends[0]);
    return error;
  }

  int flags_ = 0;
  bool spawnReportsExecErrors_ = true;
  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
  bool haveAttributes_ = false;
  bool haveActions_ = false;
};

// One int in a page shared with the intermediate process: its copy of the
// caller writes the outcome there before it ends. A copy made by another
// thread's fork maps the page too but never writes to it.
class SharedReport {
 public:
  SharedReport()
      : page_(
            mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {
    if (page_ != MAP_FAILED) {
      *Slot() = kNoReport;
    }
  }
  ~SharedReport() {
    if (page_ != MAP_FAILED) {
      munmap(page_, sizeof(int));
    }
  }
  SharedReport(const SharedReport&) = delete;
  SharedReport& operator=(const SharedReport&) = delete;

  bool Valid() const { return page_ != MAP_FAILED; }
  void Write(int error) const { *Slot() = error; }
  int Read() const { return *Slot(); }

 private:
  // volatile: the value changes in another process, between two accesses
  // of this one that the compiler would otherwise fold.
  volatile int* Slot() const { return static_cast<volatile int*>(page_); }

  void* page_;
};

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

Outcome LaunchAndWait(const SpawnRequest& request, const char* file, char* const* argv) {
  pid_t pid = -1;
  if (const int error = request.Spawn(pid, file, argv, environ); error != 0) {
    return Failure(error);
  }
  int status = 0;
  if (const int error = Reap(pid, status); error != 0) {
    return Failure(error);
  }
  return Outcome{ExitStatusOf(status), 0};
}

// The program is started by an intermediate process that ends at once, so
// that it is orphaned and never a child of the caller.
Outcome LaunchDetached(const SpawnRequest& request, const char* file, char* const* argv) {
  const SharedReport report;
  if (!report.Valid()) {
    return Failure(errno);
  }
  // The intermediate process runs with every signal blocked; the program
  // gets its own mask from the request.
  const pid_t pid = ForkBlockingSignals();
  if (pid == 0) {
    pid_t program = -1;
    report.Write(request.Spawn(program, file, argv, environ));
    vakoplatform::FlushCoverage();
    _exit(0);
  }
  if (pid < 0) {
    return Failure(errno);
  }
  // The intermediate process has ended once this returns, whatever the
  // result: ECHILD only means that it was reaped for us (SIGCHLD ignored, or
  // a reaper of the caller's).
  int status = 0;
  static_cast<void>(Reap(pid, status));
  const int error = report.Read();
  if (error == kNoReport) {
    // Killed before it could tell: whether the program runs is unknown.
    return Failure(EIO);
  }
  return error != 0 ? Failure(error) : Outcome{0, 0};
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
  // posix_spawn's prototype predates const; it does not write to the strings.
  argv.push_back(const_cast<char*>(path));
  for (std::size_t i = 0; i < count; ++i) {
    argv.push_back(const_cast<char*>(args[i]));
  }
  argv.push_back(nullptr);

  SpawnRequest request;
  if (const int error = request.Prepare(flags); error != 0) {
    return Failure(error);
  }
  return (flags & VLIBC_EXEC_NOWAIT) != 0 ? LaunchDetached(request, file.c_str(), argv.data())
                                          : LaunchAndWait(request, file.c_str(), argv.data());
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
